#!/usr/bin/env bash
# Installs the build into a temporary tree and builds the .debs from it, then
# checks what an operator's machine gets: the files, the desktop entry
# (desktop-file-validate), the units (systemd-analyze verify and their
# security scores), the man pages (man -l, every setting of README in
# qvrscannerd(8)), each package's contents, Depends (the headless one and the
# web panel's without Qt's GUI) and maintainer scripts, and lintian's errors
# and warnings.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/qvr-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

headless_files=(
  usr/bin/qvrctl usr/bin/qvrdb usr/bin/qvrscannerd
  usr/lib/systemd/system/qvrscannerd@.service
  usr/share/bash-completion/completions/qvrctl
  usr/share/doc/qvrscannerd/README.md usr/share/doc/qvrscannerd/changelog.Debian.gz
  usr/share/doc/qvrscannerd/copyright usr/share/doc/qvrscannerd/examples/QVRScanner.ini.example
  usr/share/man/man1/qvrctl.1.gz usr/share/man/man1/qvrdb.1.gz usr/share/man/man8/qvrscannerd.8.gz
)
desktop_files=(
  usr/bin/qvrscanner
  usr/share/applications/qvrscanner.desktop
  usr/share/doc/qvrscanner/changelog.Debian.gz usr/share/doc/qvrscanner/copyright
  usr/share/man/man1/qvrscanner.1.gz
)
for size in 16 22 24 32 48 64 128 256; do
  desktop_files+=("usr/share/icons/hicolor/${size}x${size}/apps/qvrscanner.png")
done
web_files=(
  usr/bin/qvrweb
  usr/lib/systemd/system/qvrweb.service
  usr/share/doc/qvrweb/changelog.Debian.gz usr/share/doc/qvrweb/copyright
  usr/share/man/man8/qvrweb.8.gz
)
sorted() { printf '%s\n' "$@" | sort; }
expected="$(sorted "${headless_files[@]}" "${desktop_files[@]}" "${web_files[@]}")"

echo "== cmake --install with DESTDIR"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
got="$(cd "$work/dest" && find . -type f -o -type l | sed 's|^\./||' | sort)"
[ "$got" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
for size in 16 256; do
  file "$work/dest/usr/share/icons/hicolor/${size}x${size}/apps/qvrscanner.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}px icon is not a ${size}x${size} PNG"
done
unit="$work/dest/usr/lib/systemd/system/qvrscannerd@.service"
grep -qx 'ExecStart=/usr/bin/qvrscannerd' "$unit" || fail "the unit does not run /usr/bin/qvrscannerd"
web_unit="$work/dest/usr/lib/systemd/system/qvrweb.service"
grep -qx 'ExecStart=/usr/bin/qvrweb --config /etc/qvrweb/qvrweb.ini' "$web_unit" || fail "qvrweb.service does not run /usr/bin/qvrweb"
grep -qx 'Type=notify' "$web_unit" || fail "qvrweb.service does not wait for the panel's readiness"

echo "== desktop-file-validate"
desktop-file-validate "$work/dest/usr/share/applications/qvrscanner.desktop"

echo "== man -l"
man_dir="$work/dest/usr/share/man"
for page in man8/qvrscannerd.8 man1/qvrctl.1 man1/qvrdb.1 man1/qvrscanner.1 man8/qvrweb.8; do
  name="$(basename "$page" | sed 's/\.[0-9]$//')"
  err="$(MANWIDTH=80 man --warnings -l "$man_dir/$page.gz" 2>&1 >"$work/$name.txt")" || fail "man -l $page: $err"
  [ -z "$err" ] || fail "man -l $page warns: $err"
  grep -q "^NAME" "$work/$name.txt" && grep -q "^ *$name - " "$work/$name.txt" || fail "$page has no NAME line for $name"
  grep -q -- "--version" "$work/$name.txt" || fail "$page does not name --version"
done
# Every setting README's tables name is in qvrscannerd(8)'s SETTINGS.
keys="$(grep -oE '^\| `[A-Z][A-Z0-9_]+`(, `[A-Z][A-Z0-9_]+`)*' "$source_dir/README.md" | grep -oE '[A-Z][A-Z0-9_]+' | sort -u)"
[ "$(wc -l <<<"$keys")" -ge 10 ] || fail "README's setting tables were not found"
settings="$(sed -n '/^SETTINGS/,/^[A-Z]/p' "$work/qvrscannerd.txt")"
for key in $keys; do
  grep -qE "^ +$key\b|, $key\b" <<<"$settings" || fail "qvrscannerd(8) does not describe the setting $key"
done
# And every setting of the [QVRWeb] group in qvrweb(8)'s.
web_settings="$(sed -n '/^SETTINGS/,/^[A-Z]/p' "$work/qvrweb.txt")"
for key in LEAGUEDB WEBLISTEN WEBCERT WEBKEY WEBBEHINDPROXY; do
  grep -qE "^ +$key\b|, $key\b" <<<"$web_settings" || fail "qvrweb(8) does not describe the setting $key"
done

echo "== systemd-analyze verify"
# verify wants the program the unit names, so it looks at a tree installed
# under a prefix of its own, where the unit names that tree's program.
cmake --install "$build" --prefix "$work/prefix/usr" >/dev/null
unit_dir="$work/prefix/usr/lib/systemd/system"
grep -qx "ExecStart=$work/prefix/usr/bin/qvrscannerd" "$unit_dir/qvrscannerd@.service" || fail "prefix unit"
# Messages about the host's own units are not the package's business; any
# line naming ours is.
out="$(systemd-analyze verify "$unit_dir/qvrscannerd@league1.service" 2>&1)" || fail "verify: $out"
if grep -q 'qvrscannerd' <<<"$out"; then fail "verify: $out"; fi
grep -qx "ExecStart=$work/prefix/usr/bin/qvrweb --config /etc/qvrweb/qvrweb.ini" "$unit_dir/qvrweb.service" || fail "prefix web unit"
out="$(systemd-analyze verify "$unit_dir/qvrweb.service" 2>&1)" || fail "verify: $out"
if grep -q 'qvrweb' <<<"$out"; then fail "verify: $out"; fi

echo "== systemd-analyze security"
# The exposure of each installed unit, 0.0 (none) to 10.0, at most 2.0.
for u in "$unit" "$web_unit"; do
  out="$(systemd-analyze security --offline=yes --threshold=20 "$u" 2>&1)" || fail "security: $out"
  score="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$out")"
  echo "exposure of $(basename "$u"): $score"
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$(basename "$u")'s exposure is ${score:-unknown}: $out"
done

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
debs="$(cd "$work/deb" && ls ./*.deb | sed 's|^\./||' | sort)"
version="$(dpkg-deb -f "$work/deb/qvrscannerd_"*.deb Version)"
[ "$debs" = "$(printf '%s\n' "qvrscanner_${version}_amd64.deb" "qvrscannerd_${version}_amd64.deb" "qvrweb_${version}_amd64.deb")" ] \
  || fail "the packages are not qvrscannerd, qvrscanner and qvrweb of one version: $debs"
