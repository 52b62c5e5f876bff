#!/usr/bin/env python3
"""Local HTTPS stand-in for the update and telemetry services, for tests only.

Listens on 127.0.0.1 at a random port (printed as the first line of standard output), answers
each path as the routes file says (read afresh for every request, so a test can change the
scenario between requests), records every request and every failed TLS handshake as one JSON
line, and stops itself after the time limit.
"""
import argparse
import base64
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

MANIFEST_PATHS = ("/api/v1/updates/manifest.json", "/api/v1/updates/manifest")


def default_routes(base):
    manifest = {"manifest": {"packages": [{"name": "vosk.database.web", "available_packages": [{
        "semver": "9.9.9",
        "file_hash": {"url": base + "/downloads/signatures.ref",
                      "original_filename": "signatures.ref"}}]}]}}
    routes = {
        "/api/v1/health.json": {"status": 200, "body": json.dumps({"status": "ok"})},
        "/downloads/signatures.ref": {"status": 200, "body": "rules",
                                      "content_type": "application/octet-stream"},
        "/v1/streams/client/record": {"status": 201, "body": "{}"},
    }
    for path in MANIFEST_PATHS:
        routes[path] = {"status": 200, "body": json.dumps(manifest)}
    return routes


def chunked(body, complete):
    """body in two chunks, with the last (empty) chunk only when complete."""
    half = len(body) // 2
    out = b"".join(b"%x\r\n%s\r\n" % (len(part), part) for part in (body[:half], body[half:])
                   if part)
    return out + (b"0\r\n\r\n" if complete else b"")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Handler)
        self.args = args
        self.stopping = threading.Event()
        self.record_lock = threading.Lock()
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(args.cert, args.key)
        self.base = "https://127.0.0.1:%d" % self.server_address[1]

    def record(self, entry):
        with self.record_lock, open(self.args.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def route(self, path):
        routes = default_routes(self.base)
        try:
            with open(self.args.routes, encoding="utf-8") as source:
                routes.update(json.load(source))
        except FileNotFoundError:
            pass
        return routes.get(path)

    def current_route(self, path, previous):
        try:
            return self.route(path) or previous
        except ValueError:  # the routes file is being rewritten
            return previous

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so one stuck client blocks no other.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.record({"event": "tls-error", "detail": str(error)})
            return
        super().finish_request(tls, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urlsplit(self.path).path
        self.server.record({
            "event": "request", "method": self.command, "path": path,
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        })
        route = self.server.route(path) or {
            "status": 404, "body": json.dumps({"status": "error", "message": "no such path"})}
        # A stalled request is held until the test gives its path another route (then answered
        # by that one) or the server stops.
        while route.get("stall") and not self.server.stopping.wait(0.05):
            route = self.server.current_route(path, route)
        if route.get("stall"):
            self.close_connection = True
            return
        if "body_base64" in route:
            payload = base64.b64decode(route["body_base64"])
        else:
            payload = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("content_type", "application/json"))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        framing = route.get("framing", "length")
        announced = route.get("announced_length", -1)
        if framing == "length":
            self.send_header("Content-Length",
                             str(announced if announced >= 0 else len(payload)))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        cut_after = route.get("cut_after", -1)
        body = payload[:cut_after] if cut_after >= 0 else payload
        if framing == "chunked":
            body = chunked(body, complete=cut_after < 0)
        if cut_after >= 0 or announced >= 0 or framing == "none":
            # The server ends the connection itself: by default a reset when the body is cut,
            # a TLS close otherwise.
            ending = route.get("ending") or ("reset" if cut_after >= 0 else "tls")
            self.end_connection(body, ending)
            return
        trickle = route.get("trickle", 0)
        if not trickle:
            self.wfile.write(body)
            return
        # One byte at a time: never idle, never done.
        for index in range(len(body)):
            if self.server.stopping.wait(trickle):
                return
            try:
                self.wfile.write(body[index:index + 1])
                self.wfile.flush()
            except OSError:
                return

    def end_connection(self, data, ending):
        """Sends data, then ends the connection: "reset" (a TCP reset, no TLS close), "plain"
        (a TCP close without the TLS close) or "tls" (the TLS close, then the TCP close)."""
        self.close_connection = True
        self.wfile.write(data)
        self.wfile.flush()
        try:
            if ending == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()
            elif ending == "plain":
                # An SSL socket's shutdown() drops the TLS layer without its close message.
                self.connection.shutdown(socket.SHUT_WR)
            else:
                # Sends the TLS close without waiting for the client's (which it may never send).
                self.connection.settimeout(0)
                try:
                    self.connection.unwrap()
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    pass
                self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--time-limit", type=float, default=120)
    args = parser.parse_args()

    server = Server(args)
    print(server.server_address[1], flush=True)

    def stop():
        server.stopping.set()
        server.shutdown()

    timer = threading.Timer(args.time_limit, stop)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
