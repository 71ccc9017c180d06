// The panel's one script, compiled into the program: it keeps the Servers
// pages live. The pages are whole without it (drawn by the server); with
// it, each view the server streams (/api/live, Server-Sent Events) redraws
// the servers' sections in place. Every outside text goes in as a text
// node, never as markup.
#pragma once

namespace qvr::web {

// Runs on pages that have an element with id "live" and takes its settings from that element's
// data attributes. The server's page sets data-server, which narrows each view to one section, and
// data-detail, which adds the commands; action buttons need a CSRF token as well. Each "live"
// event carries a whole view, so draw rebuilds the sections from nothing and swaps them in at
// once, and whatever lies outside the element is left alone. The markup repeats what ServerSection
// draws on the server, so the two have to be changed together.
inline constexpr char LIVE_JS[] = R"JS('use strict';
(function () {
  const root = document.getElementById('live');
  if (!root || !window.EventSource) return;
  const only = root.dataset.server || '';
  const csrf = root.dataset.csrf || '';
  const detail = root.dataset.detail === '1';

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return e;
  }
  function utc(seconds) {
    if (!seconds) return '';
    return new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ') + ' UTC';
  }
  function hidden(name, value) { return el('input', { type: 'hidden', name, value }); }
  function commandForm(key, command, args, label) {
    return el('form', { method: 'post', action: '/servers/s/' + key + '/commands', class: 'inline' },
      hidden('csrf', csrf), hidden('command', command), hidden('arguments', args),
      el('button', { type: 'submit', class: command === 'kick' ? 'danger' : '' }, label));
  }
  function stateLine(s) {
    const parts = [s.stale ? 'not reporting for more than ' + s.staleSeconds + ' s (last word ' + utc(s.seenAt) + ')'
                           : s.state];
    if (s.map) parts.push('map ' + s.map);
    if (s.gameType) parts.push(s.gameType);
    parts.push(s.players + (s.players === 1 ? ' player' : ' players'));
    return el('p', { class: 'meta state' + (s.stale ? ' stale' : '') }, parts.join(' \u00b7 '));
  }
  function section(s) {
    const withActions = detail && csrf !== '';
    const head = ['Name', 'Scan', 'Ping', 'Address'];
    if (withActions) head.push('');
    const body = el('tbody', {});
    for (const p of s.live) {
      const row = el('tr', {},
        el('td', {}, el('a', { href: '/players/p/' + p.key }, el('bdi', { class: 'name' }, p.name))),
        el('td', { class: 'scan scan-' + p.scan.replace(' ', '-') }, p.scan),
        el('td', {}, p.ping), el('td', {}, p.address));
      if (withActions)
        row.append(el('td', { class: 'actions' }, commandForm(s.key, 'kick', p.name, 'Kick'),
                      commandForm(s.key, 'screenshot', p.name, 'Screenshot')));
      body.append(row);
    }
    if (!s.live.length) body.append(el('tr', {}, el('td', { class: 'none', colspan: head.length }, 'none')));
    const title = detail ? s.label || s.server : el('a', { href: '/servers/s/' + s.key }, s.label || s.server);
    const out = el('section', { class: 'server', 'data-key': s.key }, el('h2', {}, title), stateLine(s),
      el('table', { class: 'live' }, el('thead', {}, el('tr', {}, ...head.map((h) => el('th', {}, h)))), body));
    if (detail && s.commands) {
      const rows = el('tbody', {});
      for (const c of s.commands)
        rows.append(el('tr', { 'data-id': c.id }, el('td', {}, c.id), el('td', {}, c.command + ' ' + c.arguments),
          el('td', {}, c.requestedBy), el('td', {}, utc(c.requestedAt)),
          el('td', { class: 'command-' + c.state }, c.state), el('td', { class: 'answer' }, c.answer)));
      if (!s.commands.length) rows.append(el('tr', {}, el('td', { class: 'none', colspan: 6 }, 'none')));
      out.append(el('h2', {}, 'Commands'), el('table', { class: 'commands' }, el('thead', {}, el('tr', {},
        ...['#', 'Command', 'By', 'When', 'State', 'Answer'].map((h) => el('th', {}, h)))), rows));
    }
    return out;
  }
  function draw(view) {
    const sections = [];
    for (const s of view.servers) {
      if (only && s.key !== only) continue;
      s.staleSeconds = view.staleSeconds;
      sections.push(section(s));
    }
    if (!sections.length) sections.push(el('p', { class: 'none' }, only ? 'this server is gone' : 'no servers'));
    root.replaceChildren(...sections);
    root.dataset.version = String((Number(root.dataset.version) || 0) + 1);
  }
  const source = new EventSource('/api/live');
  source.addEventListener('live', (e) => draw(JSON.parse(e.data)));
})();
)JS";

}  // namespace qvr::web
