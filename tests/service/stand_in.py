#!/usr/bin/env python3
"""A local HTTPS stand-in for the scraping service, with its own test CA.

The C++ request tests and the end-to-end suites both talk to this program.

    stand_in.py certificates DIR [NAME ...]
        Makes a throwaway CA and the certificates below in DIR (nothing if
        DIR already holds them), then exits. NAME are DNS names the service
        certificate is made for, besides 127.0.0.1 and localhost.
    stand_in.py serve --certs DIR --log FILE [options]
        Starts the listeners (making the certificates first if DIR has none,
        for the names given with --name), prints one JSON line {"ca", "ca_dir", "log", "ports"} and writes the
        same to --ready FILE once every listener is up; runs until it is
        ended, or with --stdin until its standard input closes.

Certificates (DIR): ca.pem (the test CA, in hashed/ alone as well), server
(signed by it), wrongname (signed by it, for wrong.example only) and
untrusted (signed by a CA nobody trusts). The CA private keys are deleted
once the certificates are signed.

Listeners: "main" (serving certificate; --address and --port, ephemeral by
default), "untrusted" (--untrusted-address, same port as main), and on
ephemeral ports of 127.0.0.1 "other" (a second origin with the serving
certificate), "wrongname", "slowtls" (handshake held back 3 s), "plain"
(no TLS) and "proxy" (a CONNECT proxy that notes each tunnel).

Every request any listener receives is appended to the log before it is
answered, one JSON object per line:
  {"time", "listener", "method", "path", "query", "target", "headers": {lower-case name: value}}
A streamed answer that ends (all sent or the client gone) adds a line with
method "END", "path" the request's, an empty query and "sent", the body
bytes that went out.

What a listener answers:
  * with --scenario FILE (JSON, read again on every request, so a test may
    rewrite it while it runs):
      {"routes": [{"path": "/timeline.php", "query": {"screenname": "x"},
                   "status": 200, "delay": 0,
                   "body": "...text..." | "body_file": "/path" | "body_json": {...},
                   "pin_term": true}, ...],
       "default": {"status": 404, "body": "{}"}}
    The first route whose path and listed query values all match answers
    (any path, whatever host the request names: the certificate may name
    more hosts than the service's).
    "stream_bytes": N answers "[" and blanks up to N bytes, length not
    declared, until the client goes away. pin_term puts a pinned post first
    whose text and tweet_id name the request's term.
  * without one, on /timeline.php and /search.php the term (screenname= or
    query=) picks one of the answers in term_answer below: bodies, statuses,
    redirects, stalls, drips and huge streams; other paths are the targets
    of those redirects (path_answer).
"""

import argparse
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# --- certificates ------------------------------------------------------------

