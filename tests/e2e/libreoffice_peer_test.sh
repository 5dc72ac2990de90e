#!/usr/bin/env bash
# LibreOffice, as a peer, reads what the core saves after set_cell and restructure: typed
# values, white space and line breaks in text, formulas whose ranges and references moved
# (recalculated by LibreOffice, so a range that had not moved would sum other cells), and a
# refused delete whose saved file is the untouched one. Then LibreOffice carries out, over UNO,
# the restructures that qelg did on a file of array formulas and one of relative named ranges,
# and both must refuse alike and write the same formulas and names; on a file of scenarios
# both must move the scenario sheets and their ranges alike, and where values land is
# compared on what LibreOffice reads from qelg's file. Last, LibreOffice makes every kind of
# edit through its window on a protected sheet with one open cell, and must refuse exactly
# the edits that qelg refuses.
# The packages are made by the PeerFiles tests of tests/core/edit_peer_test.cpp.
# Usage: libreoffice_peer_test.sh PATH-TO-QELG (the tests sit beside it, in tests/).
set -euo pipefail

qelg=$1
helper="$(dirname "$qelg")/tests/core_edit_peer_test"

if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi
[ -x "$helper" ] || { echo "FAIL: $helper has not been built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/files/restructure" "$work/csv" "$work/peer" "$work/profile/user"
# A private profile, so that no running LibreOffice or user setting takes part, which
# recalculates every formula on load instead of trusting the cached results.
cat > "$work/profile/user/registrymodifications.xcu" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
EOF

QELG_PEER_DIR="$work/files" "$helper" --gtest_filter='PeerFiles.*' > "$work/helper.log" 2>&1 ||
  { cat "$work/helper.log"; fail "the packages could not be made"; }

# Every sheet to its own CSV file (the last option, -1), values as stored rather than as
# formatted, and text cells quoted, so that the text TRUE and the boolean TRUE differ.
filter='csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1'
timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "$filter" --outdir "$work/csv" "$work"/files/*.ods > "$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log"; fail "LibreOffice did not convert the packages"; }

expect() {  # expect FILE-STEM-SHEET CONTENT...: the CSV holds exactly these lines
  local csv="$work/csv/$1.csv"
  shift
  [ -f "$csv" ] || { cat "$work/soffice.log"; fail "LibreOffice wrote no $(basename "$csv")"; }
  local want
  want=$(printf '%s\n' "$@")
  [ "$(cat "$csv")" = "$want" ] || fail "$(basename "$csv") holds
$(cat "$csv")
instead of
$want"
}

expect values-Sheet1 '2.5,' '"  lead  double' 'second line",' 'TRUE,"TRUE"'
expect insert_rows-Sheet1 1 10 100 2 3 116
expect insert_rows-Sheet2 3
expect delete_column-Sheet1 1,3,6
expect refused-Sheet1 5 6
expect indented-Sheet1 '"ods--21","edited","ods--23"'
expect form_feed-Sheet1 '"pagebreak"'
cmp -s "$work/files/refused.ods" "$work/files/refused_original.ods" ||
  fail "the refused delete saved another file than the untouched document"

# Debian's own interpreter, which the UNO bridge is installed for.
uno_python=/usr/bin/python3
"$uno_python" -c 'import uno' 2>/dev/null ||
  fail "the UNO bridge is missing (bash scripts/setup --tests installs python3-uno)"
support="$(dirname "$0")/support"
mapfile -t jobs < <(sed "s|^|$work/files/restructure/|; s|,\([^,]*\)\$|,$work/peer/\1|" "$work/files/restructure/jobs.txt")
[ ${#jobs[@]} -gt 0 ] || fail "no restructures were listed"
# LibreOffice reads back every file qelg restructured, so that values are compared as it reads them.
for ours in "$work"/files/restructure/ours-*.ods; do
  jobs+=("resave,$ours,$work/peer/resaved-$(basename "${ours#"$work"/files/restructure/ours-}")")
done
[ -s "$work/files/protected_edits.txt" ] || fail "no edits of the protected sheet were listed"
while read -r _ kind cell _; do
  jobs+=("edit,$work/files/protected.ods,$kind,$cell")
done < "$work/files/protected_edits.txt"
timeout 600 "$uno_python" "$support/lo_restructure.py" "$work/profile" "${jobs[@]}" \
  > "$work/uno.log" 2>&1 || { cat "$work/uno.log"; fail "LibreOffice did not carry out the restructures"; }
"$uno_python" "$support/compare_restructures.py" "$work/files/restructure/jobs.txt" "$work/files/restructure" \
  "$work/peer" || { cat "$work/uno.log"; fail "LibreOffice restructured otherwise"; }
grep '^edit ' "$work/uno.log" > "$work/peer_edits.txt" || true
diff "$work/files/protected_edits.txt" "$work/peer_edits.txt" ||
  fail "qelg (<) and LibreOffice (>) refused other edits of the protected sheet"
echo "$(wc -l < "$work/peer_edits.txt") edits of the protected sheet refused or made alike"

echo "OK: LibreOffice read every saved package as expected"
