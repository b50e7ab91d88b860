"""A small WebDriver client for WebKitWebDriver: one driver process, one session, the handful of
commands the journeys need. Standard library only, so the tests need nothing beyond python3."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """WebKitWebDriver started with `env`, which the program it starts inherits."""

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        deadline = time.monotonic() + 10
        while True:
            try:
                if self._call("GET", "/status", timeout=1).get("ready"):
                    break
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("WebKitWebDriver did not start")
            time.sleep(0.05)

    def _call(self, method, path, body=None, timeout=30):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e).get("value", {})
            raise WebDriverError(value.get("error"), value.get("message")) from None

    def start(self, binary, args, timeout=60):
        """Starts the program through the driver and connects to its window."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = "/session/" + self._call("POST", "/session", caps, timeout=timeout)["sessionId"]

    def call(self, method, path, body=None, timeout=30):
        return self._call(method, self.session + path, body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, using, value):
        """The first element found, or None."""
        found = self.call("POST", "/elements", {"using": using, "value": value})
        return next(iter(found[0].values())) if found else None

    def click(self, element):
        self.call("POST", f"/element/{element}/click")

    def close(self):
        if self.session:
            try:
                self._call("DELETE", self.session, timeout=5)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def alive(pid):
    """Running, not a zombie waiting for its reaper."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def tagged_processes(tag, exclude=()):
    """Live processes whose environment carries `tag` (a NAME=value entry)."""
    want = tag.encode()
    return [int(p) for p in os.listdir("/proc")
            if p.isdigit() and int(p) not in exclude and want in environ_of(p) and alive(int(p))]