headless="$work/deb/qvrscannerd_${version}_amd64.deb"
desktop="$work/deb/qvrscanner_${version}_amd64.deb"
web="$work/deb/qvrweb_${version}_amd64.deb"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort; }
for pair in "$headless:headless_files" "$desktop:desktop_files" "$web:web_files"; do
  deb="${pair%%:*}"
  declare -n want="${pair#*:}"
  [ "$(contents "$deb")" = "$(sorted "${want[@]}")" ] \
    || fail "$(basename "$deb") contents differ:"$'\n'"$(diff <(sorted "${want[@]}") <(contents "$deb"))"
  unset -n want
done
names() { dpkg-deb -f "$1" Depends | sed 's/ *([^)]*)//g; s/, */\n/g'; }
echo "qvrscannerd Depends: $(dpkg-deb -f "$headless" Depends)"
echo "qvrscanner Depends: $(dpkg-deb -f "$desktop" Depends)"
echo "qvrweb Depends: $(dpkg-deb -f "$web" Depends)"
for lib in adduser libc6 libqt6core6 libsodium23 libsystemd0 zlib1g libstdc++6; do
  names "$headless" | grep -qxF "$lib" || fail "qvrscannerd's Depends lacks $lib"
done
for lib in adduser libc6 libpq5 libsodium23 libsystemd0 libstdc++6; do
  names "$web" | grep -qxF "$lib" || fail "qvrweb's Depends lacks $lib"
done
# HTTP and TLS (OpenSSL) come through Debian's cpp-httplib library.
names "$web" | grep -q '^libcpp-httplib' || fail "qvrweb's Depends lacks libcpp-httplib"
for deb in "$headless" "$web"; do
  if names "$deb" | grep -E '^(libqt6gui|libqt6widgets|libqt6opengl|libgl|libx|libgtk)'; then
    fail "$(basename "$deb") depends on a GUI library"
  fi
done
# The panel stands alone: no scanner on its machine.
if names "$web" | grep -E '^qvrscanner'; then fail "qvrweb depends on a scanner package"; fi
dpkg-deb -f "$desktop" Depends | grep -qF "qvrscannerd (= $version)" || fail "qvrscanner does not depend on qvrscannerd $version"
names "$desktop" | grep -qxF libqt6widgets6 || fail "qvrscanner's Depends lacks libqt6widgets6"
# An upgrade from the one package of before takes its files over.
for field in Replaces Breaks; do
  [ "$(dpkg-deb -f "$headless" "$field")" = "qvrscanner (<< $version)" ] || fail "qvrscannerd's $field"
done

dpkg-deb -e "$headless" "$work/control"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst does not create the user"
grep -q 'addgroup --system qvr' "$work/control/postinst" || fail "postinst does not create the group"
grep -q 'deb-systemd-invoke stop' "$work/control/prerm" || fail "prerm does not stop the services"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "$script is not executable"
done
dpkg-deb -e "$web" "$work/control-web"
grep -q 'adduser --system' "$work/control-web/postinst" || fail "qvrweb's postinst does not create its user"
grep -q 'install -d -o qvrweb -g qvrweb -m 0750 /etc/qvrweb' "$work/control-web/postinst" \
  || fail "qvrweb's postinst does not make its settings' folder"
grep -q 'deb-systemd-invoke stop qvrweb.service' "$work/control-web/prerm" || fail "qvrweb's prerm does not stop it"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control-web/$script")" = 755 ] || fail "qvrweb's $script is not executable"
done
dpkg-deb -e "$desktop" "$work/control-desktop"
[ ! -e "$work/control-desktop/postinst" ] || fail "the desktop package has a postinst"

echo "== lintian (errors and warnings fail)"
out="$(lintian --fail-on error,warning "$headless" "$desktop" "$web" 2>&1)" || fail "lintian: $out"
echo "${out:-no tags}"
echo "package checks passed"
