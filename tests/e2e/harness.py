"""Pieces shared by the end-to-end test, the demo and the benchmarks: a loopback release
server, an Xvfb display, window helpers on xdotool, bundle snapshots and publishing."""

import contextlib
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import threading
import time

from sample_app import make_sample_app

TITLE = "Kelp Studio Installer"
BUNDLE = "Kelp Studio.app"
BUNDLE_LOCK = "." + BUNDLE + ".lock"  # held by the run that installs into the folder


class ReleaseServer:
    """Serves /kelp-studio/latest.json and the archive on 127.0.0.1, with knobs for tests:
    a delay before the manifest, a throttled archive and a replaceable archive body, byte
    ranges, connections dropped at chosen offsets and a file that changes between requests."""

    def __init__(self, host="127.0.0.1"):
        self.manifest = b"{}"
        self.archive = b""
        self.archive_name = "archive.tar.gz"
        self.manifest_delay = 0.0
        self.chunk = 0          # bytes per write when throttled; 0 = full speed
        self.chunk_pause = 0.0  # seconds between throttled writes
        self.ranges = False     # Accept-Ranges, an ETag, and 206 for "Range: bytes=N-"
        self.drops = []         # the n-th archive response ends the connection at this offset
        self.replacement = None  # the archive served from the second archive request on
        self.drop_with_reset = False  # a drop resets the connection (unsent bytes are lost)
        self.requests = []
        self.archive_requests = []  # (Range, If-Range) of each archive request, "" for none
        self.archive_bytes_sent = 0
        self._lock = threading.Lock()
        self._etags = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with owner._lock:
                    owner.requests.append(self.path)
                if self.path == "/kelp-studio/latest.json":
                    time.sleep(owner.manifest_delay)
                    self._send(owner.manifest, "application/json")
                elif self.path == "/kelp-studio/" + owner.archive_name:
                    self._send_archive()
                else:
                    self._send(b"not found", "text/plain", status=404)

            def _send_archive(self):
                with owner._lock:
                    attempt = len(owner.archive_requests)
                    owner.archive_requests.append((self.headers.get("Range", ""),
                                                   self.headers.get("If-Range", "")))
                body = owner.archive
                if attempt > 0 and owner.replacement is not None:
                    body = owner.replacement
                etag = owner.etag(body)
                start, headers = 0, []
                if owner.ranges:
                    headers = [("Accept-Ranges", "bytes"), ("ETag", etag)]
                    asked = self.headers.get("Range", "")
                    if (asked.startswith("bytes=") and asked.endswith("-") and asked[6:-1].isdigit()
                            and self.headers.get("If-Range", etag) == etag and int(asked[6:-1]) < len(body)):
                        start = int(asked[6:-1])
                        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))))
                end = owner.drops[attempt] if attempt < len(owner.drops) else len(body)
                self._send(body, "application/gzip", status=206 if start else 200, throttled=True,
                           headers=headers, start=start, end=max(start, end))
                if end < len(body):
                    if owner.drop_with_reset:
                        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close_connection = True

            def _send(self, body, content_type, status=200, throttled=False, headers=(), start=0, end=None):
                """Sends body[start:] with its length announced, ending at body[end] when given."""
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body) - start))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                body = memoryview(body)[start:len(body) if end is None else end]
                step = owner.chunk if throttled and owner.chunk else len(body) or 1
                try:
                    for at in range(0, len(body), step):
                        self.wfile.write(body[at:at + step])
                        self.wfile.flush()
                        if throttled:
                            with owner._lock:
                                owner.archive_bytes_sent += len(body[at:at + step])
                            if owner.chunk:
                                time.sleep(owner.chunk_pause)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.base_url = f"http://{host}:{self.port}/kelp-studio"
        self.manifest_url = self.base_url + "/latest.json"
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def etag(self, body):
        """The ETag served with body, hashed once per body (it may be large; the body is kept)."""
        with self._lock:
            cached = self._etags.get(id(body))
            if cached is None or cached[0] is not body:
                if len(self._etags) > 2:
                    self._etags.clear()
                cached = self._etags[id(body)] = (body, '"%s"' % hashlib.sha256(body).hexdigest()[:16])
            return cached[1]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def load(self, release_dir):
        """Serves the latest.json and archive that make-release wrote into release_dir."""
        with open(os.path.join(release_dir, "latest.json"), "rb") as f:
            self.manifest = f.read()
        url = json.loads(self.manifest)["platforms"]["darwin-x86_64"]["url"]
        self.archive_name = url.rsplit("/", 1)[1]
        with open(os.path.join(release_dir, self.archive_name), "rb") as f:
            self.archive = f.read()

    def throttle(self, chunk=0, pause=0.0):
        self.chunk, self.chunk_pause = chunk, pause

    def count(self, path_suffix):
        with self._lock:
            return sum(1 for p in self.requests if p.endswith(path_suffix))


