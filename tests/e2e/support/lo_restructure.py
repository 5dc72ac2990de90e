#!/usr/bin/python3
"""LibreOffice inserts or deletes rows and columns over UNO, as the peer that qelg's
restructure is compared with.

Usage: lo_restructure.py PROFILE-DIR JOB...
A JOB is IN.ods,SHEET,OP,INDEX,COUNT,OUT.ods with OP one of insert_rows, delete_rows,
insert_columns, delete_columns and SHEET and INDEX 0-based. OUT.ods is written only when
LibreOffice carried the change out; a refused one prints "refused: JOB" instead.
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
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                       (prop("Hidden", True),))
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
        for job in jobs:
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
