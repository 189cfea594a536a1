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
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from sample_app import make_sample_app  # noqa: E402

KELP_INVOKE = MAKE_RELEASE = SECRET_KEY = None


def installed(launched=False, cancel_too_late=False, quit_for_update=False, left_over=None):
    """The answer of an install that succeeded."""
    return {"resolve": {"launched": launched, "cancel_too_late": cancel_too_late,
                        "quit_for_update": quit_for_update, "left_over": left_over}}


def counted_downloads(test, lines):
    """The download events after the first, which opens the stage with nothing counted."""
    downloads = [line["payload"] for line in lines if "event" in line and line["payload"]["stage"] == "download"]
    test.assertEqual(downloads[0], {"stage": "download", "done": 0, "total": 0})
    return downloads[1:]


class InvokeInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.server = h.ReleaseServer().__enter__()
        self.install_dir = os.path.join(self.tmp.name, "Applications")
        self.open_log = os.path.join(self.tmp.name, "open.log")

    def tearDown(self):
        if getattr(self, "unmount", None):
            subprocess.run(["umount", "-l", self.unmount], check=False)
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

    def env(self, tmpdir=None, **extra):
        return dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=self.server.manifest_url,
                    KELP_STUDIO_INSTALLER_DIR=self.install_dir, KELP_E2E_OPEN_LOG=self.open_log,
                    TMPDIR=tmpdir or self.tmp.name, **extra)

    def invoke(self, args, command="install", tmpdir=None, **extra):
        proc = subprocess.run([KELP_INVOKE, command, json.dumps(args)], env=self.env(tmpdir, **extra),
                              capture_output=True, timeout=120)
        lines = [json.loads(line) for line in proc.stdout.decode().splitlines()]
        # (The install stage's steps are counts within it, not stages.)
        stages = [line["payload"]["stage"] for line in lines if "event" in line and "step" not in line["payload"]]
        return proc.returncode, stages, lines[-1], lines

    def run_leftovers(self, tmpdir):
        """Folders of the installer's runs in the temporary folder."""
        return [n for n in os.listdir(tmpdir) if n.startswith("kelp-studio-install-")]

    def test_install_update_and_launch(self):
        source = self.publish("1.0.0")
        status, stages, final, lines = self.invoke({"launch": False})
        self.assertEqual((status, final), (0, installed()))
        self.assertEqual(stages[0], "manifest")
        self.assertEqual(stages[-3:], ["verify", "install", "done"])
        downloads = counted_downloads(self, lines)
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
        self.assertEqual((status, final), (0, installed(launched=True)))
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
                downloads = counted_downloads(self, lines)
                self.assertTrue(downloads)
                self.assertTrue(all(d["total"] == n for d in downloads))
                self.assertEqual([d["done"] for d in downloads], sorted(d["done"] for d in downloads))
                bundle = os.path.join(self.install_dir, h.BUNDLE)
                if reject is None:
                    self.assertEqual((status, final), (0, installed()))
                    self.assertEqual(downloads[-1]["done"], n)
                    self.assertEqual(h.snapshot(bundle), h.snapshot(source))
                else:
                    self.assertEqual((status, final), (1, {"reject": reject}))
                    self.assertEqual(stages[-1], "download")
                    self.assertFalse(os.path.exists(bundle))

    def test_failures_name_the_folder_and_leave_nothing_of_the_run(self):
        """Each failure through the whole run: its text, the install folder as it was, and no
        temporary folder of the run left behind."""
        self.publish("1.0.0")
        work = os.path.join(self.tmp.name, "cases")
        os.makedirs(work)
        a_file = os.path.join(work, "a-file")
        open(a_file, "w").close()
        long_tmp = os.path.join(work, "x" * 300)
        read_only = os.path.join(work, "read-only")
        os.makedirs(read_only)
        if os.geteuid() == 0:  # root writes anywhere a mode allows nothing: a read-only mount
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", read_only], check=True)
            self.unmount = read_only  # before the folder is removed (tearDown)
        else:
            os.chmod(read_only, 0o555)
        bundle_text = lambda apps: os.path.join(apps, h.BUNDLE)

        def fifo(apps):
            os.makedirs(apps)
            os.mkfifo(os.path.join(apps, h.BUNDLE))

        def plain_file(apps):
            os.makedirs(apps)
            with open(os.path.join(apps, h.BUNDLE), "w") as f:
                f.write("not a bundle")

        def dangling(apps):
            os.symlink(os.path.join(work, "nowhere"), apps)

        # The other installer's first install lands between our copy and our move.
        theirs = 'mkdir "$KELP_STUDIO_INSTALLER_DIR/%s" && echo theirs > "$KELP_STUDIO_INSTALLER_DIR/%s/mark"' % (h.BUNDLE, h.BUNDLE)
        os_error = {20: "Not a directory (os error 20)", 36: "File name too long (os error 36)",
                    17: "File exists (os error 17)", 30: "Read-only file system (os error 30)",
                    13: "Permission denied (os error 13)"}
        cases = [
            # name, prepare(apps), TMPDIR or None, extra environment, text(apps), last stage
            ("plain file at the bundle path", plain_file, None, {},
             lambda apps: bundle_text(apps) + " is not an app bundle: " + os_error[20], "install"),
            ("FIFO at the bundle path", fifo, None, {},
             lambda apps: bundle_text(apps) + " is not an app bundle: " + os_error[20], "install"),
            ("temporary folder is a file", None, a_file, {},
             lambda apps: "cannot use the temporary folder " + a_file + ": " + os_error[20], "install"),
            ("temporary folder name too long", None, long_tmp, {},
             lambda apps: "cannot use the temporary folder " + long_tmp + ": " + os_error[36], "install"),
            ("temporary folder read-only", None, read_only, {},
             lambda apps: "cannot use the temporary folder " + read_only + ": " +
             os_error[30 if os.geteuid() == 0 else 13], "install"),
            ("install folder is a dangling link", dangling, None, {},
             lambda apps: "cannot create the install folder " + apps + ": " + os_error[17], "download"),
            ("another first install lands meanwhile", None, None, {"KELP_E2E_AFTER_COPY": theirs},
             lambda apps: bundle_text(apps) + " appeared while installing; try again", "install"),
        ]
        for name, prepare, tmpdir, extra, text, last_stage in cases:
            with self.subTest(name):
                self.install_dir = os.path.join(work, "Apps-" + name.replace(" ", "-"))
                if prepare:
                    prepare(self.install_dir)
                before = h.snapshot(self.install_dir) if os.path.isdir(self.install_dir) else None
                status, stages, final, _ = self.invoke({"launch": False}, tmpdir=tmpdir, **extra)
                self.assertEqual((status, final), (1, {"reject": text(self.install_dir)}))
                self.assertEqual(stages[-1], last_stage)
                if extra:  # theirs, untouched
                    self.assertEqual(os.listdir(self.install_dir), [h.BUNDLE])
                    with open(os.path.join(self.install_dir, h.BUNDLE, "mark")) as f:
                        self.assertEqual(f.read(), "theirs\n")
                elif os.path.islink(self.install_dir):
                    self.assertFalse(os.path.exists(self.install_dir))
                else:
                    self.assertEqual(h.snapshot(self.install_dir), before or {})  # made empty by the run
                temp = tmpdir if tmpdir and os.path.isdir(tmpdir) else os.path.dirname(tmpdir or self.tmp.name + "/")
                self.assertEqual(self.run_leftovers(temp), [])

    def test_killed_during_the_copy_next_release_info_cleans_up(self):
        """The installer killed outright (SIGKILL) while its (slow) copy tool writes into the
        staging folder: the tool's guard ends the tool and all it started within a second; the
        next release_info removes the staging and temporary folders the dead run left (the lock
        file, which no run holds, stays for the next install to take), and the installed bundle
        stays as it was."""
        source = self.publish("1.0.0")
        self.assertEqual(self.invoke({"launch": False})[0], 0)
        bundle = os.path.join(self.install_dir, h.BUNDLE)
        before = h.snapshot(bundle)
        self.publish("1.1.0")

        pid_file = os.path.join(self.tmp.name, "copy-tool.pid")
        proc = subprocess.Popen([KELP_INVOKE, "install", json.dumps({"launch": False})],
                                env=self.env(KELP_E2E_SLOW_COPY=pid_file), stdout=subprocess.DEVNULL)
        try:
            h.wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), 60, "the copy to begin")
            staging = os.path.join(self.install_dir, ".%s.installing-%s" % (h.BUNDLE, h.run_mark(proc.pid)))
            with open(pid_file) as f:
                tool = int(f.read())
        finally:
            proc.kill()
            proc.wait()
        killed = time.monotonic()
        h.wait_for(lambda: h.running_in_group(tool) == [], 5, "the copy tool to end")
        gone_after = time.monotonic() - killed
        self.assertLess(gone_after, 1.0)
        self.assertTrue(os.path.exists(os.path.join(staging, "partial")))
        self.assertTrue(self.run_leftovers(self.tmp.name))

        started = time.monotonic()
        status, _, final, _ = self.invoke({}, command="release_info")
        took = time.monotonic() - started
        self.assertEqual(status, 0, final)
        self.assertEqual(final["resolve"]["installed"], "1.0.0")
        self.assertEqual(sorted(os.listdir(self.install_dir)), [h.BUNDLE_LOCK, h.BUNDLE])
        self.assertEqual(self.run_leftovers(self.tmp.name), [])
        self.assertEqual(h.snapshot(bundle), before)
        self.assertEqual(before, h.snapshot(source))
        print(f"\nSIGKILL during the copy: the copy tool's group gone {gone_after:.2f} s after; "
              f"release_info then cleaned up in {took:.2f} s", file=sys.stderr)

    def test_one_install_at_a_time_per_folder(self):
        """A second installer aimed at the folder another one is installing into is refused at
        once, before its download; the folder is free again once the first has been killed."""
        source = self.publish("1.0.0")
        pid_file = os.path.join(self.tmp.name, "copy-tool.pid")
        first = subprocess.Popen([KELP_INVOKE, "install", json.dumps({"launch": False})],
                                 env=self.env(KELP_E2E_SLOW_COPY=pid_file), stdout=subprocess.DEVNULL)
        try:
            h.wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), 60, "the copy to begin")
            requests = len(self.server.archive_requests)
            started = time.monotonic()
            status, stages, final, _ = self.invoke({"launch": False})
            took = time.monotonic() - started
        finally:
            first.kill()
            first.wait()
        self.assertEqual((status, final), (1, {"reject": "another installation of Kelp Studio is running in "
                                                         + self.install_dir + "; try again when it has finished"}))
        self.assertEqual(stages, ["manifest", "download"])
        self.assertEqual(len(self.server.archive_requests), requests, "the refused run downloaded")
        self.assertLess(took, 2.0)
        print(f"\nsecond installer refused after {took:.2f} s", file=sys.stderr)

        status, _, final, _ = self.invoke({"launch": False})
        self.assertEqual((status, final), (0, installed()))
        self.assertEqual(h.snapshot(os.path.join(self.install_dir, h.BUNDLE)), h.snapshot(source))
        self.assertEqual(os.listdir(self.install_dir), [h.BUNDLE])

    @unittest.skipUnless(os.geteuid() == 0, "needs root: it makes two users (useradd) and runs "
                                            "the installer as each of them (setpriv)")
    def test_two_users_share_the_install_folder(self):
        """Two users of one group-writable install folder (as two administrators share
        /Applications) update in turn. Each may move the other's bundle out of the bundle's place
        but not empty it: the run installs all the same, leaves that bundle (one at most), says
        whose it is and where, and removes what the other's run left of its own; a second update
        by the same user says so again and adds none."""
        users = shared_users()
        os.chmod(self.tmp.name, 0o755)
        apps = self.install_dir
        os.makedirs(apps)
        os.chown(apps, 0, users["group"])
        # The group's, as /Applications is the admin group's (both users' own group is this one,
        # so what they make is the group's too, without the set-group-ID bit that would mark the
        # bundle's folders).
        os.chmod(apps, 0o775)
        bundle = os.path.join(apps, h.BUNDLE)
        order = [("ana", "1.0.0"), ("ben", "1.1.0"), ("ana", "1.2.0"), ("ben", "1.3.0"),
                 ("ben", "1.4.0")]
        owner_of_bundle = None
        for user, version in order:
            with self.subTest(user=user, version=version):
                source = self.publish(version)
                uid = users[user]
                tmpdir = os.path.join(self.tmp.name, "tmp-" + user)
                os.makedirs(tmpdir, exist_ok=True)
                os.chown(tmpdir, uid, users["group"])
                proc = subprocess.run(
                    ["setpriv", f"--reuid={uid}", f"--regid={users['group']}", "--init-groups",
                     KELP_INVOKE, "install", json.dumps({"launch": False})],
                    env=self.env(tmpdir), capture_output=True, timeout=120)
                final = json.loads(proc.stdout.decode().splitlines()[-1])
                self.assertEqual(proc.returncode, 0, final)
                self.assertEqual(h.snapshot(bundle), h.snapshot(source))
                self.assertEqual(os.lstat(bundle).st_uid, uid)
                left = sorted(n for n in os.listdir(apps) if n != h.BUNDLE)
                self.assertLessEqual(len(left), 1, left)
                said = final["resolve"]["left_over"]
                if owner_of_bundle is None or not left:
                    self.assertEqual((left, said), ([], None))
                else:
                    # The other user's, whichever run moved it there; said each time.
                    path = os.path.join(apps, left[0])
                    other = "ana" if user == "ben" else "ben"
                    self.assertEqual(os.lstat(path).st_uid, users[other])
                    self.assertEqual(said, {"path": path, "owner": "kelp-" + other})
                owner_of_bundle = user
                print(f"\n{user} installed {version}: left {left}", file=sys.stderr)
        self.assertEqual(len([n for n in os.listdir(apps) if n != h.BUNDLE]), 1)

    def test_missing_launch_argument(self):
        self.publish("1.0.0")
        status, stages, final, _ = self.invoke({})
        self.assertEqual(status, 1)
        self.assertEqual(stages, [])
        self.assertEqual(final, {"reject": "invalid args `launch` for command `install`: "
                                           "command install missing required key launch"})


_USERS = {}


def shared_users():
    """Two users, kelp-ana and kelp-ben, in the group kelp-share (made once, removed at exit):
    their ids by short name, and the group's id under "group"."""
    if not _USERS:
        import atexit
        import grp
        import pwd
        made = []
        try:
            grp.getgrnam("kelp-share")
        except KeyError:
            subprocess.run(["groupadd", "kelp-share"], check=True)
            made.append(["groupdel", "kelp-share"])
        for name in ("ana", "ben"):
            try:
                pwd.getpwnam("kelp-" + name)
            except KeyError:
                subprocess.run(["useradd", "--no-create-home", "--gid", "kelp-share",
                                "--shell", "/usr/sbin/nologin", "kelp-" + name], check=True)
                made.insert(0, ["userdel", "kelp-" + name])
            _USERS[name] = pwd.getpwnam("kelp-" + name).pw_uid
        _USERS["group"] = grp.getgrnam("kelp-share").gr_gid
        atexit.register(lambda: [subprocess.run(c, check=False) for c in made])
    return _USERS


if __name__ == "__main__":
    KELP_INVOKE, MAKE_RELEASE, SECRET_KEY = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
