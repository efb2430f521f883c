#!/usr/bin/env bash
# Packs the built program and console with cpack, checks both packages' trees, runs Debian's
# validators on them (desktop-file-validate, appstreamcli, lintian), installs the .tar.gz per user the
# way the README says, and starts the installed program, which must serve the console of its own tree.
# Usage: packages_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-packages.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "packages_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" -G "TGZ;DEB" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
tgz=$(ls "$work"/out/corvane-*-linux-*.tar.gz)
deb=$(ls "$work"/out/corvane_*.deb)

# The same tree in both; only the per-user one carries the marker that lets updates replace it.
tar -tzf "$tgz" | sed 's|^[^/]*/||' | grep -v '/$' | grep -v '^$' | sort >"$work/tgz.list"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./usr/||' | grep -v '/$' | grep -v '^\.\?/\?$' | sort >"$work/deb.list"
for f in bin/corvane share/corvane/dist/index.html share/applications/org.corvane.webview.desktop \
  share/icons/hicolor/256x256/apps/corvane.png share/icons/hicolor/scalable/apps/corvane.svg; do
  grep -qx "$f" "$work/tgz.list" || fail ".tar.gz lacks $f"
  grep -qx "$f" "$work/deb.list" || fail ".deb lacks $f"
done
grep -qx .corvane-user-install "$work/tgz.list" || fail ".tar.gz lacks the per-user marker"
! grep -q corvane-user-install "$work/deb.list" || fail ".deb carries the per-user marker"
diff <(grep -v '^\.corvane-user-install$' "$work/tgz.list") "$work/deb.list" >&2 || fail "the two packages hold different trees"
[ "$(dpkg-deb -f "$deb" Package)" = corvane ] || fail "the .deb is not named corvane"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the .deb names no library it depends on"
[ "$(dpkg-deb -f "$deb" Section)" = hamradio ] || fail "the .deb is not in section hamradio"

# What a distribution checks before it takes a package.
for tool in desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh system"
done
mkdir "$work/deb-tree"
dpkg-deb -x "$deb" "$work/deb-tree"
desktop-file-validate "$work/deb-tree/usr/share/applications/org.corvane.webview.desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log" >&2; fail "desktop-file-validate refuses the desktop entry"; }
[ ! -s "$work/desktop.log" ] || { cat "$work/desktop.log" >&2; fail "desktop-file-validate has remarks on the desktop entry"; }
# --no-net: the checks run without a network; addresses in the metadata are not fetched.
appstreamcli validate --no-net --pedantic "$work/deb-tree/usr/share/metainfo/org.corvane.webview.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli refuses the metainfo file"; }
appstreamcli validate-tree --no-net "$work/deb-tree" >"$work/appstream-tree.log" 2>&1 ||
  { cat "$work/appstream-tree.log" >&2; fail "appstreamcli refuses the installed tree's metadata"; }
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds errors in the .deb"; }
grep '^W: ' "$work/lintian.log" >&2 || true

# The README's per-user install, into a home of its own.
home="$work/home"
root="$home/.local/opt/corvane"
mkdir -p "$root"
tar -xzf "$tgz" --strip-components=1 -C "$root"
[ -x "$root/bin/corvane" ] || fail "the installed program is not executable"
[ -f "$root/.corvane-user-install" ] || fail "the per-user install lost its marker"
webroot=$(sed -n 's/^CORVANE_PACKAGE_WEBROOT:PATH=//p' "$build/CMakeCache.txt")
diff -r "$webroot" "$root/share/corvane/dist" >/dev/null || fail "the packaged console is not the one built in $webroot"

# A file only the installed tree has tells its web root from the source tree's.
probe="installed tree $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf %s "$probe" >"$root/share/corvane/dist/package-probe.txt"
(cd "$work" && exec env -i PATH="$PATH" HOME="$home" CORVANE_SERVE_ONLY=1 CORVANE_REMOTE_BASE= \
  "$root/bin/corvane" >"$work/host.log" 2>&1) &
pid=$!
for _ in $(seq 1 100); do
  got=$(curl -fsS --max-time 2 http://127.0.0.1:37175/package-probe.txt 2>/dev/null || true)
  [ -n "$got" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
[ "$got" = "$probe" ] || { cat "$work/host.log" >&2; fail "the installed program does not serve its own tree (got: $got)"; }
curl -fsS --max-time 5 http://127.0.0.1:37175/ -o "$work/index.html" || fail "the installed program serves no console"
cmp -s "$work/index.html" "$root/share/corvane/dist/index.html" || fail "the served console is not the installed one"
echo "packages_test: $(basename "$tgz") and $(basename "$deb") hold the same tree; the per-user install serves its own console"