class Xvfb:
    """A private X display; the server is ended by its own process id."""

    def __init__(self, size="1280x800x24"):
        read_fd, write_fd = os.pipe()
        # -noreset: by default the server resets whenever its last client disconnects and drops
        # any connection that arrives meanwhile, so a program started just after a helper tool
        # (xdotool, import) ended would now and then fail to open the display.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def run_tool(args, env, check=True):
    done = subprocess.run(args, env=env, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: status {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def installer_windows(env, pid=None):
    """Ids of the visible installer windows (of process pid, if given). None is an answer; a
    search that cannot be made (no display, no xdotool) raises, so that it never reads as "no
    window". xdotool exits 1 both when it finds nothing and when it cannot reach the display; only
    the second says so. (A window that goes while the search runs may add X errors: not a failure.)"""
    args = ["xdotool", "search", "--onlyvisible", *(["--pid", str(pid)] if pid else []), "--name", f"^{TITLE}$"]
    done = subprocess.run(args, env=env, capture_output=True, text=True)
    if done.returncode not in (0, 1) or "Failed creating new xdo instance" in done.stderr:
        raise RuntimeError(f"{' '.join(args)}: status {done.returncode}: {done.stderr.strip()}")
    return done.stdout.split()


def find_window(env, proc, timeout=30):
    """Id of the visible window of the started installer proc."""
    pid = proc.pid
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = installer_windows(env, pid)
        if ids:
            return ids[0]
        if proc.poll() is not None:
            raise WindowMissing("the installer ended before its window appeared")
        time.sleep(0.05)
    # Say where the program stands, so that a rare slow start can be told apart from a hang.
    print(f"the installer (pid {pid}) shows no window after {timeout} s; its threads:\n{threads(pid)}", flush=True)
    raise WindowMissing("the installer window did not appear")


def threads(pid):
    """The stack of every thread of process pid, as gdb tells it."""
    if not shutil.which("gdb"):
        return "(gdb is missing)"
    return subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt 15"],
                          capture_output=True, text=True, check=False).stdout


class WindowMissing(AssertionError):
    """The program showed no window in time."""


def ended_with(proc):
    """The exit status and standard error of an ended child, for a failure message."""
    if proc.poll() is None:
        return "it is still running"
    try:
        _, err = proc.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        err = b"(not readable: a helper process still holds it)"
    return f"exit status {proc.returncode}, standard error {err.decode(errors='replace').strip()!r}"


def wait_no_window(env, timeout=15):
    """Waits until no installer window is on the screen, so that the next one is alone there."""
    wait_for(lambda: not installer_windows(env), timeout, "the last installer window to go")


def geometry(env, window):
    out = run_tool(["xdotool", "getwindowgeometry", "--shell", window], env)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def move_pointer(env, x, y):
    """Moves the pointer to (x, y) on the screen and waits until it is there."""
    at = dict(item.split(":", 1) for item in run_tool(["xdotool", "getmouselocation"], env).split())
    # A synchronous move to where the pointer already is waits for a motion that never comes.
    if (int(at["x"]), int(at["y"])) != (x, y):
        run_tool(["xdotool", "mousemove", "--sync", str(x), str(y)], env)


def click(env, window, rx, ry):
    """A real pointer click at (rx, ry) inside the window."""
    x, y, _, _ = geometry(env, window)
    move_pointer(env, x + rx, y + ry)
    run_tool(["xdotool", "click", "1"], env)


def key_focus(env, window):
    """Points at a spot of the page that does nothing when pointed at: under Xvfb without a
    window manager, keys go to the window under the pointer."""
    x, y, _, _ = geometry(env, window)
    move_pointer(env, x + 300, y + 80)


def key(env, window, keys):
    """Real key presses (XTEST, as a keyboard makes them) into the window: "Escape", "ctrl+w"."""
    key_focus(env, window)
    run_tool(["xdotool", "key", "--clearmodifiers", keys], env)


def region(env, window, rx, ry, width, height, check=True):
    """(r, g, b) of each pixel of a rectangle of the window as drawn on the screen, row by row."""
    x, y, _, _ = geometry(env, window)
    out = run_tool(["import", "-window", "root", "-crop", f"{width}x{height}+{x + rx}+{y + ry}", "-depth", "8",
                    "txt:-"], env, check=check)
    return [tuple(int(float(v)) for v in line.split("(", 1)[1].split(")", 1)[0].split(",")[:3])
            for line in out.splitlines()[1:]]


def pixel(env, window, rx, ry):
    """(r, g, b) of one pixel of the window as drawn on the screen."""
    # A grab can fail now and then while windows come and go; callers poll, so it reads as black.
    pixels = region(env, window, rx, ry, 1, 1, check=False)
    return pixels[-1] if pixels else (0, 0, 0)


def accent_pixels(env, window, rx, ry, width, height):
    """How many pixels of a region of the window are tinted with the accent colour, faint
    glow included."""
    return sum(b > 90 and b - g > 40 for _, g, b in region(env, window, rx, ry, width, height))


def wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


# Where the ready and error screens put their primary button, relative to the window: right
# aligned above the bottom padding, so a point near its right end lies inside any label.
PRIMARY_BUTTON = (515, 358)
CLOSE_BUTTON = (537, 17)


def is_accent(rgb):
    r, g, b = rgb
    return b > 180 and r > 100 and g < 160


def wait_settled(env, window, timeout=15):
    """Waits until two grabs of the window a moment apart are the same: the screen has been
    painted and no transition is running (a static screen, before it is photographed)."""
    x, y, width, height = geometry(env, window)

    def grab():
        return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "rgb:-"],
                              env=env, capture_output=True, check=False).stdout

    last = [grab()]

    def unchanged():
        time.sleep(0.1)
        now = grab()
        same = bool(now) and now == last[0]
        last[0] = now
        return same

    wait_for(unchanged, timeout, "the window to stop changing")


