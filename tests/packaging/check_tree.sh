#!/usr/bin/env bash
# Checks an installed tree of velmora (a DESTDIR install or an unpacked package):
#   check_tree.sh ROOT PROBE [--tray] [--no-build-link DIR]... [--no-build-path DIR] [--start-only]
# ROOT holds usr/; PROBE is the single-instance probe, which plays the running velmora. With
# --tray the tray plug-in belongs to the layout; with --no-build-link no dynamic entry (run path,
# needed library) of a program or library names DIR; with --no-build-path no file names DIR at
# all (as text or as a program's UTF-16 string), nor any dynamic entry;
# --start-only checks only the start of an installed package (ROOT /).
set -euo pipefail

root=$1 probe=$2
shift 2
tray=0 buildpath="" startonly=0 linkpaths=()
while [ $# -gt 0 ]; do
  case $1 in
    --tray) tray=1 ;;
    --start-only) startonly=1 ;;
    --no-build-path) buildpath=$2; linkpaths+=("$2"); shift ;;
    --no-build-link) linkpaths+=("$2"); shift ;;
  esac
  shift
done
usr="$root/usr"
fail() { echo "FAIL: $*" >&2; exit 1; }

layout() {
# The layout, exactly.
expected=(
  bin/velmora
  lib/velmora/libvelmora_platform.so.1
  "lib/velmora/libvelmora_platform.so.1.0.0"
  share/applications/velmora.desktop
  share/icons/hicolor/scalable/apps/velmora.svg
  share/velmora/VelmoraSipTrust.pem
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/velmora.png")
done
[ $tray -eq 1 ] && expected+=(lib/velmora/plugins/libvelmora-tray.so)
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(cd "$usr" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
others=$(cd "$root" && find . \( -type f -o -type l \) ! -path './usr/*' | sed 's|^\./||')
[ "$want" = "$have" ] || fail "layout differs:
$(diff <(echo "$want") <(echo "$have") || true)"
[ -z "$others" ] || fail "files outside usr/: $others"

# The run paths: the program finds the private library, the plug-in finds it beside itself.
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$usr/bin/velmora")" = '$ORIGIN/../lib/velmora' ] || fail "bin/velmora RUNPATH: $(runpath "$usr/bin/velmora")"
if [ $tray -eq 1 ]; then
  [ "$(runpath "$usr/lib/velmora/plugins/libvelmora-tray.so")" = '$ORIGIN/..' ] ||
    fail "tray plug-in RUNPATH: $(runpath "$usr/lib/velmora/plugins/libvelmora-tray.so")"
fi
if readelf -d "$usr/lib/velmora/libvelmora_platform.so.1.0.0" | grep -qE 'R(UN)?PATH'; then
  fail "libvelmora_platform has a run path"
fi
# No build path in the dynamic entries of the programs and libraries.
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  for dir in ${linkpaths[@]+"${linkpaths[@]}"}; do
    ! readelf -d "$file" | grep -qF "$dir" || fail "${file#"$root"/} names $dir: $(readelf -d "$file" | grep -F "$dir")"
  done
done < <(find "$usr" -type f -print0)
# Nor in any file, as text or as UTF-16 (a QStringLiteral).
utf16() { printf '%s' "$1" | sed 's/[][\\.^$*+?(){}|]/\\&/g; s/\\\?./&\\x00/g'; }
if [ -n "$buildpath" ]; then
  named=$( (grep -rlF "$buildpath" "$root"; LC_ALL=C grep -rlaP "$(utf16 "$buildpath")" "$root") | sort -u || true)
  [ -z "$named" ] || fail "build path in: $(tr '\n' ' ' <<<"$named")"
fi

}
[ $startonly -eq 1 ] || layout
desktop-file-validate "$usr/share/applications/velmora.desktop" || fail "desktop entry rejected"

# A private user: runtime, data and config folders of its own, the tree first on the paths.
home=$(mktemp -d)
primary=""
cleanup() { [ -n "$primary" ] && kill "$primary" 2>/dev/null; wait 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_DATA_DIRS="$usr/share:/usr/share" PATH="$usr/bin:$PATH" QT_QPA_PLATFORM=offscreen
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
"$probe" >"$home/primary.out" 2>&1 &
primary=$!
waitfor() {  # waitfor TEXT SECONDS: the primary's output shows TEXT in time
  local deadline=$((SECONDS + $2))
  until grep -qF -- "$1" "$home/primary.out"; do
    [ $SECONDS -lt $deadline ] || fail "the primary never showed '$1': $(cat "$home/primary.out")"
    sleep 0.05
  done
}
waitfor serving 10

# The installed program hands its request over and exits 0 within 2 s.
forward() {  # forward EXPECTED ARGS...
  local expected=$1; shift
  local start=$SECONDS
  timeout 5 "$usr/bin/velmora" "$@" || fail "velmora $* exited $?"
  [ $((SECONDS - start)) -le 2 ] || fail "velmora $* took $((SECONDS - start)) s"
  [ -z "$expected" ] || waitfor "$expected" 5
}
forward "request <velmora-mac://app/perfil>" velmora-mac://app/perfil
forward "request <>" 
before=$(grep -c '^request' "$home/primary.out")
forward "" --login-item
# The primary serves on (the next line comes after the login item's start); the login item added none.
forward "request <velmora-mac://app/chamadas>" velmora-mac://app/chamadas
[ "$(grep -c '^request' "$home/primary.out")" -eq $((before + 1)) ] || fail "--login-item sent a request"

# The entry handles the scheme.
update-desktop-database "$usr/share/applications"
grep -q 'x-scheme-handler/velmora-mac=velmora.desktop' "$usr/share/applications/mimeinfo.cache" ||
  fail "mimeinfo.cache has no handler"
handler=$(xdg-mime query default x-scheme-handler/velmora-mac)
[ "$handler" = velmora.desktop ] || fail "xdg-mime answered '$handler'"
timeout 10 gio open 'velmora-mac://app/dial?number=%2B351912' || fail "gio open failed"
waitfor "request <velmora-mac://app/dial?number=%2B351912>" 10
# A tree of our own is left as it was installed; an installed package's cache stays.
[ $startonly -eq 1 ] || rm -f "$usr/share/applications/mimeinfo.cache"
echo "check_tree: all checks passed"
