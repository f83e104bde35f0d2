#!/bin/sh
# Installs the build into a scratch prefix and checks what landed there.
set -eu
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_layout: $*" >&2; exit 1; }
[ -x "$prefix/bin/qel-desktop" ] || fail "no bin/qel-desktop"
entry="$prefix/share/applications/qel-desktop.desktop"
[ -f "$entry" ] || fail "no desktop entry $entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Exec=qel-desktop' "$entry" || fail "Exec is not the installed program"
grep -qx 'Icon=qel-desktop' "$entry" || fail "Icon is not the installed icon name"
for size in 32x32 128x128 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/qel-desktop.png"
  [ -f "$icon" ] || fail "no icon $icon"
  # The PNG signature's last bytes, then IHDR's width and height.
  head="$(od -An -tu1 -j4 -N20 "$icon" | tr -s ' \n' ' ')"
  side="${size%x*}"
  want=" 13 10 26 10 0 0 0 13 73 72 68 82 0 0 $((side / 256)) $((side % 256)) 0 0 $((side / 256)) $((side % 256)) "
  [ "$head" = "$want" ] || fail "$icon is not a $size PNG"
done
echo "install_layout: ok"
