#!/usr/bin/env python3
"""Scriptable loopback HTTP/HTTPS server for tests.

Serve:
    test_server.py [--config FILE] [--routes JSON] [--files DIR] [--tls DIR] [--log FILE]

Listens on 127.0.0.1 on a free port and prints that port as the first line of standard
output once it accepts connections. Ends on SIGTERM/SIGINT. Each connection carries one
response and is then closed (Connection: close).

    --config FILE  a JSON file {"routes": {...}, "files": DIR}
    --routes JSON  the same "routes" object given inline (merged over --config)
    --files DIR    serve files from DIR for paths that no route names (200, content-length)
    --tls DIR      speak HTTPS with DIR/server.pem and DIR/server-key.pem (see make-ca)
    --log FILE     append one JSON line per request: {"method","path","headers":[[k,v],...]}

Make a test certificate authority and a server certificate for 127.0.0.1 and localhost:
    test_server.py make-ca DIR [OPENSSL]   writes DIR/ca.pem, DIR/server.pem, DIR/server-key.pem
                                           (OPENSSL: the openssl program, by default the PATH's)

A route is looked up by the request path without its query. Built in:
    /redirect/N/REST   redirects (302) to /redirect/N-1/REST, and /redirect/1/REST to /REST,
                       so it takes N redirects to reach /REST.
Route members (all optional):
    status          status code (200)
    reason          reason phrase on the status line; "" sends "CODE " and null sends "CODE"
                    alone; default: Python's standard phrase for the code
    headers         [[name, value], ...] sent as given, in order
    location        adds a Location header (status defaults to 302)
    body            text body (UTF-8)
    body_hex        body given as hex
    body_file       body read from this file
    body_size       generated body of this many bytes (repeating 0..255 pattern)
    content_length  announced length: a number to announce that instead of the real one,
                    false to send none (body then ends when the connection closes);
                    default: the real length (ignored when chunked)
    chunked         send "Transfer-Encoding: chunked", pieces of chunk_size (default 16384)
    chunk_size      see chunked
    trailers        [[name, value], ...] trailer fields after the last chunk (chunked only)
    bad_chunk       chunked only: send a malformed chunk-size line after the body
    stop_after      close the connection after this many body bytes (on the wire, after framing)
    stall_before    seconds to wait before sending anything
    stall_after     body bytes to send before stalling for stall_seconds (then continue)
    stall_seconds   see stall_after (default 3600)
    trickle_bytes   send the first this many body bytes one at a time, trickle_interval seconds
                    apart, then stall for stall_seconds (then continue)
    trickle_interval see trickle_bytes (default 1)
    pace            {"after": N, "piece": P, "interval": S}: send the first N body bytes at once,
                    then P bytes every S seconds until the body ends
    head_interval   send the response head one byte at a time, this many seconds apart
    big_head        [TOTAL, LINE]: add filler header lines of LINE bytes each (line break
                    included) until they make TOTAL bytes
    raw             exact response bytes (text), sent as they are instead of all the above
    body_seed       with body_size: the pattern starts at this byte value (another file, same size)
    ranges          send "Accept-Ranges: bytes" and answer "Range: bytes=N-" with 206 and the
                    rest from N, unless an If-Range names neither the route's ETag nor its
                    Last-Modified (given in headers), which gets the whole body with 200
    if_range        with ranges: false to ignore If-Range (a careless server)
    content_range   with ranges: this Content-Range instead of the true one (the body stays true)
    attempts        [{member: value, ...}, ...]: the n-th request of this path (from 0) takes the
                    n-th entry's members over the route's, the last entry for every later one
Unknown paths get 404 "Not Found" with an empty body.
"""

