#!/usr/bin/env python3
"""kelp-invoke release_info, as a whole process, against a loopback release server.

Usage: release_info_test.py KELP_INVOKE SUPPORT_DIR
The compiled-in plist tool (kelp-plutil) reads a real binary property list from a bundle in a
temporary install directory; the manifest comes from tests/support/test_server.py.
"""

import json
import os
import plistlib
import socket
import subprocess
import sys
import tempfile
import unittest

KELP_INVOKE = SUPPORT_DIR = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, routes):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT_DIR, "test_server.py"), "--routes", json.dumps(routes)],
            stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


MANIFEST = {"version": "3.2.1", "notes": "Faster.\nSmaller.",
            "platforms": {"darwin-x86_64": {"signature": "sig", "url": "https://x/k.tar.gz"}}}


class ReleaseInfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server({
            "/latest.json": {"body": json.dumps(MANIFEST)},
            "/linux-only.json": {"body": json.dumps({"version": "3.2.1", "platforms": {"linux-x86_64": ["s", "u"]}})},
            "/gone.json": {"status": 404},
            "/down.json": {"status": 503, "reason": "Back Soon"},
            "/garbled.json": {"body": "{\"version\": 3}"},
        })

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.install_dir = os.path.join(self.tmp.name, "install")

    def tearDown(self):
        self.tmp.cleanup()

    def invoke(self, *args, manifest=None):
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env["KELP_STUDIO_INSTALLER_DIR"] = self.install_dir
        env["KELP_STUDIO_INSTALLER_MANIFEST"] = manifest or self.server.url("/latest.json")
        run = subprocess.run([KELP_INVOKE, *args], env=env, capture_output=True, timeout=60)
        return run.returncode, run.stdout.decode().splitlines(), run.stderr

    def install_bundle(self, version):
        contents = os.path.join(self.install_dir, "Kelp Studio.app", "Contents")
        os.makedirs(contents)
        with open(os.path.join(contents, "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleShortVersionString": version, "CFBundleName": "Kelp Studio"}, f,
                          fmt=plistlib.FMT_BINARY)

    def test_resolves_with_the_record(self):
        self.install_bundle("3.1.0")
        status, lines, stderr = self.invoke("release_info", '{"unrelated": [1, 2]}')
        self.assertEqual(status, 0)
        self.assertEqual(lines, ['{"resolve":{"version":"3.2.1","notes":"Faster.\\nSmaller.","installed":"3.1.0",'
                                 '"install_dir":"%s","platform":"darwin-x86_64","running":false,"install_dir_fallback":false,"platform_fallback":false}}' % self.install_dir])
        self.assertEqual(stderr, b"")

    def test_nothing_installed(self):
        status, lines, _ = self.invoke("release_info")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(lines[0])["resolve"]["installed"], None)

    def test_rejects_with_one_line(self):
        closed = "http://127.0.0.1:%d/latest.json" % free_port()
        cases = [
            ("/linux-only.json", "Version 3.2.1 has no build for this system (darwin-x86_64)."),
            ("/gone.json", "No release has been published yet."),
            ("/down.json", "HTTP status server error (503 Back Soon) for url (%s)" % self.server.url("/down.json")),
            ("/garbled.json", "invalid release manifest"),
            ("/redirect/11/latest.json", "cannot reach %s" % self.server.url("/redirect/11/latest.json")),
            (closed, "cannot reach %s" % closed),
        ]
        for where, text in cases:
            with self.subTest(where):
                url = where if where.startswith("http") else self.server.url(where)
                status, lines, _ = self.invoke("release_info", manifest=url)
                self.assertEqual(status, 1)
                self.assertEqual(lines, [json.dumps({"reject": text}, separators=(",", ":"))])

    def test_unknown_command_is_not_found(self):
        status, lines, _ = self.invoke("Release_info")
        self.assertEqual((status, lines), (1, ['{"reject":"Command Release_info not found"}']))


if __name__ == "__main__":
    KELP_INVOKE, SUPPORT_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
