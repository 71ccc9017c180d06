#!/usr/bin/env bash
# Installs the build into a temporary tree and builds the .deb from it, then
# checks what an operator's machine gets: the files, the desktop entry
# (desktop-file-validate), the unit (systemd-analyze verify), the package's
# contents, Depends and maintainer scripts, and lintian's errors.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/qvr-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected_files=(
  usr/bin/qvrctl usr/bin/qvrdb usr/bin/qvrscanner usr/bin/qvrscannerd
  usr/lib/systemd/system/qvrscannerd@.service
  usr/share/applications/qvrscanner.desktop
  usr/share/doc/qvrscanner/README.md usr/share/doc/qvrscanner/changelog.gz usr/share/doc/qvrscanner/copyright
  usr/share/doc/qvrscanner/examples/QVRScanner.ini.example
)
for size in 16 22 24 32 48 64 128 256; do
  expected_files+=("usr/share/icons/hicolor/${size}x${size}/apps/qvrscanner.png")
done
expected="$(printf '%s\n' "${expected_files[@]}" | sort)"

echo "== cmake --install with DESTDIR"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
got="$(cd "$work/dest" && find . -type f -o -type l | sed 's|^\./||' | sort)"
[ "$got" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
for size in 16 256; do
  file "$work/dest/usr/share/icons/hicolor/${size}x${size}/apps/qvrscanner.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}px icon is not a ${size}x${size} PNG"
done
grep -qx 'ExecStart=/usr/bin/qvrscannerd' "$work/dest/usr/lib/systemd/system/qvrscannerd@.service" \
  || fail "the unit does not run /usr/bin/qvrscannerd"

echo "== desktop-file-validate"
desktop-file-validate "$work/dest/usr/share/applications/qvrscanner.desktop"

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

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb="$(ls "$work"/deb/qvrscanner_*_*.deb)"
contents="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort)"
[ "$contents" = "$expected" ] || fail "package contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$contents"))"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
names="$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")"
for lib in adduser libc6 libqt6core6 libqt6widgets6 libsodium23 libsystemd0 zlib1g libstdc++6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done
dpkg-deb -e "$deb" "$work/control"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst does not create the user"
grep -q 'addgroup --system qvr' "$work/control/postinst" || fail "postinst does not create the group"
[ "$(stat -c %a "$work/control/postinst")" = 755 ] || fail "postinst is not executable"

echo "== lintian (errors fail)"
lintian --fail-on error "$deb"
echo "package checks passed"
