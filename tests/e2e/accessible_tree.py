#!/usr/bin/python3
"""Prints what assistive technology reads of one running program's windows, through AT-SPI (the
accessibility bus of the session this runs in): one JSON object per accessible, in tree order,
with its depth, role, name, text, whether it is focusable and focused, and whether it is a polite
live region. Usage: accessible_tree.py PID

Debian's python3-gi and gir1.2-atspi-2.0 (at-spi2-core runs the bus); run with the system's
Python, which has them. Exits 1 when the program has no accessible application on the bus, 2
when an accessible went away while the tree was read (read it again).
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

CHANGED = 2  # the exit status when the tree changed while it was read (a screen was replaced)


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:  # not every accessible is text
        return ""


def walk(node, depth, out):
    states = node.get_state_set()
    attributes = node.get_attributes() or {}
    out.append({
        "depth": depth,
        "role": node.get_role_name(),
        "name": node.get_name(),
        "text": text_of(node),
        "focusable": states.contains(Atspi.StateType.FOCUSABLE),
        "focused": states.contains(Atspi.StateType.FOCUSED),
        "live": attributes.get("container-live") == "polite" and attributes.get("live") == "polite",
    })
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            out = []
            try:
                walk(app, 0, out)
            except GLib.Error as gone:
                print(f"the tree changed while it was read: {gone.message}", file=sys.stderr)
                return CHANGED
            for node in out:
                print(json.dumps(node))
            return 0
    print(f"no accessible application of process {pid} on the bus", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
