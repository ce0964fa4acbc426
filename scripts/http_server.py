#!/usr/bin/python3
"""A scriptable HTTP/1.1 server for tests, on loopback.

Tests tell it what to answer and read back what it received, through
paths under /__control/:

  POST /__control/reset                 forget all routes and recorded requests
  POST /__control/route   (JSON body)   answer for one path, replacing an earlier one:
        {"path": "/a/1.jpg",            path without the query
         "status": 200,                 default 200
         "reason": "OK",                optional reason phrase
         "headers": [["Set-Cookie", "a=b"], ...],
         "body": "text" | "body_b64": "...",
         "hang": false,                 accept, read the request, never answer
         "fail_first": 0,               answer the first n requests with 503
         "close": false,                close the connection after the answer
         "endless": "plain" | "chunked" | "declared"}
                                        a body that never ends, until the client
                                        hangs up: without a length (the connection
                                        ends it), in chunks, or under a
                                        Content-Length of "length" bytes
  GET  /__control/requests              JSON list of what arrived (control requests excluded):
        [{"method", "target", "path", "query", "version", "headers": [[name, value], ...],
          "body": the request's body as text (UTF-8, undecodable bytes replaced)}]

A path without a route gets 404.  --port 0 picks a free port; --port-file
receives the port once the server listens.
"""
import argparse
import base64
import json
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
routes = {}
requests = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _send(self, status, body=b"", headers=(), reason=None, close=False):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _control(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        what = self.path[len("/__control/"):]
        with lock:
            if what == "reset":
                routes.clear()
                requests.clear()
                return self._send(200, b"ok")
            if what == "route":
                route = json.loads(data)
                routes[route["path"]] = route
                return self._send(200, b"ok")
            if what == "requests":
                body = json.dumps(requests).encode()
                return self._send(200, body, [("Content-Type", "application/json")])
        self._send(404, b"unknown control")

    def _handle(self):
        if self.path.startswith("/__control/"):
            return self._control()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urllib.parse.urlsplit(self.path)
        with lock:
            requests.append({
                "method": self.command,
                "target": self.path,
                "path": parts.path,
                "query": parts.query,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            route = routes.get(parts.path)
            failing = route is not None and route.get("fail_first", 0) > 0
            if failing:
                route["fail_first"] -= 1
        if failing:
            return self._send(503, b"try again")
        if route is None:
            return self._send(404, b"not found", [("Content-Type", "text/plain")])
        if route.get("hang"):
            # Keep the connection open and silent until the client gives up.
            try:
                while self.rfile.read(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        if route.get("endless"):
            return self._endless(route)
        if "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        else:
            body = route.get("body", "").encode()
        self._send(route.get("status", 200), body, route.get("headers", []),
                   route.get("reason"), route.get("close", False))

    def _endless(self, route):
        mode = route["endless"]
        self.send_response(route.get("status", 200))
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "declared":
            self.send_header("Content-Length", str(route["length"]))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = b"\xff\xd8" + b"\0" * (64 * 1024 - 2)
        if mode == "chunked":
            block = b"%x\r\n" % len(block) + block + b"\r\n"
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = _handle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(server.server_address[1]))
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
