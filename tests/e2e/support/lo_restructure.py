#!/usr/bin/python3
"""LibreOffice inserts or deletes rows and columns over UNO, as the peer that qelg's
restructure is compared with.

Usage: lo_restructure.py PROFILE-DIR JOB...
A JOB is IN.ods,SHEET,OP,INDEX,COUNT,OUT.ods with OP one of insert_rows, delete_rows,
insert_columns, delete_columns and SHEET and INDEX 0-based. OUT.ods is written only when
LibreOffice carried the change out; a refused one prints "refused: JOB" instead.
A JOB resave,IN.ods,OUT.ods has LibreOffice read IN.ods and write what it read to OUT.ods.
A JOB edit,IN.ods,KIND,CELL makes one edit of the first sheet as a user does it, through the
commands of the window (KIND one of type, delete, cut, replace, replace_all, insert_rows,
delete_rows, insert_columns, delete_columns), and prints "edit KIND CELL done" or "... refused"
by whether the sheet's cells or size changed.
"""
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(pipe, soffice):
    resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
    deadline = time.monotonic() + 120
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            # LibreOffice takes its time to open the pipe on a loaded machine.
            if soffice.poll() is not None or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def run(desktop, job):
    source, sheet, op, index, count, out = job.split(",")
    doc = load(desktop, source)
    try:
        table = doc.Sheets.getByIndex(int(sheet))
        band = table.Rows if op.endswith("rows") else table.Columns
        before = doc.isModified()
        try:
            if op.startswith("insert"):
                band.insertByIndex(int(index), int(count))
            else:
                band.removeByIndex(int(index), int(count))
        except Exception as refusal:
            print(f"refused: {job}: {refusal}")
            return
        if doc.isModified() == before and not before:
            print(f"refused: {job}")
            return
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)), (prop("FilterName", "calc8"),))
    finally:
        doc.close(True)


def load(desktop, path):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                        (prop("Hidden", True),))


def resave(desktop, source, out):
    doc = load(desktop, source)
    try:
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)), (prop("FilterName", "calc8"),))
    finally:
        doc.close(True)


def edit(desktop, dispatcher, source, kind, cell):
    doc = load(desktop, source)
    try:
        sheet = doc.Sheets.getByIndex(0)
        controller = doc.CurrentController
        target = sheet.getCellRangeByName(cell)
        controller.select(target)
        text = target.getString()

        def state():
            cells = sheet.getCellRangeByPosition(0, 0, 9, 9).getDataArray()
            return cells, sheet.Rows.getByIndex(0).Height, sheet.Columns.getByIndex(0).Width, \
                sheet.getCellRangeByName("A1").getString()

        def command(name, *args):
            dispatcher.executeDispatch(controller.Frame, name, "", 0, tuple(prop(*a) for a in args))

        before = state()
        address = target.getCellAddress()
        try:
            if kind == "type":
                command(".uno:EnterString", ("StringName", "typed"))
            elif kind == "delete":
                command(".uno:ClearContents", ("Flags", "SVDNFT"))
            elif kind == "cut":
                command(".uno:Cut")
            elif kind in ("replace", "replace_all"):
                command(".uno:ExecuteSearch", ("SearchItem.SearchString", text), ("SearchItem.ReplaceString", "new"),
                        ("SearchItem.Command", 2 if kind == "replace" else 3))
            elif kind.endswith("rows"):
                getattr(sheet.Rows, "insertByIndex" if kind.startswith("insert") else "removeByIndex")(address.Row, 1)
            else:
                getattr(sheet.Columns, "insertByIndex" if kind.startswith("insert") else "removeByIndex")(
                    address.Column, 1)
        except Exception:
            pass  # a refusal over UNO comes as an exception
        after = state()
        print(f"edit {kind} {cell} {'refused' if after == before else 'done'}", flush=True)
    finally:
        doc.close(True)


def main():
    profile, jobs = sys.argv[1], sys.argv[2:]
    pipe = f"qelg_peer_{os.getpid()}"
    soffice = subprocess.Popen(
        ["soffice", f"-env:UserInstallation=file://{os.path.abspath(profile)}", "--headless", "--invisible",
         "--norestore", "--nologo", f"--accept=pipe,name={pipe};urp;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        context = connect(pipe, soffice)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        dispatcher = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", context)
        for job in jobs:
            if job.startswith("resave,"):
                resave(desktop, *job.split(",")[1:])
            elif job.startswith("edit,"):
                edit(desktop, dispatcher, *job.split(",")[1:])
            else:
                run(desktop, job)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with LibreOffice
        soffice.wait(timeout=60)
    finally:
        if soffice.poll() is None:
            soffice.kill()
            soffice.wait()


if __name__ == "__main__":
    main()
