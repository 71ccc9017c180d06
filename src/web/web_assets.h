// The panel's one style sheet, compiled into the program (no asset from
// elsewhere). Narrow screens get stacked forms and scrolling tables.
#pragma once

namespace qvr::web {

// Gives the panel's pages their whole look from one string constant, written as a raw literal so
// that quotes and line breaks need no escapes; only the sequence )CSS" ends it. The rules find
// their elements by tag, class and input name, so renaming one in the markup silently drops its
// styling. Tables are blocks with their own horizontal scrolling, which keeps a wide one from
// stretching the page. The 640px block has to stay last: its selectors weigh the same as the
// earlier ones, so order alone lets it replace, for example, the 18rem minimum width of the search
// field.
inline constexpr char APP_CSS[] = R"CSS(
:root { --fg: #1d2430; --muted: #5b6575; --line: #d8dde5; --bg: #f5f7fa; --accent: #1f5fbf; --danger: #b3261e; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 "DejaVu Sans", system-ui, sans-serif; color: var(--fg); background: var(--bg); }
header { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1rem; padding: .6rem 1rem;
         background: #1d2430; color: #fff; }
header .brand { font-weight: bold; }
header nav { display: flex; flex-wrap: wrap; gap: .25rem .8rem; flex: 1; }
header a { color: #cfe0ff; text-decoration: none; }
header a.current { color: #fff; border-bottom: 2px solid #fff; }
header .who { color: #cfd6e0; }
main { padding: 1rem; max-width: 1200px; margin: 0 auto; }
h1 { font-size: 1.4rem; margin: .2rem 0 1rem; overflow-wrap: anywhere; }
h2 { font-size: 1.1rem; margin: 1.4rem 0 .5rem; }
table { border-collapse: collapse; display: block; overflow-x: auto; max-width: 100%; }
td { background: #fff; }
td.none { color: var(--muted); }
th, td { text-align: left; padding: .35rem .6rem; border-bottom: 1px solid var(--line); vertical-align: top; }
th { background: #eef1f5; font-weight: 600; white-space: nowrap; }
td.files { white-space: pre-wrap; font-family: "DejaVu Sans Mono", monospace; font-size: .85em; }
bdi.name { unicode-bidi: isolate; white-space: pre-wrap; }
a { color: var(--accent); }
form { margin: 0 0 1rem; }
form.inline { display: inline-flex; gap: .3rem; margin: 0 .3rem 0 0; }
form.search, form.ban-form, form.note-form, form.login { display: flex; flex-wrap: wrap; gap: .5rem; align-items: end; }
form.login { flex-direction: column; align-items: stretch; max-width: 22rem; }
label { display: flex; flex-direction: column; font-size: .85rem; color: var(--muted); gap: .15rem; }
input, textarea, select, button { font: inherit; padding: .35rem .5rem; border: 1px solid #b9c1cc; border-radius: 4px; }
input[name=q] { min-width: 18rem; flex: 1; }
textarea { min-width: 18rem; flex: 1; }
button { background: var(--accent); color: #fff; border-color: var(--accent); cursor: pointer; }
button.danger, button.lift { background: var(--danger); border-color: var(--danger); }
header button { background: transparent; border-color: #cfd6e0; padding: .15rem .5rem; }
.error { color: var(--danger); font-weight: 600; }
.pager { color: var(--muted); }
ul.notes { padding-left: 1.2rem; }
.meta { color: var(--muted); font-size: .85rem; }
section.server { margin-bottom: 1.2rem; }
.state.stale { color: var(--danger); font-weight: 600; }
td.scan-bad { color: var(--danger); font-weight: 600; }
td.scan-clean { color: #1d7a3a; }
td.answer { white-space: pre-wrap; font-family: "DejaVu Sans Mono", monospace; font-size: .85em; }
td.command-failed { color: var(--danger); }
ul.shots { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: .8rem; }
ul.shots li { display: flex; flex-direction: column; gap: .2rem; }
ul.shots img, img.chart { max-width: 100%; height: auto; border: 1px solid var(--line); background: #fff; }
blockquote { white-space: pre-wrap; margin: .5rem 0; padding: .5rem .8rem; background: #fff; border-left: 3px solid var(--line); }
section.charts { display: flex; flex-direction: column; gap: .6rem; }
@media (max-width: 640px) {
  main { padding: .6rem; }
  input[name=q], textarea { min-width: 0; width: 100%; }
  th, td { padding: .3rem .4rem; }
}
)CSS";

}  // namespace qvr::web
