#!/usr/bin/env python3
"""End-to-end test of the PDF and document viewers under Xvfb.

Mounts a small FAT image holding a two-page PDF and a Word 2007 file made by
LibreOffice, selects each in the file list and reads back, through the test
channel's [preview] section, the PDF's page count and the document's first
words.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program, fail, program_env, start_xvfb, wait_for_channel  # noqa: E402


def preview(state):
    return dict(l.split("=", 1) for l in state.get("preview", []) if "=" in l)


def main():
    binary, image_zst = sys.argv[1:3]
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-documents-")
    os.chmod(work, 0o700)
    image = os.path.join(work, "preview-documents.img")
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        program.send("dsk_file " + image)
        state = program.wait_for("the image in the tree", lambda s: any(
            l.startswith("  preview-documents.img") for l in s.get("tree", [])))
        caption = next(l.strip() for l in state["tree"] if l.startswith("  preview-documents.img"))

        select = "test_select Disk images/%s/letter.pdf" % caption
        program.send(select)
        state = program.wait_for("the PDF's pages", lambda s: preview(s).get("file") == "letter.pdf"
                                 and preview(s).get("viewer") == "pdf", resend=select)
        shown = preview(state)
        if shown.get("pages") != "2" or shown.get("page") != "1":
            fail("the PDF shows page %s of %s, not 1 of 2" % (shown.get("page"), shown.get("pages")))
        print("ok: letter.pdf shows page 1 of 2 at %s%%" % shown.get("zoom"))

        select = "test_select Disk images/%s/letter.docx" % caption
        program.send(select)
        state = program.wait_for("the document's text", lambda s: preview(s).get("file") == "letter.docx"
                                 and preview(s).get("viewer") == "document", resend=select)
        shown = preview(state)
        if not shown.get("first", "").startswith("Tarnwick reads lost documents"):
            fail("the document starts with %r" % shown.get("first"))
        print("ok: letter.docx starts with %r" % shown["first"])
    finally:
        first.terminate()
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
