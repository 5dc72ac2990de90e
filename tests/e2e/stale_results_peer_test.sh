#!/usr/bin/env bash
# LibreOffice, trusting the stored results of the files it reads as it does by default, reads
# the files that qelg saved after setting a number cell that formulas read (small files of
# each way of reading a cell, and every file of the corpus that has such a cell) and after a
# row delete inside a SUM's range; each formula result must equal the one LibreOffice gives
# when it makes the same edit itself. The files are made by the StalePeer tests of
# tests/core/stale_peer_test.cpp; LibreOffice is started once for all of them.
# Usage: stale_results_peer_test.sh PATH-TO-QELG (the tests sit beside it, in tests/).
set -euo pipefail

qelg=$1
helper="$(dirname "$qelg")/tests/core_stale_peer_test"

if ! command -v soffice >/dev/null; then
  echo "SKIPPED: LibreOffice is not installed (bash scripts/setup --tests installs libreoffice-calc-nogui)"
  exit 77
fi
[ -x "$helper" ] || { echo "FAIL: $helper has not been built"; exit 1; }
uno_python=/usr/bin/python3
"$uno_python" -c 'import uno' 2>/dev/null ||
  { echo "FAIL: the UNO bridge is missing (bash scripts/setup --tests installs python3-uno)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/profile/user"
# A private profile that never recalculates on load, whoever wrote the file: a stored result
# is then shown as it stands, and only a formula without one is calculated.
cat > "$work/profile/user/registrymodifications.xcu" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>1</value></prop></item>
</oor:items>
EOF

QELG_STALE_PEER_DIR="$work/files" "$helper" --gtest_filter='StalePeer.*' > "$work/helper.log" 2>&1 ||
  { cat "$work/helper.log"; echo "FAIL: the edited files could not be made"; exit 1; }
grep -m1 'corpus files edited' "$work/helper.log" || true

timeout 600 "$uno_python" "$(dirname "$0")/support/lo_stale.py" "$work/profile" "$work/files/jobs.txt" \
  > "$work/uno.log" 2>&1 || { cat "$work/uno.log"; echo "FAIL: a formula result differs from LibreOffice's own edit"; exit 1; }
tail -1 "$work/uno.log"
echo "OK: every formula result of the saved files equals LibreOffice's own edit"
