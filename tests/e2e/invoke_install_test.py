#!/usr/bin/env python3
"""kelp-invoke install, as a whole process, with a build whose compiled-in key is the test key:
make-release signs with minisign, a loopback server publishes, the Linux copy and quarantine
stand-ins place the bundle in a temporary install folder.

usage: invoke_install_test.py KELP_INVOKE MAKE_RELEASE SECRET_KEY
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from sample_app import make_sample_app  # noqa: E402

KELP_INVOKE = MAKE_RELEASE = SECRET_KEY = None


class InvokeInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.server = h.ReleaseServer().__enter__()
        self.install_dir = os.path.join(self.tmp.name, "Applications")
        self.open_log = os.path.join(self.tmp.name, "open.log")

    def tearDown(self):
        self.server.__exit__(None, None, None)
        self.tmp.cleanup()

    def publish(self, version):
        app_dir = os.path.join(self.tmp.name, "app-" + version)
        os.makedirs(app_dir)
        make_sample_app(app_dir, version)
        out = h.publish(MAKE_RELEASE, os.path.join(app_dir, h.BUNDLE), version, "Notes " + version,
                        self.server.base_url, SECRET_KEY, os.path.join(self.tmp.name, "rel-" + version))
        self.server.load(out)
        return os.path.join(app_dir, h.BUNDLE)

    def invoke(self, args):
        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=self.install_dir, KELP_E2E_OPEN_LOG=self.open_log,
                   TMPDIR=self.tmp.name)
        proc = subprocess.run([KELP_INVOKE, "install", json.dumps(args)], env=env,
                              capture_output=True, timeout=120)
        lines = [json.loads(line) for line in proc.stdout.decode().splitlines()]
        stages = [line["payload"]["stage"] for line in lines if "event" in line]
        return proc.returncode, stages, lines[-1], lines

    def test_install_update_and_launch(self):
        source = self.publish("1.0.0")
        status, stages, final, lines = self.invoke({"launch": False})
        self.assertEqual((status, final), (0, {"resolve": None}))
        self.assertEqual(stages[0], "manifest")
        self.assertEqual(stages[-3:], ["verify", "install", "done"])
        downloads = [line["payload"] for line in lines if "event" in line and line["payload"]["stage"] == "download"]
        self.assertTrue(downloads)
        self.assertEqual(downloads[-1]["done"], len(self.server.archive))
        self.assertTrue(all(d["total"] == len(self.server.archive) for d in downloads))
        bundle = os.path.join(self.install_dir, h.BUNDLE)
        self.assertEqual(h.snapshot(bundle), h.snapshot(source))
        self.assertFalse(os.path.exists(self.open_log), "launch false must not open the app")
        self.assertEqual(sorted(os.listdir(self.install_dir)), [h.BUNDLE], "staging left behind")

        # An update replaces the bundle and, with launch, hands its path to the opener.
        source = self.publish("1.1.0")
        status, stages, final, _ = self.invoke({"launch": True})
        self.assertEqual((status, final), (0, {"resolve": None}))
        self.assertEqual(h.snapshot(bundle), h.snapshot(source))
        with open(self.open_log) as f:
            self.assertEqual(f.read(), bundle + "\n\n")

    def test_altered_archive_is_refused_and_installed_bundle_kept(self):
        source = self.publish("1.0.0")
        self.assertEqual(self.invoke({"launch": False})[0], 0)
        bundle = os.path.join(self.install_dir, h.BUNDLE)
        before = h.snapshot(bundle)

        self.publish("2.0.0")
        self.server.archive = self.server.archive[:-9] + bytes([self.server.archive[-9] ^ 1]) + self.server.archive[-8:]
        status, stages, final, _ = self.invoke({"launch": False})
        self.assertEqual(status, 1)
        self.assertEqual(final, {"reject": "Signature check failed: the download is not an official Kelp Studio build."})
        self.assertEqual(stages[-1], "verify")
        self.assertNotIn("install", stages)
        self.assertEqual(h.snapshot(bundle), before)
        self.assertEqual(before, h.snapshot(source))

    def test_dropped_download_resumes_only_with_the_same_file(self):
        source = self.publish("1.0.0")
        archive = self.server.archive
        n = len(archive)
        changed = archive[:-9] + bytes([archive[-9] ^ 1]) + archive[-8:]
        etag = '"%s"' % hashlib.sha256(archive).hexdigest()[:16]
        interrupted = "download interrupted: request or response body error: transfer closed with %d bytes remaining to read"
        cases = [
            # name, ranges, drops, replacement, reject text or None, (Range, If-Range) per request
            ("two drops", True, [n // 3, 2 * n // 3], None, None,
             [("", ""), ("bytes=%d-" % (n // 3), etag), ("bytes=%d-" % (2 * n // 3), etag)]),
            ("no ranges", False, [n // 2], None, interrupted % (n - n // 2), [("", "")]),
            ("file changed", True, [n // 2], changed, interrupted % (n - n // 2),
             [("", ""), ("bytes=%d-" % (n // 2), etag)]),
        ]
        for name, ranges, drops, replacement, reject, requests in cases:
            with self.subTest(name):
                self.install_dir = os.path.join(self.tmp.name, "Applications-" + name.replace(" ", "-"))
                self.server.archive_requests = []
                self.server.ranges, self.server.drops, self.server.replacement = ranges, drops, replacement
                status, stages, final, lines = self.invoke({"launch": False})
                self.assertEqual(self.server.archive_requests, requests)
                downloads = [line["payload"] for line in lines
                             if "event" in line and line["payload"]["stage"] == "download"]
                self.assertTrue(downloads)
                self.assertTrue(all(d["total"] == n for d in downloads))
                self.assertEqual([d["done"] for d in downloads], sorted(d["done"] for d in downloads))
                bundle = os.path.join(self.install_dir, h.BUNDLE)
                if reject is None:
                    self.assertEqual((status, final), (0, {"resolve": None}))
                    self.assertEqual(downloads[-1]["done"], n)
                    self.assertEqual(h.snapshot(bundle), h.snapshot(source))
                else:
                    self.assertEqual((status, final), (1, {"reject": reject}))
                    self.assertEqual(stages[-1], "download")
                    self.assertFalse(os.path.exists(bundle))

    def test_missing_launch_argument(self):
        self.publish("1.0.0")
        status, stages, final, _ = self.invoke({})
        self.assertEqual(status, 1)
        self.assertEqual(stages, [])
        self.assertEqual(final, {"reject": "invalid args `launch` for command `install`: "
                                           "command install missing required key launch"})


if __name__ == "__main__":
    KELP_INVOKE, MAKE_RELEASE, SECRET_KEY = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
