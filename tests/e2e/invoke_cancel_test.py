#!/usr/bin/env python3
"""kelp-invoke install stopped by a signal, as a whole process: during the download (a throttled
loopback server) and during the copy (the test build's copy tool made slow, one that ends on
SIGTERM and one that has to be killed). Each time the process ends within 3 s with the
cancelled text, the installed bundle byte for byte as it was, no staging folder, an empty
temporary folder and no copy tool left running.

usage: invoke_cancel_test.py KELP_INVOKE MAKE_RELEASE SECRET_KEY
"""

import json
import os
import signal
import subprocess
import sys
import shutil
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

KELP_INVOKE = MAKE_RELEASE = SECRET_KEY = None


class InvokeCancel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # The update large enough that the throttled download lasts long enough to stop.
        cls.server, cls.sources = h.serve_update(cls.tmp.name, MAKE_RELEASE, SECRET_KEY,
                                                 update_payload_mib=1)
        cls.old = h.snapshot(cls.sources["1.0.0"])

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.tmp.cleanup()

    def start(self, work, **extra):
        """kelp-invoke install into work/Applications, which holds 1.0.0; its lines are collected."""
        apps, temp = os.path.join(work, "Applications"), os.path.join(work, "tmp")
        os.makedirs(temp)
        shutil.copytree(self.sources["1.0.0"], os.path.join(apps, h.BUNDLE), symlinks=True)
        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=apps, TMPDIR=temp, **extra)
        proc = subprocess.Popen([KELP_INVOKE, "install", json.dumps({"launch": False})], env=env,
                                stdout=subprocess.PIPE)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(json.loads(l) for l in proc.stdout))
        reader.start()
        return proc, lines, reader, apps, temp

    def stop(self, under_way, sig, **extra):
        work = tempfile.mkdtemp(dir=self.tmp.name)
        pid_file = os.path.join(work, "copy.pid")
        if "KELP_E2E_SLOW_COPY" in extra:
            extra["KELP_E2E_SLOW_COPY"] = pid_file
        proc, lines, reader, apps, temp = self.start(work, **extra)
        try:
            h.wait_for(lambda: under_way(lines, apps), 60, "the step to stop in")
            asked = time.monotonic()
            proc.send_signal(sig)
            status = proc.wait(timeout=10)
            took = time.monotonic() - asked
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        reader.join()
        self.assertLess(took, 3.0)
        self.assertEqual(status, 128 + sig)
        self.assertEqual(lines[-1], {"reject": "installation cancelled"})
        self.assertEqual(h.snapshot(os.path.join(apps, h.BUNDLE)), self.old)
        self.assertEqual(os.listdir(apps), [h.BUNDLE])
        self.assertEqual(os.listdir(temp), [])
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                tool = int(f.read())
            self.assertEqual(h.running_in_group(tool), [])  # the tool and what it started
        return took

    def test_signal_during_the_download(self):
        def downloading(lines, apps):
            return any(l.get("payload", {}).get("stage") == "download" for l in lines)
        self.server.chunk, self.server.chunk_pause = 1024, 0.05
        try:
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(signal=sig.name):
                    took = self.stop(downloading, sig)
                    print(f"\n{sig.name} during the download: exit after {took:.2f} s", file=sys.stderr)
        finally:
            self.server.chunk, self.server.chunk_pause = 0, 0.0

    def test_signal_during_the_copy(self):
        def copying(lines, apps):
            return any(os.path.exists(os.path.join(apps, n, "partial")) for n in os.listdir(apps))
        for name, extra in (("ends on SIGTERM", {}), ("ignores SIGTERM", {"KELP_E2E_COPY_IGNORES_TERM": "1"})):
            with self.subTest(copy_tool=name):
                took = self.stop(copying, signal.SIGTERM, KELP_E2E_SLOW_COPY="", **extra)
                print(f"\nSIGTERM during the copy (tool {name}): exit after {took:.2f} s", file=sys.stderr)


if __name__ == "__main__":
    KELP_INVOKE, MAKE_RELEASE, SECRET_KEY = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
