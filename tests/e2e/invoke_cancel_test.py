#!/usr/bin/env python3
"""kelp-invoke install stopped by a signal, as a whole process: during the download (a throttled
loopback server) and during the copy (the test build's copy tool made slow, one that ends on
SIGTERM and one that has to be killed). Each time the process ends within 3 s with the
cancelled text, the installed bundle byte for byte as it was, no staging folder, an empty
temporary folder and no copy tool left running. With the kill shim (Linux), also a stop whose
clean-up is slower than the process allows itself: the answer comes at once all the same, and
what is left the next run removes.

usage: invoke_cancel_test.py KELP_INVOKE MAKE_RELEASE SECRET_KEY [KILL_SHIM]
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

KELP_INVOKE = MAKE_RELEASE = SECRET_KEY = KILL_SHIM = None
END_OF_PROCESS_WAIT = 30.0  # seconds (src/app/install_runs.hpp)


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
        """kelp-invoke install into work/Applications, which holds 1.0.0; its lines are collected,
        each with the time it arrived."""
        return self.start_timed(work, **extra)[:5]

    def start_timed(self, work, **extra):
        apps, temp = os.path.join(work, "Applications"), os.path.join(work, "tmp")
        os.makedirs(temp)
        shutil.copytree(self.sources["1.0.0"], os.path.join(apps, h.BUNDLE), symlinks=True)
        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=apps, TMPDIR=temp, **extra)
        proc = subprocess.Popen([KELP_INVOKE, "install", json.dumps({"launch": False})], env=env,
                                stdout=subprocess.PIPE)
        lines, arrived = [], []

        def read():
            for line in proc.stdout:
                lines.append(json.loads(line))
                arrived.append(time.monotonic())
        reader = threading.Thread(target=read)
        reader.start()
        return proc, lines, reader, apps, temp, arrived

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

    @unittest.skipUnless(len(sys.argv) > 4, "needs the kill shim (Linux)")
    def test_stop_whose_clean_up_outlasts_the_wait(self):
        """SIGTERM during a copy whose tool ignores SIGTERM, every removal then taking 10 s: the
        reject line is written at once, the process ends once it has spent END_OF_PROCESS_WAIT
        on the clean-up, and the next run removes what is left (the staged copy, the unpacked
        tree), the installed bundle as it was."""
        work = tempfile.mkdtemp(dir=self.tmp.name)
        pid_file = os.path.join(work, "copy.pid")
        proc, lines, reader, apps, temp, arrived = self.start_timed(
            work, KELP_E2E_SLOW_COPY=pid_file, KELP_E2E_COPY_IGNORES_TERM="1", LD_PRELOAD=KILL_SHIM,
            KELP_SLOW_REMOVE_MS="10000", KELP_SLOW_REMOVE_AFTER=pid_file)
        try:
            h.wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), 60, "the copy")
            mark = h.run_mark(proc.pid)
            asked = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            status = proc.wait(timeout=END_OF_PROCESS_WAIT + 15)
            took = time.monotonic() - asked
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        reader.join()
        answered = arrived[-1] - asked
        self.assertEqual(lines[-1], {"reject": "installation cancelled"})
        self.assertLess(answered, 1.0)
        self.assertEqual(status, 128 + signal.SIGTERM)
        self.assertGreater(took, END_OF_PROCESS_WAIT - 1)
        self.assertLess(took, END_OF_PROCESS_WAIT + 5)
        left = [n for n in os.listdir(apps) if n != h.BUNDLE] + os.listdir(temp)
        self.assertTrue(left, "the slowed clean-up finished within the wait: nothing to test")
        # Marked with the dead run's mark, or the install folder's lock, which no run holds now.
        self.assertTrue(all(n.endswith(mark) or n == h.BUNDLE_LOCK for n in left), left)
        with open(pid_file) as f:
            self.assertEqual(h.running_in_group(int(f.read())), [])

        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=apps, TMPDIR=temp)
        again = subprocess.run([KELP_INVOKE, "release_info"], env=env, capture_output=True, timeout=60)
        self.assertEqual(again.returncode, 0, again.stdout)
        # The lock file, which no run holds, stays for the next install to take.
        self.assertEqual(sorted(set(os.listdir(apps)) - {h.BUNDLE_LOCK}), [h.BUNDLE])
        self.assertEqual(os.listdir(temp), [])
        self.assertEqual(h.snapshot(os.path.join(apps, h.BUNDLE)), self.old)
        print(f"\nSIGTERM, clean-up slowed: answered after {answered:.2f} s, ended after {took:.1f} s "
              f"leaving {left}; the next start removed them", file=sys.stderr)


if __name__ == "__main__":
    KELP_INVOKE, MAKE_RELEASE, SECRET_KEY = sys.argv[1:4]
    KILL_SHIM = sys.argv[4] if len(sys.argv) > 4 else None
    unittest.main(argv=sys.argv[:1], verbosity=2)