import argparse
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_ca(directory, openssl="openssl"):
    # Only options that OpenSSL 3 and LibreSSL (macOS's openssl) both take: the curve from an
    # ecparam file rather than -pkeyopt, and the extensions from a config file rather than -addext.
    os.makedirs(directory, exist_ok=True)
    p = lambda name: os.path.join(directory, name)
    run = lambda *args: subprocess.run((openssl,) + args, check=True, capture_output=True)
    with open(p("ca.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name = dn\n[dn]\n"
                "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n")
    with open(p("server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "extendedKeyUsage=serverAuth\n")
    run("ecparam", "-name", "prime256v1", "-out", p("p256.pem"))
    run("req", "-x509", "-newkey", "ec:" + p("p256.pem"), "-nodes", "-keyout", p("ca-key.pem"),
        "-out", p("ca.pem"), "-days", "30", "-subj", "/CN=Kelp Test Root CA", "-config", p("ca.cnf"),
        "-extensions", "v3_ca")
    run("req", "-new", "-newkey", "ec:" + p("p256.pem"), "-nodes", "-keyout", p("server-key.pem"),
        "-out", p("server.csr"), "-subj", "/CN=127.0.0.1", "-config", p("ca.cnf"))
    run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca-key.pem"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "30", "-extfile", p("server.ext"))


def generated(size, seed=0):
    pattern = bytes((seed + i) % 256 for i in range(256))
    whole, rest = divmod(size, 256)
    return pattern * whole + pattern[:rest]


def route_body(route):
    if "body" in route:
        return route["body"].encode()
    if "body_hex" in route:
        return bytes.fromhex(route["body_hex"])
    if "body_file" in route:
        with open(route["body_file"], "rb") as f:
            return f.read()
    if "body_size" in route:
        return generated(int(route["body_size"]), int(route.get("body_seed", 0)))
    return b""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kelp-test-server"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        route = self.lookup(path)
        attempts = route.get("attempts")
        if attempts:
            with self.server.log_lock:
                n = self.server.hits.get(path, 0)
                self.server.hits[path] = n + 1
            route = dict(route, **attempts[min(n, len(attempts) - 1)])
        try:
            self.respond(route)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    do_HEAD = do_GET
    do_POST = do_GET

    def record(self):
        log = self.server.options.log
        if not log:
            return
        line = json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items())})
        with self.server.log_lock, open(log, "a") as f:
            f.write(line + "\n")

    def lookup(self, path):
        routes = self.server.routes
        if path in routes:
            return routes[path]
        parts = path.split("/", 3)
        if len(parts) == 4 and parts[1] == "redirect" and parts[2].isdigit():
            n = int(parts[2])
            target = "/" + parts[3] if n <= 1 else "/redirect/%d/%s" % (n - 1, parts[3])
            return {"status": 302, "location": target}
        files = self.server.files
        if files:
            candidate = os.path.realpath(os.path.join(files, path.lstrip("/")))
            if candidate.startswith(os.path.realpath(files) + os.sep) and os.path.isfile(candidate):
                return {"body_file": candidate}
        return {"status": 404, "reason": "Not Found"}

    def respond(self, route):
        if route.get("stall_before"):
            time.sleep(float(route["stall_before"]))
        if "raw" in route:
            self.wfile.write(route["raw"].encode("latin-1"))
            self.wfile.flush()
            return
        status = int(route.get("status", 302 if "location" in route else 200))
        reason = route.get("reason", self.responses.get(status, ("",))[0])
        status_line = "HTTP/1.1 %d" % status if reason is None else "HTTP/1.1 %d %s" % (status, reason)
        body = route_body(route)
        chunked = bool(route.get("chunked"))
        extra = []
        if route.get("ranges") and status == 200:
            extra.append("Accept-Ranges: bytes")
            start = self.range_start(route, len(body))
            if start is not None:
                status, reason = 206, "Partial Content"
                status_line = "HTTP/1.1 206 Partial Content"
                extra.append("Content-Range: " + route.get(
                    "content_range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))))
                body = body[start:]
        head = [status_line]
        if "location" in route:
            head.append("Location: " + route["location"])
        for name, value in route.get("headers", []):
            head.append("%s: %s" % (name, value))
        head += extra
        if chunked:
            head.append("Transfer-Encoding: chunked")
        else:
            announced = route.get("content_length", len(body))
            if announced is not False:
                head.append("Content-Length: %d" % int(announced))
        head.append("Connection: close")
        self.send_head(route, head)
        if self.command == "HEAD":
            return
        self.send_body(route, self.framed(route, body) if chunked else body)

    def send_head(self, route, lines):
        big = route.get("big_head")
        if big:
            total, line = int(big[0]), int(big[1])
            filler = "X-Filler: " + "a" * max(0, line - len("X-Filler: ") - 2)
            lines = lines[:1] + [filler] * max(1, total // line) + lines[1:]
        wire = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        interval = route.get("head_interval")
        if interval is None:
            self.wfile.write(wire)
            return
        for i in range(len(wire)):
            self.wfile.write(wire[i:i + 1])
            self.wfile.flush()
            time.sleep(float(interval))

    def range_start(self, route, size):
        """The first byte asked for by "Range: bytes=N-" when it is to be honoured, else None."""
        asked = self.headers.get("Range", "")
        if not asked.startswith("bytes=") or not asked.endswith("-") or not asked[6:-1].isdigit():
            return None
        start = int(asked[6:-1])
        if_range = self.headers.get("If-Range")
        validators = [v for n, v in route.get("headers", []) if n.lower() in ("etag", "last-modified")]
        if route.get("if_range") is False:
            if_range = None
        if (if_range is not None and if_range not in validators) or start >= size:
            return None
        return start

    def framed(self, route, body):
        size = int(route.get("chunk_size", 16384))
        out = bytearray()
        for i in range(0, len(body), size):
            piece = body[i:i + size]
            out += b"%x\r\n" % len(piece) + piece + b"\r\n"
        if route.get("bad_chunk"):
            out += b"zz\r\n"
            return bytes(out)
        out += b"0\r\n"
        for name, value in route.get("trailers", []):
            out += ("%s: %s\r\n" % (name, value)).encode("latin-1")
        out += b"\r\n"
        return bytes(out)

    def send_body(self, route, wire):
        stop = route.get("stop_after")
        if stop is not None:
            wire = wire[:int(stop)]
        trickle = int(route.get("trickle_bytes", 0))
        if trickle:
            for i in range(min(trickle, len(wire))):
                self.wfile.write(wire[i:i + 1])
                self.wfile.flush()
                time.sleep(float(route.get("trickle_interval", 1)))
            time.sleep(float(route.get("stall_seconds", 3600)))
            wire = wire[trickle:]
        pace = route.get("pace")
        if pace:
            after, piece = int(pace.get("after", 0)), int(pace["piece"])
            self.wfile.write(wire[:after])
            self.wfile.flush()
            for i in range(after, len(wire), piece):
                time.sleep(float(pace["interval"]))
                self.wfile.write(wire[i:i + piece])
                self.wfile.flush()
            return
        stall_at = route.get("stall_after")
        if stall_at is not None:
            stall_at = int(stall_at)
            self.wfile.write(wire[:stall_at])
            self.wfile.flush()
            time.sleep(float(route.get("stall_seconds", 3600)))
            wire = wire[stall_at:]
        step = 1 << 20
        for i in range(0, len(wire), step):
            self.wfile.write(wire[i:i + step])
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def serve(options):
    routes, files = {}, options.files
    if options.config:
        with open(options.config) as f:
            config = json.load(f)
        routes.update(config.get("routes", {}))
        files = files or config.get("files")
    if options.routes:
        routes.update(json.loads(options.routes))

    server = Server(("127.0.0.1", 0), Handler)
    server.routes, server.files, server.options = routes, files, options
    server.log_lock = threading.Lock()
    server.hits = {}
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(options.tls, "server.pem"), os.path.join(options.tls, "server-key.pem"))
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that crashes never sends SIGTERM; a server it leaves behind would keep ctest's
    # output pipe open and hang the run. Reparenting tells us the test is gone.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        stop()

    threading.Thread(target=watch_parent, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


def main():
    if len(sys.argv) in (3, 4) and sys.argv[1] == "make-ca":
        make_ca(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--config")
    parser.add_argument("--routes")
    parser.add_argument("--files")
    parser.add_argument("--tls")
    parser.add_argument("--log")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
