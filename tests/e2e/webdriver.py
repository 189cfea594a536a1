"""A small WebDriver client over plain HTTP JSON, enough to drive the installer window."""

import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


def _request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            return json.loads(resp.read() or b"null")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"null")
        raise WebDriverError(f"{method} {url}: {payload}") from None


def wait_for_driver(port, deadline_s=20):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            _request("GET", f"http://127.0.0.1:{port}/status", timeout=2)
            return
        except (OSError, WebDriverError):
            time.sleep(0.1)
    raise WebDriverError("WebKitWebDriver did not answer")


class Session:
    def __init__(self, port, binary):
        self.base = f"http://127.0.0.1:{port}"
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        self.id = _request("POST", f"{self.base}/session", caps)["value"]["sessionId"]
        self.url = f"{self.base}/session/{self.id}"

    def close(self):
        try:
            _request("DELETE", self.url, timeout=20)
        except (OSError, WebDriverError):
            pass

    def execute(self, script, *args):
        return _request("POST", f"{self.url}/execute/sync", {"script": script, "args": list(args)})["value"]

    def execute_async(self, script, *args):
        return _request("POST", f"{self.url}/execute/async", {"script": script, "args": list(args)})["value"]

    def find(self, css):
        """The element's id, or None."""
        try:
            value = _request("POST", f"{self.url}/element", {"using": "css selector", "value": css})["value"]
        except WebDriverError:
            return None
        return value[ELEMENT]

    def text(self, css):
        element = self.find(css)
        if element is None:
            return None
        try:
            return _request("GET", f"{self.url}/element/{element}/text")["value"]
        except WebDriverError:
            return None  # replaced between lookup and read

    def click(self, css):
        element = self.find(css)
        if element is None:
            raise WebDriverError(f"no element {css}")
        _request("POST", f"{self.url}/element/{element}/click", {})

    def wait_text(self, css, predicate, timeout=30):
        """Polls until the text of `css` satisfies predicate; returns it."""
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            last = self.text(css)
            if last is not None and predicate(last):
                return last
            time.sleep(0.05)
        raise WebDriverError(f"timed out waiting on {css}; last text {last!r}")
