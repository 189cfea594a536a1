#!/usr/bin/env python3
"""End-to-end test of the installer: the real program in a real window under Xvfb, against a
loopback release server. Real pointer clicks (xdotool) drive the main path; WebDriver drives a
test build that allows automation to read the screens and press the other buttons.

Run under dbus-run-session (CTest does). Every process it starts is ended before it returns.
"""

import argparse
import contextlib
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness as h  # noqa: E402
import sample_app  # noqa: E402
import webdriver as wd  # noqa: E402

VERSION = "1.0.0"
NOTES = "First public build.\nFaster indexing."
# Debian's Python, which has the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0).
SYSTEM_PYTHON = "/usr/bin/python3"
SIGNATURE_FAILURE = "Signature check failed: the download is not an official Kelp Studio build."
SIGNATURE_ADVICE = ("The download may have been damaged or changed on its way. Try again later; if it keeps "
                    "failing, copy the details to ask for help.")


class Run:
    def __init__(self, args, tmp, server, display):
        self.args = args
        self.tmp = tmp
        self.server = server
        self.install_dir = os.path.join(tmp, "Applications")
        self.open_log = os.path.join(tmp, "open.log")
        self.shots = args.artifacts or os.path.join(tmp, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.env = dict(os.environ,
                        DISPLAY=display,
                        KELP_STUDIO_INSTALLER_MANIFEST=server.manifest_url,
                        KELP_STUDIO_INSTALLER_DIR=self.install_dir,
                        KELP_E2E_OPEN_LOG=self.open_log,
                        NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)

        self.bundle = os.path.join(self.install_dir, h.BUNDLE)

    def shot(self, name):
        with contextlib.suppress(subprocess.CalledProcessError):
            h.screenshot(self.env, os.path.join(self.shots, name + ".png"))

    # The product-flavoured program, driven by real pointer clicks.
    @contextlib.contextmanager
    def installer(self, **extra_env):
        h.wait_no_window(self.env)
        env = dict(self.env, **extra_env)
        with h.process_group([self.args.installer], env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE) as proc:
            try:
                yield proc
            except h.WindowMissing as missing:
                raise h.WindowMissing(f"{missing}; {h.ended_with(proc)}") from None

    def wait_primary_button(self, window, timeout=30):
        h.wait_for(lambda: h.is_accent(h.pixel(self.env, window, *h.PRIMARY_BUTTON)), timeout,
                   "the primary button to be painted")

    def close_and_wait(self, proc, window, timeout=10):
        h.click(self.env, window, *h.CLOSE_BUTTON)
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the title-bar close did not end the process") from None
        out, err = proc.communicate()
        return status, out, err

    # The product-flavoured program with its toolkit and web view on an accessibility bus, in a
    # session bus of its own that ends with it (an accessibility bus left in the test's session
    # would be joined, and warned about, by every later program). Yields the process (the bus's
    # runner), a stand-in carrying the program's own process id, and the environment in which
    # that session's accessibility tree is read.
    @contextlib.contextmanager
    def installer_on_own_bus(self):
        h.wait_no_window(self.env)
        told = os.path.join(self.tmp, "own-bus")
        with contextlib.suppress(FileNotFoundError):
            os.remove(told)
        env = {k: v for k, v in self.env.items() if k != "NO_AT_BRIDGE"}
        script = 'printf "%s\\n%s\\n" "$$" "$DBUS_SESSION_BUS_ADDRESS" > "$0.part" && mv "$0.part" "$0"; exec "$@"'
        with h.process_group(["dbus-run-session", "--", "sh", "-c", script, told, self.args.installer], env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
            h.wait_for(lambda: os.path.exists(told) or proc.poll() is not None, 30, "the program's own session bus")
            with open(told) as f:
                pid, address = f.read().split("\n")[:2]
            program = types.SimpleNamespace(pid=int(pid), poll=proc.poll)
            try:
                yield proc, program, dict(env, DBUS_SESSION_BUS_ADDRESS=address)
            finally:
                # The accessibility bus names itself on the display's root window, where every
                # later program would look for it after it has gone.
                h.run_tool(["xprop", "-root", "-remove", "AT_SPI_BUS"], self.env, check=False)

    # The automation build, through WebKitWebDriver.
    @contextlib.contextmanager
    def webdriver(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with h.process_group(["WebKitWebDriver", f"--port={port}"], self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
            wd.wait_for_driver(port)
            h.wait_no_window(self.env)
            session = wd.Session(port, self.args.automation)
            try:
                yield session
            finally:
                session.close()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_no_new_webkit(before, timeout=10):
    h.wait_for(lambda: not (h.webkit_processes() - before), timeout,
               "WebKit's helper processes to end with the program")
    return True


def test_install_with_pointer_clicks(run, source_tree):
    """Fresh folder: ready screen, Install, done; the bundle is there; the close button ends it."""
    before = h.webkit_processes()
    with run.installer() as proc:
        window = h.find_window(run.env, proc)
        x, y, width, height = h.geometry(run.env, window)
        check((width, height) == (560, 400), f"window is {width}x{height}")
        check((x, y) == ((1280 - 560) // 2, (800 - 400) // 2), f"window not centred: at {x},{y}")
        hints = h.run_tool(["xprop", "-id", window, "WM_NORMAL_HINTS"], run.env)
        check("minimum size: 560 by 400" in hints and "maximum size: 560 by 400" in hints,
              f"window can be resized: {hints}")
        run.wait_primary_button(window)
        check(run.server.count("/latest.json") >= 1, "the ready screen came without a manifest request")
        run.shot("1-ready")
        h.click(run.env, window, *h.PRIMARY_BUTTON)
        # The launch box is checked: the opener is asked for the bundle after the "done" stage.
        h.wait_for(lambda: os.path.exists(run.open_log), 60, "the installed app to be opened")
        h.wait_settled(run.env, window)
        run.shot("2-done")
        status, out, err = run.close_and_wait(proc, window)
    check(status == 0, f"exit status {status} after the close button")
    check(out == b"" and err == b"", f"the program wrote output: {out!r} {err!r}")
    check(h.snapshot(run.bundle) == source_tree, "installed bundle differs from the published one")
    with open(run.open_log) as f:
        check(f.read().split("\n")[0] == run.bundle, "the opener was not given the bundle")
    wait_no_new_webkit(before)


def test_reinstall_progress_and_done(run, source_tree):
    """Second run: checking then ready with "Reinstall"; the progress bar moves; done screen.
    The page's request to resize the window is refused."""
    run.server.manifest_delay = 1.5
    run.server.throttle(chunk=32 * 1024, pause=0.03)
    try:
        with run.webdriver() as s:
            s.wait_text("#app", lambda t: "Checking the latest release\u2026" in t, timeout=20)
            check(s.text("#go") == "Reinstall" or s.wait_text("#go", lambda t: t == "Reinstall"),
                  "no Reinstall button")
            status = s.execute("return document.querySelector('.meta dd:last-of-type').textContent")
            check(status == f"Installed {VERSION}", f"status reads {status!r}")
            refused = s.execute_async(
                "const done = arguments[0]; const ipc = window.__KELP_IPC__;"
                "ipc.post({key: ipc.key, kind: 'window', label: 'main', op: 'set_size'})"
                ".then(done, (e) => done({rejected: String(e)}));")
            check(refused.get("ok") is False and "not allowed" in str(refused.get("error")),
                  f"resize request answered {refused!r}")
            size = s.execute("return [window.outerWidth, window.outerHeight]")
            check(size == [560, 400], f"window size changed to {size}")
            s.click("#launch")  # unchecked: the done screen offers Open and Close
            s.click("#go")
            widths = []
            end = time.monotonic() + 60
            while time.monotonic() < end:
                state = s.execute(
                    "const f = document.querySelector('#bar > div');"
                    "const st = document.getElementById('stage');"
                    "return [f ? f.style.width : null, st ? st.textContent : null,"
                    " document.querySelector('.ok') !== null]")
                if state[0] and state[0].endswith("%") and state[1] == "Downloading":
                    widths.append(float(state[0][:-1]))
                if state[2]:
                    break
                time.sleep(0.05)
            distinct = sorted(set(widths))
            check(len(distinct) >= 3 and distinct[0] < 100, f"progress bar did not move: {distinct}")
            check(widths == sorted(widths), f"progress went backwards: {widths}")
            s.wait_text("h1", lambda t: t == f"Kelp Studio {VERSION} is installed")
            check(s.text("#open") == "Open Kelp Studio", "no open button without launch")
            run.shot("3-done-webdriver")
    finally:
        run.server.manifest_delay = 0
        run.server.throttle()
    check(h.snapshot(run.bundle) == source_tree, "reinstalled bundle differs from the published one")


def test_broken_signature_then_try_again(run, source_tree):
    """A tampered archive: error screen, installed bundle untouched; Try again returns to ready."""
    good = run.server.archive
    tampered = bytearray(good)
    tampered[len(tampered) // 2] ^= 0xFF
    run.server.archive = bytes(tampered)
    try:
        with run.webdriver() as s:
            s.wait_text("#go", lambda t: t == "Reinstall", timeout=30)
            s.click("#go")
            error = s.wait_text(".error", lambda t: t != "", timeout=60)
            check(error == SIGNATURE_FAILURE, f"error screen reads {error!r}")
            check(s.text("h1") == "Something went wrong", "not the error screen")
            advice = s.text(".advice")
            check(advice == SIGNATURE_ADVICE, f"error screen advises {advice!r}")
            left = s.text("#left")
            check(left == f"Kelp Studio {VERSION} is unchanged.", f"error screen says it left {left!r}")
            run.shot("4-error")
            check(h.snapshot(run.bundle) == source_tree, "a refused download changed the installed bundle")
            run.server.archive = good
            s.click("#retry")
            s.wait_text("#go", lambda t: t == "Reinstall", timeout=30)
    finally:
        run.server.archive = good


def accessible_tree(env, program):
    """What assistive technology reads of the program now, through the AT-SPI bus of the session
    in `env`: a list of accessibles (role, name, text, focusable, focused, live) in tree order."""
    for _ in range(20):
        done = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "accessible_tree.py"), str(program.pid)],
                              env=env, capture_output=True, text=True, timeout=30)
        if done.returncode != 2:  # 2: a screen was replaced while it was read
            break
    if done.returncode != 0:
        raise AssertionError(f"the accessibility tree could not be read: {done.stderr.strip()}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def wait_tree(env, program, predicate, what, timeout=30):
    end = time.monotonic() + timeout
    tree = []
    while time.monotonic() < end:
        tree = accessible_tree(env, program)
        if predicate(tree):
            return tree
        time.sleep(0.2)
    raise AssertionError(f"{what}; the tree read: " + json.dumps(tree, indent=1))


def test_screen_reader_reads_what_the_screen_says(run, source_tree):
    """The real window's accessibility tree (AT-SPI): the window's buttons are focusable and named;
    the one live region says the ready screen's status, the progress screen's stage (with focus on
    Cancel) and the error's advice, what it left and its text."""
    good = run.server.archive
    tampered = bytearray(good)
    tampered[len(tampered) // 2] ^= 0xFF
    installed = os.path.isdir(run.bundle)  # (run alone, nothing has been installed yet)
    status, button = (f"Installed {VERSION}", "Reinstall") if installed else ("Not installed", "Install")
    left = f"Kelp Studio {VERSION} is unchanged." if installed else "Nothing was installed."
    # The live regions in tree order: the progress screen's own, then the page's, which every
    # screen change fills.
    live = lambda tree: [n["text"] for n in tree if n["live"]]  # noqa: E731
    announced = lambda tree: (live(tree) or [None])[-1]  # noqa: E731
    focused = lambda tree: [n["name"] for n in tree if n["focused"] and n["role"] == "push button"]  # noqa: E731
    try:
        with run.installer_on_own_bus() as (proc, program, env):
            window = h.find_window(run.env, program)
            run.wait_primary_button(window)
            tree = wait_tree(env, program, lambda t: announced(t) == f"Kelp Studio v{VERSION}. {status}.",
                             "the ready screen is not heard with its status")
            controls = [(n["role"], n["name"], n["focusable"]) for n in tree if n["name"] in ("Minimize", "Close")]
            check(controls[:2] == [("push button", "Minimize", True), ("push button", "Close", True)],
                  f"the window's buttons as read: {controls}")
            check(focused(tree) == [button], f"focus on {focused(tree)}")
            run.server.archive = bytes(tampered)
            run.server.throttle(chunk=16 * 1024, pause=0.1)
            h.click(run.env, window, *h.PRIMARY_BUTTON)
            tree = wait_tree(env, program, lambda t: announced(t) == f"Installing Kelp Studio v{VERSION}. Checking release."
                             and focused(t) == ["Cancel"], "the progress screen is not heard, or Cancel has no focus")
            check(live(tree)[0] in ("", "Downloading", "Verifying signature"), f"the stage is heard as {live(tree)}")
            run.server.throttle()
            error = f"Something went wrong. {SIGNATURE_ADVICE} {left} {SIGNATURE_FAILURE}"
            tree = wait_tree(env, program, lambda t: announced(t) == error and focused(t) == ["Try again"],
                             "the error is not heard with its advice, what it left and its text", timeout=60)
            run.shot("7-error-a11y")
            run.close_and_wait(proc, window)
    finally:
        run.server.archive = good
        run.server.throttle()
    check((h.snapshot(run.bundle) == source_tree) if installed else not os.path.exists(run.bundle),
          "a refused download changed the install folder")


def test_close_during_download(run, source_tree):
    """The close button ends the process with status 0 in the middle of a slow download."""
    before = h.webkit_processes()
    run.server.throttle(chunk=4 * 1024, pause=0.2)
    sent_before = run.server.archive_bytes_sent
    try:
        with run.installer() as proc:
            window = h.find_window(run.env, proc)
            run.wait_primary_button(window)
            h.click(run.env, window, *h.PRIMARY_BUTTON)
            h.wait_for(lambda: run.server.archive_bytes_sent - sent_before >= 8 * 1024, 30,
                       "the download to start")
            run.shot("5-downloading")
            # The pressed button's focus ring and shadow must go with the ready screen. (Left of
            # the Cancel that takes its place and its focus, whose own ring is in that colour.)
            stale = h.accent_pixels(run.env, window, 380, 330, 62, 70)
            check(stale == 0, f"{stale} pixels of the ready screen's button remain on the progress screen")
            started = time.monotonic()
            status, out, err = run.close_and_wait(proc, window, timeout=5)
            elapsed = time.monotonic() - started
    finally:
        run.server.throttle()
    check(status == 0, f"exit status {status} when closed mid-download")
    check(elapsed < 3, f"closing took {elapsed:.1f} s")
    check(out == b"" and err == b"", f"the program wrote output: {out!r} {err!r}")
    check(h.snapshot(run.bundle) == source_tree, "closing mid-download changed the installed bundle")
    wait_no_new_webkit(before)


def test_cancel_and_close_while_the_server_says_nothing(run, source_tree):
    """A release server that takes the connection and never answers: Cancel on the checking
    screen (a click, or Escape) shows the cancelled screen within 0.5 s, and Cancel on the
    install's first stage is answered within 0.5 s; closing the window
    (the title bar's button, Ctrl+W, Ctrl+Q) while the check or the install's manifest request
    waits ends the process within 1 s, with status 0."""
    before = h.snapshot(run.bundle)
    run.server.manifest_delay = 3600
    try:
        # Where the buttons are, read once from the page in the automation build.
        with run.webdriver() as s:
            s.wait_text("#cancel", lambda t: t == "Cancel", timeout=30)
            cancel = s.execute("const r = document.getElementById('cancel').getBoundingClientRect();"
                               "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]")
            started = time.monotonic()
            s.click("#cancel")
            s.wait_text("h1", lambda t: t == "Check cancelled", timeout=5)
            took = time.monotonic() - started
            print(f"  WebDriver click on Cancel: the cancelled screen after {took * 1000:.0f} ms", flush=True)
            check(took < 0.5, f"the cancelled screen came {took:.2f} s after the click")
            retry = s.execute("const r = document.getElementById('retry').getBoundingClientRect();"
                              "return [Math.round(r.x + r.width - 12), Math.round(r.y + r.height / 2)]")
            run.shot("6-check-cancelled")
            # Cancel on the install's first stage, its manifest request unanswered: the run answers
            # at once, and the page goes back to check the release afresh.
            run.server.manifest_delay = 0
            s.click("#retry")
            s.wait_text("#go", lambda t: t != "", timeout=30)
            run.server.manifest_delay = 3600
            asked = run.server.count("/latest.json")
            s.click("#go")
            h.wait_for(lambda: run.server.count("/latest.json") > asked, 30, "the install's manifest request")
            time.sleep(0.3)
            started = time.monotonic()
            s.click("#cancel")
            s.wait_text("#app", lambda t: "Checking the latest release\u2026" in t, timeout=5)
            took = time.monotonic() - started
            print(f"  WebDriver click on Cancel at the install's first stage: the run answered and the check "
                  f"began again after {took * 1000:.0f} ms", flush=True)
            check(took < 0.5, f"the install's Cancel was answered {took:.2f} s after the click")

        def checking(proc):
            window = h.find_window(run.env, proc)
            asked = run.server.count("/latest.json")
            h.wait_for(lambda: run.server.count("/latest.json") > asked, 30, "the release check's request")
            # The checking screen is painted: its Cancel's light letters stand on the dark page.
            h.wait_for(lambda: any(min(p) > 150 for p in h.region(run.env, window, cancel[0] - 25, cancel[1] - 6,
                                                                 50, 12, check=False)),
                       10, "the checking screen's Cancel")
            return window

        # A real pointer click and a real Escape on the product build: the cancelled screen's
        # Try again is painted within 0.5 s (the time includes the screen grabs that see it).
        for how in ("click", "Escape"):
            with run.installer() as proc:
                window = checking(proc)
                time.sleep(0.3)  # the screen has settled: what changes next is the Cancel's doing
                check(not h.is_accent(h.pixel(run.env, window, *retry)), "Try again shown before the Cancel")
                started = time.monotonic()
                if how == "click":
                    h.click(run.env, window, *cancel)
                else:
                    h.key(run.env, window, "Escape")
                h.wait_for(lambda: h.is_accent(h.pixel(run.env, window, *retry)), 5, "the cancelled screen")
                took = time.monotonic() - started
                print(f"  {how} on the checking screen: the cancelled screen after {took * 1000:.0f} ms",
                      flush=True)
                check(took < 0.5, f"the cancelled screen came {took:.2f} s after the {how}")
                status, out, err = run.close_and_wait(proc, window, timeout=5)
                check(status == 0, f"exit status {status}")

        # Closed while a request waits for a server that never answers.
        def close_by(how, proc, window):
            if how == "the close button":
                h.click(run.env, window, *h.CLOSE_BUTTON)
            else:
                h.key(run.env, window, how)

        cases = [(how, stage) for stage in ("the release check", "the install's manifest request")
                 for how in ("the close button", "ctrl+w", "ctrl+q")]
        for how, stage in cases:
            run.server.manifest_delay = 0 if stage != "the release check" else 3600
            with run.installer() as proc:
                if stage == "the release check":
                    window = checking(proc)
                else:
                    window = h.find_window(run.env, proc)
                    run.wait_primary_button(window)
                    run.server.manifest_delay = 3600
                    asked = run.server.count("/latest.json")
                    h.click(run.env, window, *h.PRIMARY_BUTTON)
                    h.wait_for(lambda: run.server.count("/latest.json") > asked, 30, "the install's request")
                time.sleep(0.3)  # the request is under way
                if how != "the close button":
                    h.key_focus(run.env, window)  # before the clock starts
                started = time.monotonic()
                close_by(how, proc, window)
                try:
                    status = proc.wait(1.5)
                except subprocess.TimeoutExpired:
                    print(f"  the process still runs 1.5 s after {how} during {stage}; its threads:\n"
                          f"{h.threads(proc.pid)}", flush=True)
                    raise AssertionError(f"{how} did not end the process during {stage}") from None
                took = time.monotonic() - started
                _, err = proc.communicate()
            print(f"  {how} during {stage}: the process ended after {took * 1000:.0f} ms", flush=True)
            check(status == 0, f"exit status {status} after {how}")
            check(took < 1.0, f"the process ended {took:.2f} s after {how} during {stage}")
    finally:
        run.server.manifest_delay = 0
    check(h.snapshot(run.bundle) == before, "the installed bundle changed")


def test_page_policy_and_bridge_refusals(run, source_tree):
    """The page runs under its policy and cannot leave the app origin; the bridge refuses
    requests without the key and names it does not know; zoom shortcuts do nothing."""
    with run.webdriver() as s:
        s.wait_text("#go", lambda t: t in ("Install", "Reinstall"), timeout=30)
        headers = s.execute_async(
            "const done = arguments[0];"
            "Promise.all(['/index.html', document.querySelector('script').src].map((u) =>"
            " fetch(u).then((r) => [r.headers.get('content-type'), r.headers.get('content-security-policy')])))"
            ".then(done, (e) => done(String(e)));")
        html, script = headers
        check(html[0].startswith("text/html"), f"index.html served as {html[0]}")
        check(html[1] is not None and "script-src 'self' 'sha256-" in html[1], f"index.html policy {html[1]!r}")
        check(script == ["text/javascript", None], f"page script served with {script}")
        blocked = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(() => done('fetched'), () => done('blocked'));", run.server.manifest_url)
        check(blocked == "blocked", "the page reached the release server itself")
        check(s.execute("return window.open('about:blank') === null"), "the page opened a window")
        s.execute("location.href = arguments[0]", run.server.manifest_url)
        # Nothing may happen: give a navigation that was wrongly let through a second to happen.
        time.sleep(1)
        check(s.execute("return location.href") == "kelp://localhost/index.html", "the page navigated away")
        check(s.execute("const ipc = window.__KELP_IPC__; window.__KELP_IPC__ = null;"
                        "return Object.isFrozen(ipc) && window.__KELP_IPC__ === ipc"), "the bridge object can be replaced")
        replies = s.execute_async(
            "const done = arguments[0]; const ipc = window.__KELP_IPC__;"
            "Promise.all([ipc.post({key: '0'.repeat(64), kind: 'invoke', cmd: 'release_info', args: {}}),"
            " ipc.post({kind: 'window', label: 'main', op: 'close'}),"
            " ipc.post({key: ipc.key, kind: 'invoke', cmd: 'Install', args: {launch: false}})]).then(done);")
        check(replies == [{"ok": False, "error": "request refused: invalid key"},
                          {"ok": False, "error": "request refused: invalid key"},
                          {"ok": False, "error": "Command Install not found"}], f"bridge answered {replies}")
        ids = h.run_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{h.TITLE}$"], run.env).split()
        window = ids[0]
        h.click(run.env, window, 300, 80)  # the hero text: focus without side effects
        width = s.execute("return window.innerWidth")
        for keys in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0"):
            h.run_tool(["xdotool", "key", "--clearmodifiers", keys], run.env)
        # Nothing may happen: give a zoom that was wrongly let through half a second to apply.
        time.sleep(0.5)
        check(s.execute("return window.innerWidth") == width == 560, "a zoom shortcut changed the page scale")


def test_closed_descriptors_thread_name_and_drag(run, source_tree):
    """Started with descriptors 0-2 closed it runs normally, with /dev/null in their place; the
    main thread is named "main"; pressing and moving on the title bar moves the window, and on
    a window button it does not."""

    def close_standard_descriptors():
        for fd in (0, 1, 2):
            os.close(fd)

    h.wait_no_window(run.env)
    proc = subprocess.Popen([run.args.installer], env=run.env, start_new_session=True,
                            preexec_fn=close_standard_descriptors)
    try:
        try:
            window = h.find_window(run.env, proc)
        except AssertionError:
            raise h.WindowMissing(f"no window; the program's exit status is {proc.poll()}") from None
        for fd in (0, 1, 2):
            target = os.readlink(f"/proc/{proc.pid}/fd/{fd}")
            check(target == "/dev/null", f"descriptor {fd} is {target}")
        with open(f"/proc/{proc.pid}/comm") as f:
            check(f.read().strip() == "main", "the main thread is not named main")
        run.wait_primary_button(window)

        def drag(rx, ry, dx, dy, moves):
            x, y, _, _ = h.geometry(run.env, window)
            h.run_tool(["xdotool", "mousemove", "--sync", str(x + rx), str(y + ry), "mousedown", "1"], run.env)
            # The press must reach the program, which starts the move, before the pointer moves;
            # nothing on the screen shows that it has, so this pause stays.
            time.sleep(0.3)
            for step in range(1, 6):
                h.run_tool(["xdotool", "mousemove", "--sync", str(x + rx + dx * step // 5),
                            str(y + ry + dy * step // 5)], run.env)
                time.sleep(0.05)  # motion paced like a hand's, each step its own event
            h.run_tool(["xdotool", "mouseup", "1"], run.env)
            if moves:
                try:
                    h.wait_for(lambda: h.geometry(run.env, window)[:2] == (x + dx, y + dy), 10,
                               "the window to follow the drag")
                except AssertionError:
                    pass  # the caller's check says where it went
            else:
                # Nothing may happen: give a move that was wrongly started time to happen.
                time.sleep(0.3)
            return h.geometry(run.env, window)[:2]

        start = h.geometry(run.env, window)[:2]
        moved = drag(200, 17, 60, 40, moves=True)
        check(moved == (start[0] + 60, start[1] + 40), f"title-bar drag moved the window {start} -> {moved}")
        # The minimise button is no drag region: pressing there never moves the window.
        after_button = drag(505, 17, 60, 40, moves=False)
        check(after_button == moved, f"a press on a window button moved the window to {after_button}")
        h.click(run.env, window, *h.CLOSE_BUTTON)
        check(proc.wait(10) == 0, "non-zero exit status")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 9)
            proc.wait()


def test_minimise_under_a_window_manager(run, source_tree):
    """With a window manager running, the title bar's minimise button iconifies the window;
    brought back, its close button still ends the program with status 0."""
    h.wait_no_window(run.env)
    with h.process_group(["openbox", "--sm-disable"], run.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL):
        h.wait_for(lambda: h.wm_running(run.env), 15, "the window manager to start")
        with run.installer() as proc:
            window = h.find_window(run.env, proc)
            run.wait_primary_button(window)
            h.click(run.env, window, 505, 17)

            def iconic():
                return "Iconic" in h.run_tool(["xprop", "-id", window, "WM_STATE"], run.env, check=False)

            h.wait_for(iconic, 10, "the window to be minimised")
            h.run_tool(["xdotool", "windowactivate", "--sync", window], run.env)
            h.wait_for(lambda: not iconic(), 10, "the window to come back")
            run.wait_primary_button(window)
            status, _, _ = run.close_and_wait(proc, window)
    check(status == 0, f"exit status {status}")


def test_no_display_is_fatal(run, source_tree):
    """Without a display the shell cannot be built: the message goes to standard error and the
    process aborts."""
    env = {k: v for k, v in run.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # noqa: E731  the abort is expected
    done = subprocess.run([run.args.installer], env=env, capture_output=True, timeout=30, preexec_fn=no_core)
    check(done.returncode == -6, f"exit status {done.returncode}, not an abort")
    check(done.stderr == b"error while running installer: cannot open the display\n",
          f"standard error: {done.stderr!r}")
    check(done.stdout == b"", f"standard output: {done.stdout!r}")


def test_close_during_copy(run, source_tree):
    """Closed while the copy tool runs (the test build's, made slow; one that ends on SIGTERM and
    one that has to be killed), or sent SIGINT as a terminal's Ctrl-C: the process ends within 3 s
    with status 0, having ended the copy tool and removed its staging and temporary folders; the
    installed bundle is as it was."""
    pid_file = os.path.join(run.tmp, "copy.pid")
    cases = (("the close button", "ends on SIGTERM", {}),
             ("the close button", "ignores SIGTERM", {"KELP_E2E_COPY_IGNORES_TERM": "1"}),
             ("SIGINT", "ends on SIGTERM", {}),
             ("SIGTERM", "ignores SIGTERM", {"KELP_E2E_COPY_IGNORES_TERM": "1"}))
    for how, tool_kind, extra in cases:
        with contextlib.suppress(FileNotFoundError):
            os.remove(pid_file)
        with run.installer(KELP_E2E_SLOW_COPY=pid_file, **extra) as proc:
            window = h.find_window(run.env, proc)
            mark = h.run_mark(proc.pid)
            run.wait_primary_button(window)
            h.click(run.env, window, *h.PRIMARY_BUTTON)
            h.wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0, 60,
                       "the copy to start")
            started = time.monotonic()
            if how in ("SIGINT", "SIGTERM"):
                proc.send_signal(signal.SIGINT if how == "SIGINT" else signal.SIGTERM)
                # The window goes at once, while the process still stops its copy and cleans up.
                h.wait_for(lambda: not h.installer_windows(run.env, proc.pid), 5, "the window to go")
                hidden = time.monotonic() - started
                cleaning = proc.poll() is None
                print(f"  {how}: the window went after {hidden:.2f} s, the process "
                      f"{'still cleaning up' if cleaning else 'already ended'}", flush=True)
                check(hidden < 0.5, f"the window stayed {hidden:.2f} s")
                if tool_kind == "ignores SIGTERM":
                    check(cleaning, "the process ended before its copy tool could have")
                status = proc.wait(10)
                out, err = proc.communicate()
            else:
                status, out, err = run.close_and_wait(proc, window, timeout=10)
            elapsed = time.monotonic() - started
            temp = os.path.join(tempfile.gettempdir(), f"kelp-studio-install-{mark}")
        print(f"  ended by {how} during the copy (tool {tool_kind}): the process ended after {elapsed:.2f} s",
              flush=True)
        check(status == 0, f"exit status {status} when closed mid-copy")
        check(elapsed < 3, f"closing took {elapsed:.1f} s")
        check(out == b"" and err == b"", f"the program wrote output: {out!r} {err!r}")
        with open(pid_file) as f:
            check(h.running_in_group(int(f.read())) == [], "the copy tool outlived the installer")
        check(os.listdir(run.install_dir) == [h.BUNDLE], f"left in the folder: {os.listdir(run.install_dir)}")
        check(not os.path.exists(temp), "the temporary folder stayed")
        check(h.snapshot(run.bundle) == source_tree, "closing mid-copy changed the installed bundle")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--automation", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--make-release", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("--only", help="run the cases whose names contain this text")
    args = parser.parse_args()

    tests = [test_install_with_pointer_clicks, test_reinstall_progress_and_done,
             test_broken_signature_then_try_again, test_screen_reader_reads_what_the_screen_says,
             test_close_during_download, test_close_during_copy,
             test_cancel_and_close_while_the_server_says_nothing,
             test_page_policy_and_bridge_refusals, test_closed_descriptors_thread_name_and_drag,
             test_minimise_under_a_window_manager, test_no_display_is_fatal]
    if args.only:
        tests = [t for t in tests if args.only in t.__name__]
    passed = failed = 0
    tmp = tempfile.mkdtemp(prefix="kelp-e2e-")
    try:
        with h.ReleaseServer() as server, h.Xvfb() as display:
            src = os.path.join(tmp, "src")
            os.makedirs(src)
            # Enough bytes that a throttled download takes many pieces.
            app = sample_app.make_sample_app(src, VERSION, payload_mib=1)
            source_tree = h.snapshot(app)
            h.publish(args.make_release, app, VERSION, NOTES, server.base_url, args.secret_key,
                      os.path.join(tmp, "release"))
            server.load(os.path.join(tmp, "release"))
            run = Run(args, tmp, server, display.display)
            for test in tests:
                started = time.monotonic()
                try:
                    test(run, source_tree)
                    passed += 1
                    print(f"ok {test.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
                except Exception:  # report it and go on to the next case
                    failed += 1
                    print(f"FAILED {test.__name__}", flush=True)
                    traceback.print_exc()
                    run.shot(f"failed-{test.__name__}")
            if failed or args.artifacts:
                print(f"screenshots in {run.shots}")
    finally:
        if failed == 0:  # screenshots asked for with --artifacts live outside tmp
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
