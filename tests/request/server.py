#!/usr/bin/env python3
"""Local stand-in for the scraping service, for the request tests.

Usage: server.py WORKDIR [CERTDIR]

Makes a throwaway CA (and a second, untrusted one) with openssl, in CERTDIR
when given and not made yet (so that later runs reuse it), else in WORKDIR;
the CA private keys are deleted once the certificates are signed. A hashed directory holding the CA alone is made beside it. Then starts every listener on 127.0.0.1, prints one JSON line with the ports and
the CA file, and runs until its standard input closes. Every request any
listener receives is appended to WORKDIR/seen.jsonl as one JSON line
{"l": listener, "m": method, "p": target, "h": [[name, value], ...]}
before it is answered.

What the main listener answers is chosen by the term (screenname= or
query=) of the first request, or by the path of a redirect target.
"""

import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WORKDIR = sys.argv[1]
CERTS = os.path.join(WORKDIR, "certs")
SEEN = os.path.join(WORKDIR, "seen.jsonl")
seen_lock = threading.Lock()
ports = {}


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=CERTS,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650",
            "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_cert(name, ca, san):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "3650",
            "-subj", "/CN=" + name, "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-addext", "subjectAltName=" + san, "-addext", "basicConstraints=CA:FALSE",
            "-addext", "extendedKeyUsage=serverAuth")


def tls_context(name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(CERTS, name + ".pem"), os.path.join(CERTS, name + ".key"))
    return ctx


def post(i, **extra):
    p = {"tweet_id": str(i), "text": "post %d" % i,
         "author": {"screen_name": "sn", "name": "Name", "avatar": "https://img/a.jpg"},
         "created_at": "Mon Jan 01 00:00:00 +0000 2024", "replies": 1, "retweets": 2,
         "favorites": 3}
    p.update(extra)
    return p


def page(n):
    return json.dumps({"timeline": [post(i) for i in range(n)]}).encode()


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
    "page100": page(100),
}
big_body = None


def big():
    global big_body
    if big_body is None:
        chunk = []
        size = 0
        i = 0
        while size < 6 * 1024 * 1024:
            p = post(i, text="x" * 400)
            size += len(json.dumps(p)) + 2
            chunk.append(p)
            i += 1
        big_body = json.dumps({"timeline": chunk}).encode()
    return big_body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"l": self.server.name, "m": self.command, "p": self.path,
                           "h": [[k, v] for k, v in self.headers.items()]})
        with seen_lock, open(SEEN, "a") as f:
            f.write(line + "\n")

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, code, location):
        self.send(code, b"{}", [("Location", location)] if location is not None else [])

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        term = (q.get("screenname") or q.get("query") or [""])[0]
        path = url.path
        if path in ("/timeline.php", "/search.php"):
            return self.scenario(term)
        parts = path.strip("/").split("/")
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

    def scenario(self, term):
        main, other, plain = ports["main"], ports["other"], ports["plain"]
        if term in BODIES:
            return self.send(200, BODIES[term])
        if term == "big":
            return self.send(200, big())
        if term.startswith("status-"):
            return self.send(int(term[7:]), b"[]")
        if term.startswith("redir-"):
            _, code, kind = term.split("-", 2)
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
        if term == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"[" + b" " * 9)
            self.wfile.flush()
            time.sleep(5)
            return self.close_quietly()
        if term == "slowheaders":
            time.sleep(5)
            return self.close_quietly()
        if term in ("drip", "huge", "declared-huge"):
            return self.stream(term)
        if term == "trickle":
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

    def close_quietly(self):
        self.close_connection = True

    def stream(self, term):
        """drip: 1,000 declared bytes, one every 0.1 s. huge: 100 MB of
        blanks after "[", length not declared. declared-huge: the same with
        its length declared. When the client goes away (or all is sent), an
        "END" line records how many body bytes left."""
        total = 100 * 1000 * 1000
        self.send_response(200)
        if term == "drip":
            total = 1000
        if term != "huge":
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            if term == "drip":
                while sent < total:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    sent += 1
                    time.sleep(0.1)
            else:
                self.wfile.write(b"[")
                sent = 1
                chunk = b" " * 65536
                while sent < total:
                    self.wfile.write(chunk)
                    sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True
        line = json.dumps({"l": self.server.name, "m": "END", "p": "/" + term, "h": [["sent", str(sent)]]})
        with seen_lock, open(SEEN, "a") as f:
            f.write(line + "\n")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, name, ctx=None, handshake_delay=0.0):
        super().__init__(("127.0.0.1", 0), Handler)
        self.name, self.ctx, self.handshake_delay = name, ctx, handshake_delay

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
    """A plain CONNECT proxy that records each CONNECT and tunnels it."""

    def __init__(self):
        super().__init__(daemon=True)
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
            headers = [l.split(":", 1) for l in lines[1:] if ":" in l]
            line = json.dumps({"l": "proxy", "m": method, "p": target,
                               "h": [[k.strip(), v.strip()] for k, v in headers]})
            with seen_lock, open(SEEN, "a") as f:
                f.write(line + "\n")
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


def make_certificates():
    os.mkdir(CERTS)
    make_ca("ca")
    make_ca("rogue")
    make_cert("server", "ca", "IP:127.0.0.1,DNS:localhost")
    make_cert("wrongname", "ca", "DNS:wrong.example")
    make_cert("untrusted", "rogue", "IP:127.0.0.1,DNS:localhost")
    os.mkdir(os.path.join(CERTS, "hashed"))
    shutil.copy(os.path.join(CERTS, "ca.pem"), os.path.join(CERTS, "hashed", "ca.pem"))
    openssl("rehash", "hashed")
    for name in ("ca.key", "rogue.key", "ca.srl", "rogue.srl"):
        if os.path.exists(os.path.join(CERTS, name)):
            os.remove(os.path.join(CERTS, name))


def main():
    global CERTS
    cache = sys.argv[2] if len(sys.argv) > 2 else None
    if cache and os.path.isdir(cache):
        CERTS = cache
    else:
        make_certificates()
        if cache:
            try:
                os.rename(CERTS, cache)   # atomic; another run may have won
            except OSError:
                pass
            if os.path.isdir(cache):
                CERTS = cache
    open(SEEN, "w").close()

    servers = {
        "main": Server("main", tls_context("server")),
        "other": Server("other", tls_context("server")),
        "wrongname": Server("wrongname", tls_context("wrongname")),
        "untrusted": Server("untrusted", tls_context("untrusted")),
        "slowtls": Server("slowtls", tls_context("server"), handshake_delay=3.0),
        "plain": Server("plain"),
    }
    for name, s in servers.items():
        ports[name] = s.server_address[1]
        threading.Thread(target=s.serve_forever, daemon=True).start()
    proxy = Proxy()
    ports["proxy"] = proxy.port
    proxy.start()

    print(json.dumps({"ca": os.path.join(CERTS, "ca.pem"), "ca_dir": os.path.join(CERTS, "hashed"), "seen": SEEN, "ports": ports}),
          flush=True)
    sys.stdin.read()
    shutil.rmtree(WORKDIR, ignore_errors=True)


if __name__ == "__main__":
    main()
