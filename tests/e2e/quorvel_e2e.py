"""Drives the real program through WebKitWebDriver, for end-to-end tests.

Run tests under sandbox.py (it provides the display, the session bus, the
unlocked keyring and an isolated network). Typical use:

    from quorvel_e2e import start_app, FakeBrowser, FakeNotifications

    with start_app() as app:                 # fresh HOME, page loaded, window.Api ready
        assert app.call("obter_tema") == (True, "dark")
        app.stdout_lines()                   # the program's standard output so far

Settings come from the environment (ctest sets them):
    QUORVEL_BINARY      the program
    QUORVEL_RESOURCES   folder the program is started in (holds index.html)
    QUORVEL_E2E_ARTIFACTS  where screenshots and logs are saved
"""

import json
import os
import select
import shutil
import sqlite3
import subprocess
import tempfile
import time

from webdriver import Session, WebDriverError, start_driver, stop_driver

BROWSER_NAME = "Quorvel"
BANNER = "[SISTEMA] Motor Quorvel v3.2 - Estável e Completo."


class FakeBrowser:
    """Registers, in the XDG folders under home, a default browser for http
    and https that only appends each address it is given (one per line) to a
    log file, and keeps the environment it was started in."""

    def __init__(self, home):
        self.log = os.path.join(home, "fake-browser.log")
        script = os.path.join(home, "fake-browser.sh")
        with open(script, "w") as f:
            # The environment first, whole before the address shows.
            f.write('#!/bin/sh\n'
                    'env -0 > "$QUORVEL_FAKE_BROWSER_LOG.env.$$" && '
                    'mv -f "$QUORVEL_FAKE_BROWSER_LOG.env.$$" "$QUORVEL_FAKE_BROWSER_LOG.env"\n'
                    'printf "%s\\n" "$1" >> "$QUORVEL_FAKE_BROWSER_LOG"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "quorvel-fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                    "NoDisplay=true\n")
        config = os.path.join(home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=quorvel-fake-browser.desktop\n"
                    "x-scheme-handler/https=quorvel-fake-browser.desktop\n")

    def env(self):
        return {"QUORVEL_FAKE_BROWSER_LOG": self.log}

    def opened(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def environment(self):
        """The environment of the browser's latest start, as a dict."""
        with open(self.log + ".env", "rb") as f:
            return parse_environ(f.read())

    def wait_for(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = self.opened()
            if len(seen) >= count:
                return seen
            time.sleep(0.05)
        return self.opened()


class FakeNotifications:
    """The desktop's notification server as the program meets it: the test
    kit's stand-in (notification_service.py) on the sandbox's session bus,
    recording each call in a file under home. The program reaches it at its
    first notification; stop() ends it (the program then finds no
    notification service)."""

    NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"
    CONTROL = "org.quorvel.test.Notifications"

    def __init__(self, home, markup=True, timeout=15.0):
        self.log = os.path.join(home, "notifications.jsonl")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_service.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script, self.log] + ([] if markup else ["--no-markup"]),
                                        stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready or self.process.stdout.readline() != b"ready\n":
            self.stop()
            raise RuntimeError("the notification stand-in did not start")

    def calls(self, method="Notify"):
        """The calls made to the service (dicts as the stand-in logs them),
        of one method or, with None, all."""
        try:
            with open(self.log, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in entries if method is None or e["method"] == method]

    def wait_for(self, count, method="Notify", timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = self.calls(method)
            if len(seen) >= count:
                return seen
            time.sleep(0.05)
        return self.calls(method)

    def _control(self, method, signature, *args):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync(self.NAME, self.PATH, self.CONTROL, method, GLib.Variant(signature, args), None,
                      Gio.DBusCallFlags.NONE, 5000, None)

    def click(self, notification_id, token=""):
        """A click on the notification's body (its "default" action)."""
        self._control("Click", "(us)", notification_id, token)

    def dismiss(self, notification_id):
        self._control("Close", "(u)", notification_id)

    def stall(self, on=True):
        """While on, Notify gets no answer."""
        self._control("Stall", "(b)", on)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

def parse_environ(data):
    """NUL-separated NAME=value entries (/proc/PID/environ, env -0) as a dict."""
    pairs = (entry.split(b"=", 1) for entry in data.split(b"\0") if b"=" in entry)
    return {name.decode(errors="replace"): value.decode(errors="replace") for name, value in pairs}


def child_processes(pid):
    """The processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(entry))
            except OSError:
                pass
    return out


def descendants(root):
    """root and every process below it."""
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += child_processes(p)
    return out


def process_name(pid):
    """The process's name as the kernel keeps it (15 characters at most), or ''."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def new_home():
    """A fresh home folder under the sandbox root, with its XDG folders."""
    root = os.environ.get("QUORVEL_E2E_ROOT") or tempfile.gettempdir()
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    for sub in (".local/share", ".config", ".cache"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    return home


def app_env(home, extra=None):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    })
    env.update(extra or {})
    return env


def binary():
    return os.path.abspath(os.environ["QUORVEL_BINARY"])


def resources():
    return os.path.abspath(os.environ["QUORVEL_RESOURCES"])


def artifacts_dir():
    path = os.environ.get("QUORVEL_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "quorvel-e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


class App:
    """One running program, driven through a WebDriver session.

    home: the program's HOME (its database is under home/Documents).
    session: the W3C session (execute scripts in the page, clicks, ...).
    """

    def __init__(self, home, cwd, env, args, ready_timeout, program=None):
        self.home = home
        self.logs = tempfile.mkdtemp(prefix="app-", dir=home)
        self.stdout_path = os.path.join(self.logs, "stdout.log")
        self.stderr_path = os.path.join(self.logs, "stderr.log")
        self.exit_path = os.path.join(self.logs, "exit-status")
        self.pid_path = os.path.join(self.logs, "pid")
        # The driver starts the binary it is given with the arguments it is
        # given; this wrapper puts the program in its working directory and
        # keeps its output and exit status for the test.
        wrapper = os.path.join(self.logs, "run-app.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"cd '{cwd}' || exit 127\n"
                    f"'{program or binary()}' \"$@\" >>'{self.stdout_path}' 2>>'{self.stderr_path}' &\n"
                    "child=$!\n"
                    f"echo $child > '{self.pid_path}'\n"
                    "trap 'kill -TERM $child' TERM INT HUP\n"
                    "wait $child\nstatus=$?\n"
                    f"echo $status > '{self.exit_path}'\n"
                    "exit $status\n")
        os.chmod(wrapper, 0o755)

        with open(os.path.join(self.logs, "driver.log"), "w") as log:
            self.driver, self.base = start_driver(["WebKitWebDriver", "--host=127.0.0.1"], log, env)
        self.session = None
        try:
            self.session = Session.start(self.base, {
                "browserName": BROWSER_NAME,
                "webkitgtk:browserOptions": {"binary": wrapper, "args": args}}, timeout=ready_timeout)
            self._wait_api(ready_timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_api(self, timeout):
        self.session.wait("return document.readyState === 'complete' && typeof window.Api === 'object'", timeout)

    # The page's side of a call: (True, result) or (False, error message).
    def call(self, name, *args):
        return self.call_raw(name, list(args))

    def call_raw(self, name, args):
        result = self.session.execute_async(
            "const [name, args, done] = arguments;"
            "let p;"
            "try { p = window.Api[name](...args); } catch (e) { done({ok: false, error: 'threw: ' + e}); return; }"
            "p.then(v => done({ok: true, value: v}),"
            "       e => done({ok: false, error: (e instanceof Error) ? e.message : 'not an Error: ' + String(e)}));",
            name, args)
        return (True, result["value"]) if result["ok"] else (False, result["error"])

    # Posts raw text (or any value) to the native handler, bypassing window.Api.
    def post_message(self, message):
        result = self.session.execute_async(
            "const [m, done] = arguments;"
            "window.webkit.messageHandlers.quorvel.postMessage(m).then("
            "  v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message)}));",
            message)
        return (True, result["value"]) if result["ok"] else (False, result["error"])

    def stdout_lines(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def memory_kb(self, field="VmRSS"):
        """A memory figure of the program from /proc (VmRSS, VmHWM: the
        peak, ...), in kB."""
        with open(self.pid_path) as f:
            pid = int(f.read().strip())
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def web_process_environments(self):
        """The environment of each web process of the program (those started
        with its HOME), as dicts."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if not f.read().startswith("WebKitWebProc"):
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environment = parse_environ(f.read())
            except OSError:
                continue  # ended meanwhile
            if environment.get("HOME") == self.home:
                found.append(environment)
        return found

    @property
    def db_path(self):
        return os.path.join(self.home, "Documents", "Quorvel_Data", "quorv.db")

    def query(self, sql, params=()):
        """Reads the program's database (a separate connection, closed at once)."""
        con = sqlite3.connect(self.db_path, timeout=5)
        try:
            return con.execute(sql, params).fetchall()
        finally:
            con.close()

    def save_screenshot(self, name):
        """Saves the whole X screen as PNG in the artifacts folder; returns the path."""
        path = os.path.join(artifacts_dir(), name)
        subprocess.run(["import", "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def exit_status(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.exit_path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return None

    def close(self, timeout=10.0):
        """Closes the window the way a user would; returns the exit status."""
        try:
            self.session.close_window()
        except WebDriverError:
            pass  # the program may end before the driver answers
        status = self.exit_status(timeout)
        self.stop()
        return status

    def stop(self):
        if self.session is not None:
            try:
                self.session.end()
            except (OSError, WebDriverError):
                pass
            self.session = None
        # The driver may kill only the wrapper; the program goes with it here.
        if not os.path.exists(self.exit_path):
            try:
                with open(self.pid_path) as f:
                    os.kill(int(f.read().strip()), 9)
            except (OSError, ValueError):
                pass
        stop_driver(self.driver)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_app(home=None, cwd=None, extra_env=None, args=("--automation",), ready_timeout=30, program=None):
    """Starts the program through WebKitWebDriver and waits until the page is
    loaded and window.Api exists. home defaults to a fresh folder; cwd to
    QUORVEL_RESOURCES; program to QUORVEL_BINARY."""
    home = home or new_home()
    return App(home, cwd or resources(), app_env(home, extra_env), list(args), ready_timeout, program)


def run_plain(home, cwd=None, args=(), timeout=20, extra_env=None):
    """Runs the program without a driver (no window expected to stay): for
    start-up failures. Returns the CompletedProcess."""
    return subprocess.run([binary(), *args], cwd=cwd or resources(), env=app_env(home, extra_env),
                          capture_output=True, timeout=timeout)


def copy_artifact(path, name):
    shutil.copy(path, os.path.join(artifacts_dir(), name))
