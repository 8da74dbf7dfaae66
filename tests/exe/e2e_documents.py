#!/usr/bin/env python3
"""End-to-end test of the PDF and document viewers under Xvfb.

Mounts a small FAT image holding a two-page PDF and a Word 2007 file made by
LibreOffice, selects each in the file list and reads back, through the test
channel's [preview] section, the PDF's page count and the document's first
words.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import fail, preview, program_with_image  # noqa: E402


def main():
    binary, image_zst = sys.argv[1:3]
    with program_with_image(binary, image_zst, "preview-documents.img") as (program, work, image, caption):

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


if __name__ == "__main__":
    main()