def wm_running(env):
    """Whether a window manager has announced itself on the root window (EWMH)."""
    out = run_tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env, check=False)
    return "window id" in out


def screenshot(env, path, window=None):
    run_tool(["import", "-window", window or "root", path], env)


def snapshot(root):
    """Every entry under root: relative path -> (kind, mode, content hash or link target)."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", None, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir", stat.S_IMODE(st.st_mode), None)
            elif not stat.S_ISREG(st.st_mode):  # a FIFO would block a reader
                entries[rel] = ("other", stat.S_IFMT(st.st_mode), None)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entries[rel] = ("file", stat.S_IMODE(st.st_mode), digest)
    return entries


def publish(make_release, app_dir, version, notes, base_url, secret_key, out_dir):
    """Packs and signs app_dir with scripts/make-release into out_dir (latest.json + archive)."""
    archive_name = f"kelp-studio-{version}.tar.gz"
    subprocess.run([make_release, "--bundle", app_dir, "--version", version, "--notes", notes,
                    "--url", f"{base_url}/{archive_name}", "--secret-key", secret_key, "--out", out_dir],
                   check=True, stdout=subprocess.DEVNULL)
    return out_dir


def serve_update(tmp, make_release, secret_key, update_payload_mib=0):
    """Bundles of 1.0.0 and 2.0.0 under tmp (the update with update_payload_mib of incompressible
    data), and a started release server that publishes 2.0.0. Returns (server, sources)."""
    sources = {}
    for version, payload in (("1.0.0", 0), ("2.0.0", update_payload_mib)):
        app_dir = os.path.join(tmp, "app-" + version)
        os.makedirs(app_dir)
        sources[version] = make_sample_app(app_dir, version, payload)
    server = ReleaseServer().__enter__()
    server.load(publish(make_release, sources["2.0.0"], "2.0.0", "", server.base_url, secret_key,
                        os.path.join(tmp, "rel")))
    return server, sources


def run_mark(pid):
    """How the installer process pid names its folders: "{pid}-{start time in clock ticks}"."""
    with open(f"/proc/{pid}/stat") as f:
        return f"{pid}-{f.read().rsplit(')', 1)[1].split()[19]}"


def running_in_group(pgid):
    """The processes of group pgid that still run (a zombie not yet reaped does not count)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            found.append(int(name))
    return found


def webkit_processes():
    """Process ids of WebKit's helper processes running now."""
    pids = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if b"WebKitWebProcess" in cmd or b"WebKitNetworkProcess" in cmd:
            pids.add(int(entry))
    return pids


@contextlib.contextmanager
def process_group(args, env, **kwargs):
    """Starts args in a new process group and ends the whole group on exit."""
    proc = subprocess.Popen(args, env=env, start_new_session=True, **kwargs)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
