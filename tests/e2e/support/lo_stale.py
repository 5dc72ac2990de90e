#!/usr/bin/python3
"""LibreOffice makes, over UNO, the edit that qelg made and saved, and every formula result of
its own edit is compared with what it reads from qelg's saved file, where qelg dropped the
results it could not vouch for and LibreOffice calculates them.

Usage: lo_stale.py PROFILE-DIR JOBS-FILE
A line of JOBS-FILE is ORIGINAL.ods,SHEET,OP,ROW,COLUMN,VALUE,SAVED.ods with OP "set" (the
number VALUE into the cell) or "delete_row" (row ROW); SHEET, ROW and COLUMN are 0-based.
Prints what differs and a summary; exits 1 when a result differs.
"""
import os
import subprocess
import sys

import uno

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lo_restructure import connect, prop  # noqa: E402

FORMULA_CELLS = 16  # com.sun.star.sheet.CellFlags.FORMULA
ERROR_RESULT = 4    # com.sun.star.sheet.FormulaResult.ERROR
# Recalculated by every reader at every load, so two loads need not agree.
VOLATILE = ("NOW(", "TODAY(", "RAND(", "RANDBETWEEN(", "RANDARRAY(")


def results(doc):
    """Every formula cell's formula and result, by (sheet, row, column): the number or text it
    gives, or its error code. Read a range at a time, since each call crosses the bridge."""
    out = {}
    sheets = doc.Sheets
    for i in range(sheets.Count):
        sheet = sheets.getByIndex(i)
        errors = {}
        cells = sheet.queryFormulaCells(ERROR_RESULT).getCells().createEnumeration()
        while cells.hasMoreElements():
            cell = cells.nextElement()
            a = cell.getCellAddress()
            errors[(a.Row, a.Column)] = cell.getError()
        for a in sheet.queryContentCells(FORMULA_CELLS).getRangeAddresses():
            block = sheet.getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow)
            for r, (formulas, values) in enumerate(zip(block.getFormulaArray(), block.getDataArray())):
                for c, (formula, value) in enumerate(zip(formulas, values)):
                    at = (a.StartRow + r, a.StartColumn + c)
                    out[(i, *at)] = (formula, ("error", errors[at]) if at in errors else value)
    return out


def load(desktop, path):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                        (prop("Hidden", True),))


def edited(desktop, original, sheet, op, row, column, value, recalculate):
    """LibreOffice's results after its own edit of the original, with a full recalculation
    after it when asked."""
    doc = load(desktop, original)
    try:
        table = doc.Sheets.getByIndex(int(sheet))
        if op == "set":
            table.getCellByPosition(int(column), int(row)).setValue(float(value))
        else:
            table.Rows.removeByIndex(int(row), 1)
        if recalculate:
            doc.calculateAll()
        return results(doc)
    finally:
        doc.close(True)


def recalculated_file(desktop, path):
    doc = load(desktop, path)
    try:
        doc.calculateAll()
        return results(doc)
    finally:
        doc.close(True)


def compare(desktop, job, totals):
    original, sheet, op, row, column, value, saved = job.split(",")
    edit = (original, sheet, op, row, column, value)
    want = edited(desktop, *edit, False)
    doc = load(desktop, saved)
    try:
        got = results(doc)
    finally:
        doc.close(True)
    totals["files"] += 1
    recalculated = None
    saved_recalculated = None
    for place in sorted(set(want) | set(got)):
        formula, result = want.get(place, ("", None))
        other_formula, other = got.get(place, ("", None))
        if any(v in (formula + other_formula).upper() for v in VOLATILE):
            totals["volatile"] += 1
            continue
        totals["cells"] += 1
        if result == other and formula == other_formula:
            continue
        # A result that LibreOffice calculates for the saved file is one whose stored result
        # was dropped; when it is what LibreOffice's own full recalculation after the edit
        # gives, the stored result was one LibreOffice does not calculate itself (a name or an
        # external file it cannot resolve), kept by its edit only because it saw no input of
        # it change.
        if recalculated is None:
            recalculated = edited(desktop, *edit, True)
        if recalculated.get(place) == (other_formula, other):
            totals["uncalculable"] += 1
            continue
        # LibreOffice 7.4 leaves some formula cells without a stored result uncalculated on load
        # (0, or an error from such a cell); its full recalculation of qelg's file must then
        # give its own result.
        if saved_recalculated is None:
            saved_recalculated = recalculated_file(desktop, saved)
        if saved_recalculated.get(place) in ((formula, result), recalculated.get(place)):
            totals["uncalculated"] += 1
            continue
        totals["differ"] += 1
        print(f"differs: {os.path.basename(original)} {op} sheet {place[0]} row {place[1] + 1} "
              f"column {place[2] + 1}: LibreOffice's edit {formula} = {result}, qelg's file "
              f"{other_formula} = {other}, LibreOffice's full recalculation {recalculated.get(place)}")


def main():
    profile, jobs_file = sys.argv[1], sys.argv[2]
    with open(jobs_file) as f:
        jobs = [line.strip() for line in f if line.strip()]
    pipe = f"qelg_stale_{os.getpid()}"
    soffice = subprocess.Popen(
        ["soffice", f"-env:UserInstallation=file://{os.path.abspath(profile)}", "--headless", "--invisible",
         "--norestore", "--nologo", f"--accept=pipe,name={pipe};urp;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    totals = {"files": 0, "cells": 0, "differ": 0, "volatile": 0, "uncalculable": 0, "uncalculated": 0}
    try:
        context = connect(pipe, soffice)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        for job in jobs:
            compare(desktop, job, totals)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with LibreOffice
        soffice.wait(timeout=60)
    finally:
        if soffice.poll() is None:
            soffice.kill()
            soffice.wait()
    print(f"{totals['files']} files, {totals['cells']} formula results compared, {totals['differ']} differ; "
          f"{totals['uncalculable']} whose stored result LibreOffice does not calculate itself equal its full "
          f"recalculation, {totals['uncalculated']} left uncalculated by LibreOffice's load equal its own result "
          f"after a full recalculation of qelg's file; "
          f"{totals['volatile']} volatile left out")
    sys.exit(1 if totals["differ"] or totals["files"] != len(jobs) else 0)


if __name__ == "__main__":
    main()
