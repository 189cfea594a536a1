#!/usr/bin/env python3
"""The macOS syntax check must fail on the mistakes it exists to catch.

Each case plants one fault in a copy of the Cocoa backend and expects scripts/check-macos to
fail with that fault's own diagnostic, so a check that fails for some other reason (a broken
set-up) does not count as catching it. Usage: check_catches_faults.py REPO_ROOT
"""
import pathlib
import subprocess
import sys
import tempfile

CASES = [
    # (name, text in app.mm, replacement, diagnostic the check must print)
    ("misspelt WebKit selector",
     "addScriptMessageHandlerWithReply:message_handler_",
     "addScriptMessageHandlerWithReplies:message_handler_",
     "instance method '-addScriptMessageHandlerWithReplies:contentWorld:name:' not found"),
    ("misspelt AppKit selector",
     "[window_ performWindowDragWithEvent:press]",
     "[window_ performWindowDragWithEvnt:press]",
     "instance method '-performWindowDragWithEvnt:' not found"),
    ("wrong argument type",
     "[window_ setTitle:to_ns(window_config_.title)]",
     "[window_ setTitle:window_config_.title]",
     "no viable conversion from 'std::string'"),
    ("reply block called with the wrong arity",
     "reply(to_ns(answer), nil);",
     "reply(to_ns(answer));",
     "too few arguments to block call"),
]


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    source = (root / "src/shell/cocoa/app.mm").read_text()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, old, new, diagnostic in CASES:
            if source.count(old) != 1:
                failures.append(f"{name}: the planted text must occur once in app.mm: {old!r}")
                continue
            copy = pathlib.Path(tmp) / "app.mm"
            copy.write_text(source.replace(old, new))
            run = subprocess.run([str(root / "scripts/check-macos"), str(copy)],
                                 capture_output=True, text=True)
            output = run.stdout + run.stderr
            if run.returncode != 1:
                failures.append(f"{name}: check exited {run.returncode}, expected 1\n{output}")
            elif diagnostic not in output:
                failures.append(f"{name}: failed without {diagnostic!r}\n{output}")
            else:
                print(f"caught: {name}")
    for failure in failures:
        print("NOT CAUGHT:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
