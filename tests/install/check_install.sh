#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: both
# programs, the icon folder where the installed editor looks for it, the menu entry, the layout
# file type with Vellora as its handler, the application icon in every size.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FEHLER: $*"; failures=$((failures + 1)); }

# No desktop session of the machine may answer for the prefix.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID DESTDIR
mkdir -p "$work/home" "$work/config"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config \
       XDG_DATA_HOME=$work/home/.local/share XDG_DATA_DIRS=$prefix/share

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

for p in vellora vellora-cli; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p fehlt"
  out=$("$prefix/bin/$p" --version 2>&1) || fail "$p --version endet mit Fehler"
  [ "$out" = "$p $version" ] || fail "$p --version gibt '$out' aus, erwartet '$p $version'"
  "$prefix/bin/$p" --help | grep -q '^Aufruf: ' || fail "$p --help zeigt keinen Aufruf"
done

# Every icon file of the source folder, and nothing lost on the way.
icons=$prefix/share/vellora/Icons
for f in "$source"/Icons/*.svg; do
  cmp -s "$f" "$icons/$(basename "$f")" || fail "Icon $(basename "$f") fehlt oder weicht ab"
done
[ -f "$icons/korvel_brand.svg" ] || fail "Logo fehlt"

desktop=$prefix/share/applications/vellora.desktop
[ -f "$desktop" ] || fail "Menüeintrag fehlt"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Graphics;' "$desktop" || fail "Kategorie Graphics fehlt"
grep -qx 'MimeType=application/x-vellora-layout;' "$desktop" || fail "MimeType fehlt"
# The Exec line starts the installed program by name, with the file of the file manager.
grep -qx 'Exec=vellora %f' "$desktop" || fail "Exec-Zeile"

# The handler as the desktop sees it (the install refreshed the prefix's caches).
handler=$(xdg-mime query default application/x-vellora-layout)
[ "$handler" = "vellora.desktop" ] || fail "xdg-mime nennt '$handler' statt vellora.desktop"

# The file type: the package XML and the database built from it know *.vellora.
[ -f "$prefix/share/mime/packages/vellora.xml" ] || fail "MIME-Paket fehlt"
grep -qx 'application/x-vellora-layout:\*\.vellora' <(cut -d: -f2- "$prefix/share/mime/globs2" 2>/dev/null) \
  || fail "*.vellora fehlt in der MIME-Datenbank"
[ -f "$prefix/share/mime/application/x-vellora-layout.xml" ] || fail "MIME-Typ nicht in der Datenbank"

hicolor=$prefix/share/icons/hicolor
cmp -s "$source/packaging/vellora.svg" "$hicolor/scalable/apps/vellora.svg" || fail "SVG-Programmsymbol fehlt"
for size in 16 22 24 32 48 64 128 256; do
  png=$hicolor/${size}x${size}/apps/vellora.png
  got=$(identify -format '%wx%h' "$png" 2>/dev/null) || { fail "$png fehlt oder ist kein Bild"; continue; }
  [ "$got" = "${size}x${size}" ] || fail "$png ist $got groß"
done
# The large icon is drawn, not empty: many pixels in the program's blue.
blue=$(convert "$hicolor/256x256/apps/vellora.png" -alpha off -fill white +opaque '#00378A' -format '%[fx:int(w*h*(1-mean))]' info: 2>/dev/null)
[ "${blue:-0}" -gt 2000 ] || fail "256er-Symbol zeigt kaum Linien ($blue Pixel)"

if [ "$failures" -gt 0 ]; then
  echo "$failures Fehler"
  exit 1
fi
echo "Installation vollständig"
