"""The W3C WebDriver client every end-to-end suite uses: the calls the tests
need, nothing more (standard library only).

    process, base = start_driver(["WebKitWebDriver", "--host=127.0.0.1"])
    s = Session.start(base, capabilities)
    s.execute("return document.title")
    s.end()
    stop_driver(process)
"""
import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Proxies must never see loopback requests (urllib honours http_proxy even for
# 127.0.0.1).
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

# Long enough for any script a test runs: a test that allows a script minutes
# (the session's script time-out) must not see the HTTP call give up first.
CALL_TIMEOUT = 900

# Key codes for Session.keys.
ESC, ENTER, ALT, TAB, SHIFT, CTRL = '\ue00c', '\ue007', '\ue00a', '\ue004', '\ue008', '\ue009'
LEFT, UP, RIGHT, DOWN = '\ue012', '\ue013', '\ue014', '\ue015'


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__('%s %s: %s' % (status, error, message))
        self.status = status
        self.error = error
        self.message = message


def request(method, url, body=None, timeout=CALL_TIMEOUT):
    """One WebDriver call; returns its "value", raises WebDriverError for an
    error answer."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={'Content-Type': 'application/json; charset=utf-8'})
    try:
        with _opener.open(req, timeout=timeout) as response:
            payload = json.loads(response.read() or b'{}')
    except urllib.error.HTTPError as e:
        text = e.read()
        try:
            value = json.loads(text).get('value', {})
        except ValueError:
            value = {'message': text.decode(errors='replace')}
        raise WebDriverError(e.code, value.get('error', ''), value.get('message', '')) from None
    return payload.get('value')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def start_driver(command, log=subprocess.DEVNULL, env=None, timeout=20):
    """Starts a WebDriver server (command, to which --port=N is added) with
    its output in log; returns (process, base address) once it is ready."""
    port = free_port()
    process = subprocess.Popen(command + ['--port=%d' % port], env=env, stdout=log, stderr=subprocess.STDOUT)
    base = 'http://127.0.0.1:%d' % port
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if request('GET', base + '/status', timeout=2).get('ready'):
                return process, base
        except (OSError, WebDriverError, ValueError):
            pass
        time.sleep(0.05)
    stop_driver(process)
    raise RuntimeError('the WebDriver server did not start: %s' % command[0])


def stop_driver(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Session:
    """One W3C session on the server at base."""

    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    @classmethod
    def start(cls, base, capabilities, timeout=CALL_TIMEOUT):
        value = request('POST', base + '/session', {'capabilities': {'alwaysMatch': capabilities}}, timeout)
        return cls(base, value['sessionId'])

    def cmd(self, method, path, body=None, timeout=CALL_TIMEOUT):
        if method == 'POST' and body is None:
            body = {}
        return request(method, '%s/session/%s%s' % (self.base, self.id, path), body, timeout)

    def get(self, path):
        return self.cmd('GET', path)

    def post(self, path, body=None):
        return self.cmd('POST', path, body)

    def execute(self, script, *args):
        """Runs script (a function body) in the page; returns its value."""
        return self.cmd('POST', '/execute/sync', {'script': script, 'args': list(args)})

    # The page tests' short name.
    js = execute

    def execute_async(self, script, *args):
        """Runs script; the last argument is the callback that ends it."""
        return self.cmd('POST', '/execute/async', {'script': script, 'args': list(args)})

    def set_script_timeout(self, ms):
        self.post('/timeouts', {'script': ms})

    def wait(self, script, timeout=8.0, *args):
        """Runs script until it returns something true, and returns that;
        fails the test after timeout seconds."""
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            last = self.execute(script, *args)
            if last:
                return last
            time.sleep(0.05)
        raise AssertionError('timed out waiting for: %s (last %r)' % (script, last))

    def navigate(self, url):
        self.post('/url', {'url': url})

    def url(self):
        return self.get('/url')

    def title(self):
        return self.get('/title')

    def window_rect(self):
        return self.get('/window/rect')

    def find(self, css):
        value = self.post('/element', {'using': 'css selector', 'value': css})
        return next(iter(value.values()))

    def click(self, css):
        self.post('/element/%s/click' % self.find(css))

    def type(self, css, text):
        self.post('/element/%s/value' % self.find(css), {'text': text})

    def keys(self, text, modifier=None):
        """Presses each character of text (key codes above allowed) on the
        focused element, holding modifier if given."""
        actions = [{'type': 'keyDown', 'value': modifier}] if modifier else []
        for ch in text:
            actions += [{'type': 'keyDown', 'value': ch}, {'type': 'keyUp', 'value': ch}]
        if modifier:
            actions.append({'type': 'keyUp', 'value': modifier})
        self.post('/actions', {'actions': [{'type': 'key', 'id': 'kb', 'actions': actions}]})
        self.cmd('DELETE', '/actions')

    def screenshot_png(self):
        return base64.b64decode(self.get('/screenshot'))

    def screenshot(self, path):
        with open(path, 'wb') as f:
            f.write(self.screenshot_png())

    def close_window(self, timeout=60):
        return self.cmd('DELETE', '/window', timeout=timeout)

    def end(self, timeout=60):
        """Ends the session (the browser with it)."""
        return request('DELETE', '%s/session/%s' % (self.base, self.id), timeout=timeout)
