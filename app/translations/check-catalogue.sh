#!/bin/sh
# Fails when the window's code holds a text that the catalogue lacks or leaves untranslated, when
# the catalogue holds one the code no longer has (lupdate is run over the code into a copy), or
# when a text already in Chinese is translated as anything but itself.
#   check-catalogue.sh LUPDATE APP_FOLDER
set -eu
lupdate=$1
app=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$app/translations/tovrin_zh_CN.ts" "$work/catalogue.ts"
# Its remarks on qualified names it cannot place are kept out of the way: the texts' contexts
# are checked below, as the catalogue has them.
# shellcheck disable=SC2046
"$lupdate" -silent -I "$app/.." -locations none -source-language en -target-language zh_CN \
  $(ls "$app"/*.cpp "$app"/*.h | grep -v '_test\.cpp$') -ts "$work/catalogue.ts" 2>"$work/remarks"
status=0
if grep -q 'type="unfinished"' "$work/catalogue.ts"; then
  echo "texts without a translation (add them to app/translations/tovrin_zh_CN.ts):"
  grep -B1 'type="unfinished"' "$work/catalogue.ts" | grep '<source>'
  status=1
fi
if grep -q 'type="vanished"\|type="obsolete"' "$work/catalogue.ts"; then
  echo "translations of texts the code no longer has:"
  grep -B1 'type="vanished"\|type="obsolete"' "$work/catalogue.ts" | grep '<source>'
  status=1
fi
# A text the code already writes in the window's language is its own translation.
python3 - "$app/translations/tovrin_zh_CN.ts" <<'PY' || status=1
import re, sys, xml.etree.ElementTree as ET
wrong = [(m.findtext("source"), m.findtext("translation"))
         for m in ET.parse(sys.argv[1]).iter("message")
         if re.search("[\u4e00-\u9fff]", m.findtext("source") or "")
         and m.findtext("translation") != m.findtext("source")]
for source, translation in wrong:
    print("a Chinese text translated as another: %r -> %r" % (source, translation))
sys.exit(1 if wrong else 0)
PY
exit $status
