#!/usr/bin/env python3
"""An update killed at every step that moves or removes a path, as a force quit or a power cut
would: after each kill a complete bundle, the old or the new,
is at the bundle path (or, where the file system cannot exchange two paths and the kill fell
between the two renames, the old one lies aside, whole), and the next run installs the update and
leaves nothing behind, in the install folder or the temporary folder.

usage: kill_sweep_test.py KELP_INVOKE MAKE_RELEASE SECRET_KEY KILL_SHIM
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

KELP_INVOKE = MAKE_RELEASE = SECRET_KEY = KILL_SHIM = None


class KillSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.server, cls.sources = h.serve_update(cls.tmp.name, MAKE_RELEASE, SECRET_KEY)
        cls.old = h.snapshot(cls.sources["1.0.0"])
        cls.new = h.snapshot(cls.sources["2.0.0"])

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.tmp.cleanup()

    def fresh(self):
        """A new install folder holding the old version, and an empty temporary folder."""
        self.work = tempfile.mkdtemp(dir=self.tmp.name)
        self.apps = os.path.join(self.work, "Applications")
        self.temp = os.path.join(self.work, "tmp")
        os.makedirs(self.temp)
        shutil.copytree(self.sources["1.0.0"], os.path.join(self.apps, h.BUNDLE), symlinks=True)

    def clean(self):
        shutil.rmtree(self.work)

    def invoke(self, **extra):
        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=self.apps, TMPDIR=self.temp, **extra)
        proc = subprocess.run([KELP_INVOKE, "install", json.dumps({"launch": False})], env=env,
                              capture_output=True, timeout=120)
        return proc.returncode

    def steps(self, no_exchange):
        """How many rename and remove calls one whole update makes."""
        self.fresh()
        steps_file = os.path.join(self.work, "steps")
        extra = dict(LD_PRELOAD=KILL_SHIM, KELP_KILL_STEPS_FILE=steps_file)
        if no_exchange:
            extra["KELP_NO_EXCHANGE"] = "1"
        self.assertEqual(self.invoke(**extra), 0)
        with open(steps_file) as f:
            renames, removes = map(int, f.read().split())
        self.clean()
        return renames, removes

    def sweep(self, no_exchange):
        renames, removes = self.steps(no_exchange)
        points = [("rename", n, when) for n in range(1, renames + 1) for when in ("before", "after")]
        points += [("remove", n, "before") for n in range(1, removes + 1)]
        complete = aside = 0
        for kind, n, when in points:
            with self.subTest(kind=kind, n=n, when=when, no_exchange=no_exchange):
                self.fresh()
                extra = dict(LD_PRELOAD=KILL_SHIM, KELP_KILL_AT=f"{kind}:{n}:{when}")
                if no_exchange:
                    extra["KELP_NO_EXCHANGE"] = "1"
                self.assertEqual(self.invoke(**extra), -signal.SIGKILL)
                bundle = os.path.join(self.apps, h.BUNDLE)
                if os.path.lexists(bundle):
                    self.assertIn(h.snapshot(bundle), (self.old, self.new))
                    complete += 1
                else:
                    self.assertTrue(no_exchange, "an exchange never leaves the bundle path empty")
                    asides = [n for n in os.listdir(self.apps) if n.startswith(".Kelp Studio.app.previous-")]
                    self.assertEqual(len(asides), 1)
                    self.assertEqual(h.snapshot(os.path.join(self.apps, asides[0])), self.old)
                    aside += 1
                self.assertEqual(self.invoke(), 0)
                self.assertEqual(h.snapshot(bundle), self.new)
                self.assertEqual(os.listdir(self.apps), [h.BUNDLE])
                self.assertEqual(os.listdir(self.temp), [])
                self.clean()
        print(f"\n{'two renames' if no_exchange else 'exchange'}: {len(points)} kill points "
              f"({renames} rename, {removes} remove calls in a run), {complete} left a complete "
              f"bundle, {aside} left the old one aside", file=sys.stderr)

    def test_exchange(self):
        self.sweep(no_exchange=False)

    def test_two_renames_where_exchange_is_refused(self):
        self.sweep(no_exchange=True)


if __name__ == "__main__":
    KELP_INVOKE, MAKE_RELEASE, SECRET_KEY, KILL_SHIM = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
