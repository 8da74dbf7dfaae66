#!/usr/bin/env python3
"""End-to-end test of the mail viewer's attachment commands under Xvfb.

Mounts a small FAT image holding a message with two attachments, selects the
message in the file list, then, through the test channel, checks that the
save command follows the attachment selection and saves one attachment and
then all of them, comparing the saved bytes with the attachments' own.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import fail, preview, program_with_image  # noqa: E402

READINGS = bytes(range(256)) * 12
NOTES = b"Calibrated on Monday.\n"


def wait_for_file(path, size):
    deadline = time.monotonic() + 60
    while not (os.path.exists(path) and os.path.getsize(path) >= size):
        if time.monotonic() > deadline:
            fail("%s was not written" % path)
        time.sleep(0.1)
    with open(path, "rb") as f:
        return f.read()


def main():
    binary, image_zst = sys.argv[1:3]
    with program_with_image(binary, image_zst, "preview-mail.img") as (program, work, image, caption):
        with open(image, "rb") as f:
            image_bytes = f.read()
        saved = os.path.join(work, "saved")
        os.mkdir(saved)

        select = "test_select Disk images/%s/measurements.eml" % caption
        program.send(select)
        state = program.wait_for("the message", lambda s: preview(s).get("file") == "measurements.eml"
                                 and preview(s).get("viewer") == "mail", resend=select)
        shown = preview(state)
        if shown.get("mail_attachments") != "readings.bin|notes.txt":
            fail("the message shows the attachments %r" % shown.get("mail_attachments"))
        if shown.get("mail_save") != "0" or shown.get("mail_saveall") != "1":
            fail("without a selected attachment: save %s, save all %s" % (shown.get("mail_save"),
                                                                            shown.get("mail_saveall")))

        # Nothing selected: the save command does nothing.
        program.send("test_preview mail save " + os.path.join(saved, "none.bin"))
        program.send("test_preview mail select 0")
        program.wait_for("the save command enabled", lambda s: preview(s).get("mail_save") == "1")
        if os.path.exists(os.path.join(saved, "none.bin")):
            fail("a disabled save command wrote a file")

        one = os.path.join(saved, "one.bin")
        program.send("test_preview mail save " + one)
        if wait_for_file(one, len(READINGS)) != READINGS:
            fail("the saved attachment differs from the one in the message")
        print("ok: readings.bin saved byte for byte (%d bytes)" % len(READINGS))

        # Never over the image being read.
        program.send("test_preview mail save " + image)
        state = program.wait_for("the refusal", lambda s: preview(s).get("mail_message", "") != "")
        print("ok: refused: %s" % preview(state)["mail_message"])
        with open(image, "rb") as f:
            if f.read() != image_bytes:
                fail("saving over the source image changed it")
        print("ok: the source image was not written")

        everything = os.path.join(saved, "all")
        os.mkdir(everything)
        program.send("test_preview mail saveall " + everything)
        if wait_for_file(os.path.join(everything, "notes.txt"), len(NOTES)) != NOTES:
            fail("notes.txt differs")
        if wait_for_file(os.path.join(everything, "readings.bin"), len(READINGS)) != READINGS:
            fail("readings.bin differs")
        if sorted(os.listdir(everything)) != ["notes.txt", "readings.bin"]:
            fail("save all wrote %r" % sorted(os.listdir(everything)))
        print("ok: save all wrote both attachments")


if __name__ == "__main__":
    main()
