#!/usr/bin/env python3
"""expect_failure.py STATUS TEXT -- COMMAND...: passes when COMMAND exits with STATUS and says
TEXT (on standard output or error), so a planted fault is shown caught for its own reason: a
check that failed for another one (a typo in it, a missing tool) does not count."""
import subprocess
import sys

status, text, dash, *command = sys.argv[1:]
assert dash == "--" and command, __doc__
done = subprocess.run(command, capture_output=True, text=True, errors="replace")
said = done.stdout + done.stderr
if done.returncode != int(status) or text not in said:
    print(f"{' '.join(command)}\nexit status {done.returncode} (wanted {status}), said:\n{said}"
          f"wanted it to say: {text}")
    sys.exit(1)
print(f"caught as it should be: {text}")
