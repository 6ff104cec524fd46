#!/usr/bin/env python3
"""A local HTTPS stand-in for the scraping service.

Serves timeline and search answers described by a scenario file (JSON, read
again on every request so a test can switch scenarios while it runs) and
appends every request it receives to a log (one JSON object per line).

Scenario:
  {"routes": [{"path": "/timeline.php", "query": {"screenname": "exemplo"},
               "status": 200, "delay": 0,
               "body": "...text..." | "body_file": "/path" | "body_json": {...},
               "pin_term": true}],
   "default": {"status": 404, "body": "{}"}}
The first route whose path and listed query values all match answers.
"stream_bytes": N answers "[" and blanks up to N bytes instead, without
declaring its length, until the client goes away.
pin_term puts a pinned post first whose text and tweet_id name the request's
term, so a test can tell which refresh a page of cards came from.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

_files = {}
_files_lock = threading.Lock()


def load_file(path):
    with _files_lock:
        if path not in _files:
            with open(path, "rb") as f:
                _files[path] = f.read()
        return _files[path]


def body_of(route, query):
    if "body_file" in route:
        raw = load_file(route["body_file"])
    elif "body_json" in route:
        raw = json.dumps(route["body_json"]).encode()
    else:
        raw = route.get("body", "").encode()
    if route.get("pin_term"):
        term = (query.get("screenname") or query.get("query") or [""])[0]
        doc = json.loads(raw)
        doc["pinned"] = {"tweet_id": "pin-" + term, "text": "pinned for " + term,
                         "author": {"screen_name": term, "name": term, "avatar": "a.png"}}
        raw = json.dumps(doc).encode()
    return raw


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        record = {"time": time.time(), "path": url.path, "query": url.query,
                  "headers": {k.lower(): v for k, v in self.headers.items()}}
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(record) + "\n")
        with open(self.server.scenario_path) as f:
            scenario = json.load(f)
        route = scenario.get("default", {"status": 404, "body": "{}"})
        for candidate in scenario.get("routes", []):
            if candidate.get("path") != url.path:
                continue
            wanted = candidate.get("query", {})
            if all(query.get(k, [None])[0] == v for k, v in wanted.items()):
                route = candidate
                break
        time.sleep(route.get("delay", 0))
        if "stream_bytes" in route:
            return self.stream(route["stream_bytes"])
        raw = body_of(route, query)
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(raw)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def stream(self, total):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b" " * 65536
        try:
            self.wfile.write(b"[")
            sent = 1
            while sent < total:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True, help="file created once listening")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--untrusted-cert", help="certificate of a second listener, signed by no trusted CA")
    p.add_argument("--untrusted-key")
    p.add_argument("--untrusted-address", default="127.0.0.3")
    a = p.parse_args()

    log_lock = threading.Lock()

    def listener(address, cert, key):
        server = http.server.ThreadingHTTPServer((address, a.port), Handler)
        server.daemon_threads = True
        server.scenario_path = a.scenario
        server.log_path = a.log
        server.log_lock = log_lock
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        # The handshake happens in the request's own thread, not in accept().
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        return server

    server = listener("127.0.0.1", a.cert, a.key)
    if a.untrusted_cert:
        # The service's name is led here to meet a certificate nobody trusts.
        other = listener(a.untrusted_address, a.untrusted_cert, a.untrusted_key)
        threading.Thread(target=other.serve_forever, daemon=True).start()
    with open(a.ready, "w") as f:
        f.write(str(os.getpid()))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
