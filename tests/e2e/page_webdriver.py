"""A small W3C WebDriver client and the page harness: the shipped page with
the bridge replaced by the fake one, served on loopback and driven through
chromedriver and headless Chromium."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

# Loopback only; the test client must not go through a proxy.
for var in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
    os.environ.pop(var, None)
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, caps):
        self.base = base
        r = self._req('POST', '/session', {'capabilities': {'alwaysMatch': caps}})
        self.id = r['sessionId']

    def _req(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        try:
            with _opener.open(req, timeout=60) as resp:
                return json.loads(resp.read() or b'{}').get('value', {}) if path != '/session' else json.loads(resp.read())['value']
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors='replace')) from None

    def cmd(self, method, path, body=None):
        return self._req(method, '/session/%s%s' % (self.id, path), body)

    def get(self, url):
        self.cmd('POST', '/url', {'url': url})

    def js(self, script, *args):
        return self.cmd('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def js_async(self, script, *args):
        return self.cmd('POST', '/execute/async', {'script': script, 'args': list(args)})

    def find(self, css):
        return self.cmd('POST', '/element', {'using': 'css selector', 'value': css})[ELEMENT]

    def click(self, css):
        self.cmd('POST', '/element/%s/click' % self.find(css), {})

    def type(self, css, text):
        self.cmd('POST', '/element/%s/value' % self.find(css), {'text': text})

    def keys(self, text):
        """Sends key presses to whatever has focus."""
        actions = []
        for ch in text:
            actions += [{'type': 'keyDown', 'value': ch}, {'type': 'keyUp', 'value': ch}]
        self.cmd('POST', '/actions', {'actions': [{'type': 'key', 'id': 'kb', 'actions': actions}]})
        self.cmd('DELETE', '/actions')

    def screenshot(self, path):
        png = base64.b64decode(self.cmd('GET', '/screenshot'))
        with open(path, 'wb') as f:
            f.write(png)

    def wait(self, script, timeout=5.0, *args):
        end = time.time() + timeout
        last = None
        while time.time() < end:
            last = self.js(script, *args)
            if last:
                return last
            time.sleep(0.05)
        raise AssertionError('timed out waiting for: %s (last %r)' % (script, last))

    def quit(self):
        try:
            self._req('DELETE', '/session/' + self.id)
        except Exception:
            pass


class _Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass


class PageHarness:
    """Serves resources/ with tests/e2e/page_fake_api.js as the bridge."""

    def __init__(self, width=1350, height=880):
        self.dir = tempfile.mkdtemp(prefix='quorvel-page-')
        site = os.path.join(self.dir, 'site')
        shutil.copytree(os.path.join(SOURCE, 'resources'), site)
        # The real program injects window.Api before any page script runs;
        # here the fake takes its place, loaded first.
        shutil.copy(os.path.join(HERE, 'page_fake_api.js'), os.path.join(site, 'fake_api.js'))
        index = os.path.join(site, 'index.html')
        with open(index) as f:
            text = f.read()
        with open(index, 'w') as f:
            f.write(text.replace('<link rel="stylesheet"', '<script src="fake_api.js"></script>\n<link rel="stylesheet"', 1))
        self.server = ThreadingHTTPServer(('127.0.0.1', 0), partial(_Quiet, directory=site))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = 'http://127.0.0.1:%d/index.html' % self.server.server_address[1]
        port = free_port()
        self.driver = subprocess.Popen(['chromedriver', '--port=%d' % port],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = 'http://127.0.0.1:%d' % port
        end = time.time() + 20
        while True:
            try:
                with _opener.open(base + '/status', timeout=2) as r:
                    if json.loads(r.read())['value'].get('ready'):
                        break
            except Exception:
                pass
            if time.time() > end:
                raise RuntimeError('chromedriver did not start')
            time.sleep(0.1)
        caps = {'browserName': 'chrome', 'goog:chromeOptions': {
            'binary': os.environ.get('QUORVEL_CHROMIUM', '/usr/bin/chromium'),
            'args': ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--disable-dev-shm-usage', '--user-data-dir=' + os.path.join(self.dir, 'profile'),
                     '--window-size=%d,%d' % (width, height)]}}
        self.s = Session(base, caps)

    def start(self, store=None):
        """A fresh run of the app over the given fake store."""
        self.s.get(self.url)
        self.s.js('window.__fake.reset(arguments[0])', store or {})
        self.restart()

    def restart(self):
        self.s.get(self.url)
        self.s.wait("return document.body.classList.contains('ready')")

    def close(self):
        self.s.quit()
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.server.shutdown()
        shutil.rmtree(self.dir, ignore_errors=True)