def _openssl(cwd, *args):
    subprocess.run(["openssl", *args], check=True, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _make_ca(cwd, name):
    _openssl(cwd, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650",
             "-subj", "/CN=Quorvel test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def _make_cert(cwd, name, ca, san):
    _openssl(cwd, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650",
             "-subj", "/CN=" + name, "-CA", ca + ".pem", "-CAkey", ca + ".key",
             "-addext", "subjectAltName=" + san, "-addext", "basicConstraints=CA:FALSE",
             "-addext", "extendedKeyUsage=serverAuth")


def make_certificates(directory, names=()):
    """Makes the CA and certificates in directory unless it already exists.
    They are made aside and moved in at once, so that runs sharing the
    directory see all of them or none."""
    if os.path.isdir(directory):
        return directory
    parent = os.path.dirname(os.path.abspath(directory))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".certs-", dir=parent)
    san = ",".join(["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + n for n in names])
    _make_ca(work, "ca")
    _make_ca(work, "rogue")
    _make_cert(work, "server", "ca", san)
    _make_cert(work, "wrongname", "ca", "DNS:wrong.example")
    _make_cert(work, "untrusted", "rogue", san)
    os.mkdir(os.path.join(work, "hashed"))
    shutil.copy(os.path.join(work, "ca.pem"), os.path.join(work, "hashed", "ca.pem"))
    _openssl(work, "rehash", "hashed")
    for name in ("ca.key", "rogue.key", "rogue.pem", "ca.srl", "rogue.srl"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    try:
        os.rename(work, directory)
    except OSError:  # another run made it first
        shutil.rmtree(work, ignore_errors=True)
    return directory


# --- answers -----------------------------------------------------------------

def post(i, **extra):
    p = {"tweet_id": str(i), "text": "post %d" % i,
         "author": {"screen_name": "sn", "name": "Name", "avatar": "https://img/a.jpg"},
         "created_at": "Mon Jan 01 00:00:00 +0000 2024", "replies": 1, "retweets": 2,
         "favorites": 3}
    p.update(extra)
    return p


TIMELINE = json.dumps({"timeline": [post(1), post(2)]}).encode()
BODIES = {
    "array": json.dumps([post(1), post(2), post(3)]).encode(),
    "pinned": json.dumps({"pinned": post(9), "timeline": [post(1)]}).encode(),
    "pinned-only": json.dumps({"pinned": post(9)}).encode(),
    "string": b'"x"',
    "badutf8": b'[{"text": "\xff"}]',
    "bom": b"\xef\xbb\xbf[]",
    "int4300": b'[{"tweet_id": ' + b"1" * 4300 + b"}]",
    "int4301": b'[{"tweet_id": ' + b"1" * 4301 + b"}]",
    "page100": json.dumps({"timeline": [post(i) for i in range(100)]}).encode(),
}
_big_body = None


def big_body():
    """About 6 MB of posts."""
    global _big_body
    if _big_body is None:
        posts, size, i = [], 0, 0
        while size < 6 * 1024 * 1024:
            p = post(i, text="x" * 400)
            size += len(json.dumps(p)) + 2
            posts.append(p)
            i += 1
        _big_body = json.dumps({"timeline": posts}).encode()
    return _big_body


_files = {}
_files_lock = threading.Lock()


def load_file(path):
    with _files_lock:
        if path not in _files:
            with open(path, "rb") as f:
                _files[path] = f.read()
        return _files[path]


def term_of(query):
    return (query.get("screenname") or query.get("query") or [""])[0]


def route_body(route, query):
    if "body_file" in route:
        raw = load_file(route["body_file"])
    elif "body_json" in route:
        raw = json.dumps(route["body_json"]).encode()
    else:
        raw = route.get("body", "").encode()
    if route.get("pin_term"):
        term = term_of(query)
        doc = json.loads(raw)
        doc["pinned"] = {"tweet_id": "pin-" + term, "text": "pinned for " + term,
                         "author": {"screen_name": term, "name": term, "avatar": "a.png"}}
        raw = json.dumps(doc).encode()
    return raw


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, record):
        record.setdefault("time", time.time())
        record.setdefault("listener", self.server.name)
        with self.server.service.log_lock, open(self.server.service.log, "a") as f:
            f.write(json.dumps(record) + "\n")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.note({"method": self.command, "path": url.path, "query": url.query, "target": self.path,
                   "headers": {k.lower(): v for k, v in self.headers.items()}})
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        scenario = self.server.service.scenario
        if scenario:
            return self.scenario_answer(scenario, url.path, query)
        if url.path in ("/timeline.php", "/search.php"):
            return self.term_answer(term_of(query))
        return self.path_answer(url.path.strip("/").split("/"))

    # -- the ways of answering

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            self.close_connection = True

    def redirect(self, code, location):
        self.send(code, b"{}", [("Location", location)] if location is not None else [])

    def stream(self, total, declared, first=b"[", pace=0.0):
        """first, then blanks up to total bytes; with pace, one byte at a
        time that many seconds apart. Notes how much went out."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if declared:
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            self.wfile.write(first)
            sent = len(first)
            if pace:
                while sent < total:
                    self.wfile.flush()
                    time.sleep(pace)
                    self.wfile.write(b" ")
                    sent += 1
            else:
                chunk = b" " * 65536
                while sent < total:
                    self.wfile.write(chunk)
                    sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True
        self.note({"method": "END", "path": urllib.parse.urlsplit(self.path).path, "query": "",
                   "target": "", "headers": {}, "sent": sent})

    # -- a scenario file's routes

    def scenario_answer(self, path, url_path, query):
        with open(path) as f:
            scenario = json.load(f)
        route = scenario.get("default", {"status": 404, "body": "{}"})
        for candidate in scenario.get("routes", []):
            if candidate.get("path") != url_path:
                continue
            if all(query.get(k, [None])[0] == v for k, v in candidate.get("query", {}).items()):
                route = candidate
                break
        time.sleep(route.get("delay", 0))
        if "stream_bytes" in route:
            return self.stream(route["stream_bytes"], declared=False)
        self.close_connection = True
        self.send(route.get("status", 200), route_body(route, query), [("Connection", "close")])

    # -- the answers chosen by the term

    def term_answer(self, term):
        ports = self.server.service.ports
        if term in BODIES:
            return self.send(200, BODIES[term])
        if term == "big":
            return self.send(200, big_body())
        if term.startswith("status-"):
            return self.send(int(term[7:]), b"[]")
        if term.startswith("redir-"):
            _, code, kind = term.split("-", 2)
            main, other, plain = ports["main"], ports["other"], ports["plain"]
            target = {
                "rel": "/ok",
                "dotted": "../ok?x=1",
                "abs": "https://127.0.0.1:%d/ok" % main,
                "default443": "https://127.0.0.1/ok",
                "host": "https://localhost:%d/ok" % main,
                "port": "https://127.0.0.1:%d/ok" % other,
                "http": "http://127.0.0.1:%d/ok" % plain,
                "userinfo": "https://127.0.0.1:%d@localhost:%d/ok" % (main, other),
                "none": None,
                "empty": "",
                "loop": "/loop",
                "pingpong": "/ping",
                "hops10": "/hop/1/10",
                "hops11": "/hop/1/11",
            }[kind]
            return self.redirect(int(code), target)
        if term == "stall":  # 10 of 100 declared bytes, then 5 s of silence
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"[" + b" " * 9)
            self.wfile.flush()
            time.sleep(5)
            self.close_connection = True
            return
        if term == "slowheaders":  # 5 s of silence, then the connection closes
            time.sleep(5)
            self.close_connection = True
            return
        if term == "drip":  # 1,000 declared blanks, one every 0.1 s
            return self.stream(1000, declared=True, first=b" ", pace=0.1)
        if term == "huge":  # 100 MB, length not declared
            return self.stream(100 * 1000 * 1000, declared=False)
        if term == "declared-huge":
            return self.stream(100 * 1000 * 1000, declared=True)
        if term == "trickle":  # a short body, one byte every 0.15 s
            body = b" " * 8 + b"[]"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for b in body:
                self.wfile.write(bytes([b]))
                self.wfile.flush()
                time.sleep(0.15)
            return
        return self.send(200, TIMELINE)

    def path_answer(self, parts):
        if parts[0] == "ok":
            return self.send(200, TIMELINE)
        if parts[0] == "loop":
            return self.redirect(302, "/loop")
        if parts[0] == "hop":
            k, n = int(parts[1]), int(parts[2])
            if k < n:
                return self.redirect(302, "/hop/%d/%d" % (k + 1, n))
            return self.send(200, TIMELINE)
        if parts[0] == "ping":
            return self.redirect(307, "/pong")
        if parts[0] == "pong":
            return self.redirect(308, "/ping")
        self.send(404, b"{}")


# --- listeners ---------------------------------------------------------------

class Listener(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, service, name, address, port, ctx=None, handshake_delay=0.0):
        super().__init__((address, port), Handler)
        self.service, self.name, self.ctx, self.handshake_delay = service, name, ctx, handshake_delay

    # The TLS handshake runs on the request's own thread, so a slow or
    # silent client never holds up the others.
    def finish_request(self, request, client_address):
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ctx is not None:
            if self.handshake_delay:
                time.sleep(self.handshake_delay)
            request.settimeout(10)
            try:
                request = self.ctx.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


class Proxy(threading.Thread):
    """A plain CONNECT proxy that notes each CONNECT and tunnels it."""

    def __init__(self, service):
        super().__init__(daemon=True)
        self.service = service
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def run(self):
        while True:
            c, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = c.recv(4096)
                if not chunk:
                    return
                data += chunk
            head, rest = data.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
            with self.service.log_lock, open(self.service.log, "a") as f:
                f.write(json.dumps({"time": time.time(), "listener": "proxy", "method": method, "path": "",
                                    "query": "", "target": target, "headers": headers}) + "\n")
            host, port = target.rsplit(":", 1)
            u = socket.create_connection((host, int(port)))
            c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                u.sendall(rest)
            socks = [c, u]
            while True:
                r, _, _ = select.select(socks, [], [], 10)
                if not r:
                    return
                for s in r:
                    d = s.recv(65536)
                    if not d:
                        return
                    (u if s is c else c).sendall(d)
        except OSError:
            pass
        finally:
            c.close()


class Service:
    def __init__(self, certs, log, scenario=None, address="127.0.0.1", port=0, untrusted_address="127.0.0.1"):
        self.certs, self.log, self.scenario = certs, log, scenario
        self.log_lock = threading.Lock()
        self.ports = {}
        open(log, "a").close()

        def tls(name):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
            return ctx

        main = Listener(self, "main", address, port, tls("server"))
        listeners = [
            main,
            Listener(self, "untrusted", untrusted_address, port, tls("untrusted")),
            Listener(self, "other", "127.0.0.1", 0, tls("server")),
            Listener(self, "wrongname", "127.0.0.1", 0, tls("wrongname")),
            Listener(self, "slowtls", "127.0.0.1", 0, tls("server"), handshake_delay=3.0),
            Listener(self, "plain", "127.0.0.1", 0),
        ]
        for listener in listeners:
            self.ports[listener.name] = listener.server_address[1]
            threading.Thread(target=listener.serve_forever, daemon=True).start()
        proxy = Proxy(self)
        self.ports["proxy"] = proxy.port
        proxy.start()

    def info(self):
        return {"ca": os.path.join(self.certs, "ca.pem"), "ca_dir": os.path.join(self.certs, "hashed"),
                "log": self.log, "ports": self.ports}


def main():
    p = argparse.ArgumentParser(description="A local HTTPS stand-in for the scraping service.")
    sub = p.add_subparsers(dest="command", required=True)
    c = sub.add_parser("certificates", help="make the test CA and certificates")
    c.add_argument("dir")
    c.add_argument("names", nargs="*")
    s = sub.add_parser("serve", help="run the listeners")
    s.add_argument("--certs", required=True, help="certificate folder (made if missing)")
    s.add_argument("--name", action="append", default=[], help="a DNS name the certificates are made for")
    s.add_argument("--log", required=True, help="file every request is appended to")
    s.add_argument("--scenario", help="the scenario file (see above)")
    s.add_argument("--address", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--untrusted-address", default="127.0.0.1")
    s.add_argument("--ready", help="file the listeners' JSON line is written to once they are up")
    s.add_argument("--stdin", action="store_true", help="run until standard input closes")
    s.add_argument("--remove", help="a folder removed when the service ends (with --stdin)")
    a = p.parse_args()

    if a.command == "certificates":
        make_certificates(a.dir, a.names)
        return 0
    service = Service(make_certificates(a.certs, a.name), a.log, a.scenario, a.address, a.port,
                      a.untrusted_address)
    line = json.dumps(service.info())
    if a.ready:
        with open(a.ready + ".new", "w") as f:
            f.write(line + "\n")
        os.replace(a.ready + ".new", a.ready)
    print(line, flush=True)
    try:
        if a.stdin:
            sys.stdin.read()
        else:
            threading.Event().wait()
    except KeyboardInterrupt:
        pass
    if a.remove:
        shutil.rmtree(a.remove, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
