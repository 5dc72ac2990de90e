#!/usr/bin/python3
"""Compares what qelg and LibreOffice made of the same restructures.

Usage: compare_restructures.py JOBS OURS-DIR PEER-DIR
JOBS lists IN,SHEET,OP,INDEX,COUNT,OUT lines; qelg's result is OURS-DIR/ours-OUT and the
peer's PEER-DIR/OUT, each missing where the restructure was refused. Both must refuse alike,
except where differences.txt beside JOBS lists OUT with the reason qelg refuses. Where both
carried it out, every formula must stand in the same cell with the same text and array
range, and every named range must name the same places: absolute coordinates alike,
relative ones at the same offset from the base cell (LibreOffice keeps the base cell where
it was; qelg moves it with the band, and the relative parts with it). What LibreOffice reads
from qelg's file (PEER-DIR/resaved-OUT, written by LibreOffice) must hold the same values in
the same cells as its own result, and the same scenario ranges on each scenario sheet.
Prints a table: tried, refused by reason, alike, different with the reasons.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

T = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"
PART = re.compile(r"^(.*\.)(\$?)([A-Za-z]+)(\$?)([0-9]+)$")


def number(value):
    try:
        return max(int(value or "1"), 1)
    except ValueError:
        return 1


def each_cell(root):
    """(sheet, row, column, cell element) of every cell and covered cell, repeats counted."""
    for sheet, table in enumerate(root.iter(T + "table")):
        row = 0
        for row_element in table.iter(T + "table-row"):
            column = 0
            for cell in row_element:
                if cell.tag not in (T + "table-cell", T + "covered-table-cell"):
                    continue
                yield sheet, row, column, cell
                column += number(cell.get(T + "number-columns-repeated"))
            row += number(row_element.get(T + "number-rows-repeated"))


def formulas(root):
    found = {}
    for sheet, row, column, cell in each_cell(root):
        formula = cell.get(T + "formula")
        if formula:
            found[(sheet, row, column)] = (formula, cell.get(T + "number-matrix-rows-spanned"),
                                           cell.get(T + "number-matrix-columns-spanned"))
    return found


def column_number(letters):
    n = 0
    for c in letters.upper():
        n = n * 26 + ord(c) - ord("A") + 1
    return n - 1


def places(base, cell_range):
    base_match = PART.match(base.split(":")[0])
    if not base_match:
        return ("unread", base, cell_range)
    base_column, base_row = column_number(base_match.group(3)), int(base_match.group(5)) - 1
    out = []
    for part in cell_range.split(":"):
        m = PART.match(part)
        if not m:
            return ("unread", base, cell_range)
        column, row = column_number(m.group(3)), int(m.group(5)) - 1
        out.append((m.group(1).lstrip("$"),
                    ("$", column) if m.group(2) else ("+", column - base_column),
                    ("$", row) if m.group(4) else ("+", row - base_row)))
    return tuple(out)


def named_ranges(root):
    return {e.get(T + "name"): places(e.get(T + "base-cell-address", ""), e.get(T + "cell-range-address", ""))
            for e in root.iter(T + "named-range")}


def read(path):
    root = ET.fromstring(zipfile.ZipFile(path).read("content.xml"))
    return formulas(root), named_ranges(root)


O = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
LIMIT = 100000  # places of one repeated run that are compared; past it the run counts once


def values(root):
    found = {}
    for sheet, table in enumerate(root.iter(T + "table")):
        row = 0
        for row_element in table.iter(T + "table-row"):
            rows = number(row_element.get(T + "number-rows-repeated"))
            column = 0
            for cell in row_element:
                if cell.tag not in (T + "table-cell", T + "covered-table-cell"):
                    continue
                columns = number(cell.get(T + "number-columns-repeated"))
                value = (cell.get(O + "value-type"), cell.get(O + "value"), cell.get(O + "string-value"),
                         cell.get(O + "boolean-value"), cell.get(O + "date-value"), "".join(cell.itertext()))
                if any(value):
                    for r in range(min(rows, LIMIT)):
                        for c in range(min(columns, LIMIT // max(1, min(rows, LIMIT)))):
                            found[(sheet, row + r, column + c)] = value
                column += columns
            row += rows
    return found


def scenario_ranges(root):
    """Each scenario sheet's ranges by sheet index, without the sheet names (the peer
    renames sheets whose names repeat) and with single cells as ranges of one cell."""
    found = {}
    for sheet, table in enumerate(root.iter(T + "table")):
        scenario = table.find(T + "scenario")
        if scenario is None:
            continue
        ranges = []
        for address in scenario.get(T + "scenario-ranges", "").split():
            parts = [p.rsplit(".", 1)[-1].replace("$", "") for p in address.split(":")]
            ranges.append((parts[0], parts[-1]))
        found[sheet] = sorted(ranges)
    return found


def contents(path):
    root = ET.fromstring(zipfile.ZipFile(path).read("content.xml"))
    return values(root), scenario_ranges(root)


def main():
    jobs, ours_dir, peer_dir = sys.argv[1:4]
    expected = {}
    differences_file = os.path.join(os.path.dirname(jobs), "differences.txt")
    if os.path.exists(differences_file):
        for line in open(differences_file):
            if line.strip():
                out, why = line.strip().split(",", 1)
                expected[out] = why
    failures = []
    failed = set()
    count = refused_alike = alike = 0
    explained = []
    for line in open(jobs):
        line = line.strip()
        if not line:
            continue
        count += 1
        out = line.split(",")[5]
        ours, peer = os.path.join(ours_dir, "ours-" + out), os.path.join(peer_dir, out)
        if out in expected:
            if os.path.exists(ours) or not os.path.exists(peer):
                failures.append(f"{line}: qelg was to refuse where LibreOffice carries it out ({expected[out]})")
            else:
                explained.append(f"{line}: qelg refuses {expected[out]}")
            continue
        if os.path.exists(ours) != os.path.exists(peer):
            who = "qelg" if not os.path.exists(ours) else "LibreOffice"
            failures.append(f"{line}: only {who} refused")
            continue
        if not os.path.exists(ours):
            refused_alike += 1
            continue
        before = len(failures)
        (our_formulas, our_names), (peer_formulas, peer_names) = read(ours), read(peer)
        for place in sorted(set(our_formulas) | set(peer_formulas)):
            if our_formulas.get(place) != peer_formulas.get(place):
                failures.append(f"{line}: sheet {place[0]} row {place[1]} column {place[2]}: qelg "
                                f"{our_formulas.get(place)}, LibreOffice {peer_formulas.get(place)}")
        if our_names != peer_names:
            failures.append(f"{line}: named ranges: qelg {our_names}, LibreOffice {peer_names}")
        resaved = os.path.join(peer_dir, "resaved-" + out)
        if not os.path.exists(resaved):
            failures.append(f"{line}: LibreOffice did not read qelg's file")
        else:
            (our_values, our_scenarios), (peer_values, peer_scenarios) = contents(resaved), contents(peer)
            wrong = [p for p in sorted(set(our_values) | set(peer_values)) if our_values.get(p) != peer_values.get(p)]
            for place in wrong[:5]:
                failures.append(f"{line}: value at sheet {place[0]} row {place[1]} column {place[2]}: qelg "
                                f"{our_values.get(place)}, LibreOffice {peer_values.get(place)}")
            if our_scenarios != peer_scenarios:
                failures.append(f"{line}: scenario ranges: qelg {our_scenarios}, LibreOffice {peer_scenarios}")
        if len(failures) == before:
            alike += 1
    for failure in failures:
        failed.add(failure.split(": ")[0])
        print("differs: " + failure)
    print(f"{count} restructures tried: {refused_alike} refused by both, {alike} carried out alike, "
          f"{len(explained)} refused by qelg alone as intended, {len(failed)} different")
    for line in explained:
        print("  " + line)
    sys.exit(1 if failures or count == 0 else 0)


if __name__ == "__main__":
    main()
