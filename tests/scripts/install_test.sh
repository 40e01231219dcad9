#!/usr/bin/env bash
# cmake --install puts the program, its resources, the desktop entry and the icon under the
# prefix, where the program looks for them, and the LV2 bundle where hosts look for it.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
failed=0
for f in bin/Velmora share/velmora/resources/help.html share/velmora/languages/fr.xml share/velmora/languages/en.xml \
         share/applications/velmora.desktop share/icons/hicolor/scalable/apps/velmora.svg \
         lib/lv2/Velmora.lv2/manifest.ttl lib/lv2/Velmora.lv2/dsp.ttl lib/lv2/Velmora.lv2/libVelmora.so; do
    if [ ! -e "$prefix/$f" ]; then echo "missing after install: $f"; failed=1; fi
done
[ -x "$prefix/bin/Velmora" ] || { echo "bin/Velmora is not executable"; failed=1; }
grep -q '^Exec=Velmora$' "$prefix/share/applications/velmora.desktop" || { echo "the desktop entry does not start Velmora"; failed=1; }
[ ! -e "$prefix/share/velmora/resources/desktop" ] || { echo "the desktop files were copied into the resources"; failed=1; }
[ $failed -eq 0 ] && echo "install: 1 passed, 0 failed" || echo "install: 0 passed, 1 failed"
exit $failed
