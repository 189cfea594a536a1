#!/usr/bin/env python3
"""The harness's window search tells "no window" from "no search": against a display with no
installer window it answers none; against a display that is not there it raises, so that a wait
for the window to go cannot pass because the search failed."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


class InstallerWindows(unittest.TestCase):
    def test_none_on_an_empty_display(self):
        with h.Xvfb() as display:
            env = dict(os.environ, DISPLAY=display.display)
            self.assertEqual(h.installer_windows(env), [])
            self.assertEqual(h.installer_windows(env, os.getpid()), [])
            h.wait_no_window(env, timeout=1)

    def test_a_display_that_is_not_there_raises(self):
        env = dict(os.environ, DISPLAY=":1999")
        with self.assertRaisesRegex(RuntimeError, "xdo"):
            h.installer_windows(env)
        with self.assertRaises(RuntimeError):
            h.wait_no_window(env, timeout=1)


if __name__ == "__main__":
    unittest.main()
