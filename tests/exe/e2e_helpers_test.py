#!/usr/bin/env python3
"""The end-to-end helpers read only what the program wrote after the command
they wait for: a stand-in program answers "test_dump PATH" late (as the real
one does, from its event loop), and a restart in the same work folder must not
be answered by the first run's dump files."""
import os
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program  # noqa: E402

# Answers from a background job that outlives the command, a second later, atomically.
STAND_IN = r'''#!/bin/sh
case "$1" in
  "test_dump "*)
    path="${1#test_dump }"
    (sleep 1; printf '[tree]\ngeneration=%s\n' "$GENERATION" >"$path.part" && mv "$path.part" "$path") \
      </dev/null >/dev/null 2>&1 &
    ;;
esac
'''


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-e2e-helpers-") as work:
        binary = os.path.join(work, "stand-in")
        with open(binary, "w") as f:
            f.write(STAND_IN)
        os.chmod(binary, stat.S_IRWXU)
        for generation in ("1", "2", "3"):
            program = Program(binary, dict(os.environ, GENERATION=generation), work)
            for _ in range(2):
                seen = program.dump().get("tree")
                if seen != ["generation=" + generation]:
                    failures.append("run %s read %r" % (generation, seen))
    if failures:
        print("FAIL: a dump from before the command was read: " + "; ".join(failures), file=sys.stderr)
        return 1
    print("every dump came from its own command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
