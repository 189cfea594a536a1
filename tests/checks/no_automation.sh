#!/bin/sh
# no_automation.sh PROGRAM: fails unless PROGRAM is a WebKitGTK program that cannot hand its
# window to WebDriver: nm reads its dynamic symbols, they include the web view's calls (so this
# is the windowed program, not some other file), and none is WebKit's automation API.
set -eu
program=$1
symbols=$(nm -D --undefined-only "$program") || {
  echo "no_automation: nm cannot read the dynamic symbols of $program" >&2
  exit 1
}
case "$symbols" in
  *webkit_web_view_*) ;;
  *)
    echo "no_automation: $program calls no WebKit web view: not the windowed program" >&2
    exit 1
    ;;
esac
found=$(printf '%s\n' "$symbols" | grep automation) || [ $? = 1 ] || exit 2
if [ -n "$found" ]; then
  printf '%s\n' "$found" >&2
  echo "no_automation: $program can hand its window to WebDriver" >&2
  exit 1
fi
echo "no_automation: $program names no automation call"
