#!/usr/bin/env python3
"""getwork test server for korvald's tests (Python 3 standard library only).

Start:
    getwork_server.py [--host 127.0.0.1] [--port 0] [--port-file FILE]
                      [--user U] [--password P] [--no-auth]
                      [--target HEX64] [--algo sha256d|scrypt|quark]
                      [--longpoll PATH] [--stratum URL] [--submitold]
                      [--header-file FILE]

It binds 127.0.0.1 (port 0: a free port), then prints "PORT <n>" on its own
line on standard output and, with --port-file, writes the number into FILE.
Stop it with SIGTERM or SIGKILL.

Mining requests: every POST outside /control/ is a JSON-RPC call and needs
HTTP Basic authentication with --user/--password (default user "user",
password "pass"; --no-auth accepts anything).
  - "getwork" with params []: new work of its own making: "data" (256 hex
    digits, the header words little-endian as getwork sends them, SHA-256
    padding included) and "target" (64 hex digits, --target; default
    2^240 - 1, about one share in 65536 hashes). With --header-file the
    first fetches get the file's headers in turn (a test that needs a
    share at a known nonce), the later ones headers of the server's making.
  - "getwork" with params [hex]: a share. The server checks that it issued
    the header (first 76 bytes), that it is for the current block (else
    stale, unless submitold is set), that it was not sent before
    (duplicate) and that the proof-of-work hash of the 80-byte header as
    a little-endian 256-bit number is at most the target the work was
    issued with. The hash is
    sha256d; with --algo scrypt, scrypt(N=1024, r=1, p=1) of the header
    with itself as salt; with --algo quark, the quark chain of
    quark_hash.py beside this file (imported on first use, so the other
    algorithms start without it). Reply: "result"
    true or false; a rejection carries "X-Reject-Reason" (stale,
    duplicate, unknown-work, high-hash, malformed, forced).
  - A POST to the long-poll path (--longpoll, e.g. /LP) is a long poll: it
    is held open until /control/newblock (or lp_hold_max seconds), then
    answered with new work, with "submitold" in the result when configured.
Every getwork reply carries "X-Long-Polling: <longpoll_header>" and
"X-Stratum: <stratum>" when these are configured.

Control interface (no authentication), JSON in and out:
  GET  /control/state     {"port", "block", "counts": {fetch, submit,
                          longpoll, accepted, rejected, stale, duplicate,
                          invalid, forced, unauthorized},
                          "waiting_longpolls", "config", "faults"}
  GET  /control/requests  the request log: a list of {"n", "time" (of
                          arrival, seconds since 1970), "peer": [ip,
                          port], "method", "path", "headers": [[name,
                          value], ...] in arrival order, "auth" (decoded
                          user:pass or null), "body", "kind" (fetch,
                          submit, longpoll, other), "reply" (body of a
                          short 200 reply)}
  POST /control/config    partial config object: target, user, password,
                          auth (bool), algo (sha256d, scrypt or quark; any
                          other value is refused with 400 and nothing is
                          changed), longpoll_path, longpoll_header (null:
                          no header), stratum (null: no header), submitold
                          (null: member left out), reject_reason_header
                          (bool), lp_hold_max (seconds; 0: a long poll
                          is answered at once)
  POST /control/fault     a fault object or a list of them, queued in order;
                          each request takes the first pending fault that
                          matches its kind when it arrives (a long poll
                          that found none takes one when it is answered):
                          {"fault": NAME, "on": "fetch"|"submit"|"longpoll"|
                           "any" (default "any"), "count": N (default 1,
                           -1 for ever), "headers": {extra reply headers},
                           ...parameters}
                          NAME: http500, empty, notjson, result_null,
                          error_object, error_string, empty_object, data254,
                          data255, data_not_string, no_data, target_nonhex,
                          gzip, redirect ("status", default 307, and
                          "location"; redirect307 is the same), slow ("seconds",
                          default 5, then the normal reply), reject (forced
                          rejection of a share), huge ("size" bytes of
                          white space before a valid reply, default 20 MiB),
                          close (connection closed without a reply), raw
                          ("status", "body" sent as given)
  POST /control/clear_faults
  POST /control/newblock  new previous-block hash; releases held long polls
  POST /control/reset     clears counts, request log, faults and share memory
"""

import argparse
import base64
import gzip
import hashlib
import json
import os
import select
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

MAX_BODY = 1 << 20
DEFAULT_TARGET = "ff" * 30 + "0000"
ALGOS = ("sha256d", "scrypt", "quark")


class State:
    def __init__(self, args):
        self.lock = threading.Condition()
        self.config = {
            "user": args.user,
            "password": args.password,
            "auth": not args.no_auth,
            "target": args.target,
            "algo": args.algo,
            "longpoll_path": args.longpoll,
            "longpoll_header": args.longpoll,
            "stratum": args.stratum,
            "submitold": True if args.submitold else None,
            "reject_reason_header": True,
            "lp_hold_max": 600,
        }
        self.port = 0
        self.block = 0
        self.prevhash = os.urandom(32)
        self.works = {}  # header[:76] -> (block number, target it was issued with)
        self.fixed_headers = []  # issued first, in order
        if args.header_file:
            with open(args.header_file) as f:
                self.fixed_headers = [bytes.fromhex(h)[:76] for h in json.load(f)]
        self.reset()

    def reset(self):
        self.counts = dict.fromkeys(
            ["fetch", "submit", "longpoll", "accepted", "rejected", "stale", "duplicate",
             "invalid", "forced", "unauthorized"], 0)
        self.requests = []
        self.faults = []
        self.submitted = set()
        self.waiting = 0

    def new_block(self):
        self.block += 1
        self.prevhash = os.urandom(32)
        self.lock.notify_all()

    def take_fault(self, kind):
        for fault in self.faults:
            if fault.get("on", "any") in ("any", kind):
                count = fault.get("count", 1)
                if count > 0:
                    fault["count"] = count - 1
                    if count == 1:
                        self.faults.remove(fault)
                return fault
        return None


def swap32(b):
    return b"".join(b[i:i + 4][::-1] for i in range(0, len(b), 4))


def make_work(state):
    """Header as hashed (80 bytes), then the getwork data hex."""
    if state.fixed_headers:
        header = state.fixed_headers.pop(0) + bytes(4)
    else:
        header = (struct.pack(">I", 2) + state.prevhash + os.urandom(32) +
                  struct.pack(">III", int(time.time()), 0x1d00ffff, 0))
    state.works[header[:76]] = (state.block, state.config["target"])
    padding = struct.pack("<I", 0x80000000) + bytes(40) + struct.pack("<I", 0x280)
    return (swap32(header) + padding).hex()


def pow_hash(algo, header):
    if algo == "scrypt":
        return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    if algo == "quark":
        import quark_hash  # builds its tables in about 20 ms: only when needed
        return quark_hash.hash9(header)
    return hashlib.sha256(hashlib.sha256(header).digest()).digest()


def check_share(state, hexdata):
    """Returns None for an accepted share, else the reject reason."""
    try:
        data = bytes.fromhex(hexdata)
    except (ValueError, TypeError):
        return "malformed"
    if len(data) != 128:
        return "malformed"
    header = swap32(data[:80])
    issued = state.works.get(header[:76])
    if issued is None:
        return "unknown-work"
    block, target_hex = issued
    if block != state.block and not state.config["submitold"]:
        return "stale"
    if header in state.submitted:
        return "duplicate"
    state.submitted.add(header)
    digest = pow_hash(state.config["algo"], header)
    target = int.from_bytes(bytes.fromhex(target_hex), "little")
    if int.from_bytes(digest, "little") > target:
        return "high-hash"
    return None


REASON_COUNT = {"stale": "stale", "duplicate": "duplicate", "forced": "forced"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "getwork-test/1"

    def log_message(self, fmt, *args):
        pass

    # -- plumbing --------------------------------------------------------
    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                parts.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(parts)
        length = min(int(self.headers.get("Content-Length", "0") or 0), MAX_BODY)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", headers=None, ctype="application/json"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if (getattr(self, "rec", None) is not None and status == 200 and len(body) < 4096
                and b"\0" not in body and "Content-Encoding" not in (headers or {})):
            with self.server.state.lock:
                self.rec["reply"] = body.decode("utf-8", "replace")
        if body:
            self.wfile.write(body)

    def send_json(self, obj, headers=None):
        self.send(200, json.dumps(obj), headers)

    def client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    # -- control ---------------------------------------------------------
    def do_GET(self):
        self.rec = None
        state = self.server.state
        path = urlsplit(self.path).path
        with state.lock:
            if path == "/control/state":
                return self.send_json({
                    "port": state.port, "block": state.block, "counts": state.counts,
                    "waiting_longpolls": state.waiting, "config": state.config,
                    "faults": state.faults})
            if path == "/control/requests":
                return self.send_json(state.requests)
        self.send(404, b"not found\n", ctype="text/plain")

    def control_post(self, path, body):
        state = self.server.state
        try:
            arg = json.loads(body) if body.strip() else None
        except ValueError:
            return self.send(400, b"bad json\n", ctype="text/plain")
        with state.lock:
            if path == "/control/config" and isinstance(arg, dict):
                # An unknown algorithm would otherwise be checked as sha256d.
                if "algo" in arg and arg["algo"] not in ALGOS:
                    return self.send(400, b"unknown algo\n", ctype="text/plain")
                state.config.update(arg)
                return self.send_json(state.config)
            if path == "/control/fault" and isinstance(arg, (dict, list)):
                state.faults.extend(arg if isinstance(arg, list) else [arg])
                return self.send_json(state.faults)
            if path == "/control/clear_faults":
                state.faults.clear()
                return self.send_json([])
            if path == "/control/newblock":
                state.new_block()
                return self.send_json({"block": state.block})
            if path == "/control/reset":
                state.reset()
                return self.send_json({})
        self.send(404, b"not found\n", ctype="text/plain")

    # -- mining ----------------------------------------------------------
    def do_POST(self):
        self.rec = None
        body = self.read_body()
        path = urlsplit(self.path).path
        if path.startswith("/control/"):
            return self.control_post(path, body)
        state = self.server.state
        with state.lock:
            kind = self.classify(path, body)
            self.record(kind, body)
            if not self.authorized():
                state.counts["unauthorized"] += 1
                return self.send(401, b"unauthorized\n", {"WWW-Authenticate": 'Basic realm="getwork"'},
                                 ctype="text/plain")
            fault = state.take_fault(kind)
        if fault and self.apply_fault(fault, kind):
            return
        if kind == "longpoll":
            return self.serve_longpoll(fault)
        with state.lock:
            self.serve_getwork(kind, body, fault)

    def classify(self, path, body):
        lp_path = self.server.state.config["longpoll_path"]
        if lp_path and path == lp_path:
            return "longpoll"
        try:
            req = json.loads(body)
            params = req.get("params")
            if req.get("method") == "getwork":
                return "submit" if params else "fetch"
        except (ValueError, AttributeError):
            pass
        return "other"

    def record(self, kind, body):
        state = self.server.state
        auth = self.headers.get("Authorization", "")
        decoded = None
        if auth.startswith("Basic "):
            try:
                decoded = base64.b64decode(auth[6:]).decode("utf-8", "replace")
            except ValueError:
                decoded = None
        self.rec = {
            "n": len(state.requests), "time": time.time(), "peer": list(self.client_address[:2]),
            "method": self.command, "path": self.path, "headers": [list(h) for h in self.headers.items()],
            "auth": decoded, "body": body.decode("utf-8", "replace"), "kind": kind}
        state.requests.append(self.rec)

    def authorized(self):
        cfg = self.server.state.config
        if not cfg["auth"]:
            return True
        want = base64.b64encode(f"{cfg['user']}:{cfg['password']}".encode()).decode()
        return self.headers.get("Authorization", "") == "Basic " + want

    def reply_headers(self, fault):
        cfg = self.server.state.config
        headers = {}
        if cfg["longpoll_header"]:
            headers["X-Long-Polling"] = cfg["longpoll_header"]
        if cfg["stratum"]:
            headers["X-Stratum"] = cfg["stratum"]
        if fault:
            headers.update(fault.get("headers", {}))
        return headers

    def work_reply(self, fault, longpoll=False):
        """A getwork fetch reply; faults of the reply's content apply here."""
        state = self.server.state
        result = {"data": make_work(state), "target": state.config["target"]}
        if longpoll and state.config["submitold"] is not None:
            result["submitold"] = state.config["submitold"]
        name = fault["fault"] if fault else None
        if name == "data254":
            result["data"] = result["data"][:254]
        elif name == "data255":
            result["data"] = result["data"][:255]
        elif name == "target_nonhex":
            result["target"] = "zz" + result["target"][2:]
        elif name == "data_not_string":
            result["data"] = 12345
        elif name == "no_data":
            del result["data"]
        return {"result": result, "error": None, "id": 0}

    def apply_fault(self, fault, kind):
        """Sends a fault reply and returns True, or returns False when the
        fault only changes the normal reply."""
        name = fault["fault"]
        headers = self.reply_headers(fault)
        canned = {
            "result_null": {"result": None, "error": None, "id": 0},
            "error_object": {"result": None, "error": {"code": -1, "message": "test error"}, "id": 0},
            "error_string": {"result": True, "error": "test error", "id": 0},
            "empty_object": {},
        }
        if name == "http500":
            self.send(500, b"internal error\n", headers, ctype="text/plain")
        elif name == "empty":
            self.send(200, b"", headers)
        elif name == "notjson":
            self.send(200, b"this is not json\n", headers)
        elif name in canned:
            self.send(200, json.dumps(canned[name]), headers)
        elif name == "raw":
            self.send(fault.get("status", 200), fault.get("body", ""), headers)
        elif name in ("redirect", "redirect307"):
            headers["Location"] = fault.get("location", self.path.split("?")[0] + "?redirected")
            self.send(fault.get("status", 307), b"", headers, ctype="text/plain")
        elif name == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif name == "slow":
            time.sleep(fault.get("seconds", 5))
            return False
        elif name == "gzip" and kind == "fetch":
            with self.server.state.lock:
                body = gzip.compress(json.dumps(self.work_reply(None)).encode())
            headers["Content-Encoding"] = "gzip"
            self.send(200, body, headers)
        elif name == "huge" and kind == "fetch":
            with self.server.state.lock:
                body = json.dumps(self.work_reply(None)).encode()
            self.send(200, b" " * fault.get("size", 20 << 20) + body, headers)
        else:
            return False
        return True

    def serve_getwork(self, kind, body, fault):
        state = self.server.state
        headers = self.reply_headers(fault)
        if kind == "fetch":
            state.counts["fetch"] += 1
            return self.send_json(self.work_reply(fault), headers)
        if kind != "submit":
            return self.send_json({"result": None, "error": {"code": -32601, "message": "unknown method"},
                                   "id": None}, headers)
        state.counts["submit"] += 1
        req = json.loads(body)
        reason = check_share(state, req["params"][0])
        if reason is None and fault and fault["fault"] == "reject":
            reason = "forced"
        if reason is None:
            state.counts["accepted"] += 1
        else:
            state.counts["rejected"] += 1
            state.counts[REASON_COUNT.get(reason, "invalid")] += 1
            if state.config["reject_reason_header"]:
                headers["X-Reject-Reason"] = reason
        self.send_json({"result": reason is None, "error": None, "id": req.get("id")}, headers)

    def serve_longpoll(self, fault):
        """Holds the poll until a new block. A fault queued while it was
        held applies to its reply."""
        state = self.server.state
        with state.lock:
            state.waiting += 1
            block = state.block
            deadline = time.time() + state.config["lp_hold_max"]
            try:
                while state.block == block and time.time() < deadline:
                    state.lock.wait(0.2)
                    if self.client_gone():
                        self.close_connection = True
                        return
            finally:
                state.waiting -= 1
            if fault is None:
                fault = state.take_fault("longpoll")
        if fault and self.apply_fault(fault, "longpoll"):
            return
        with state.lock:
            state.counts["longpoll"] += 1
            reply = self.work_reply(fault, longpoll=True)
            headers = self.reply_headers(fault)
        self.send_json(reply, headers)


def main():
    ap = argparse.ArgumentParser(description="getwork test server")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="pass")
    ap.add_argument("--no-auth", action="store_true")
    ap.add_argument("--target", default=DEFAULT_TARGET)
    ap.add_argument("--algo", choices=ALGOS, default="sha256d")
    ap.add_argument("--longpoll", default=None, help="long-poll path, e.g. /LP")
    ap.add_argument("--stratum", default=None, help="X-Stratum header value")
    ap.add_argument("--submitold", action="store_true")
    ap.add_argument("--header-file", help="JSON list of headers (hex, as hashed, nonce left out) "
                                          "that the first fetches get, in order")
    args = ap.parse_args()
    if len(bytes.fromhex(args.target)) != 32:
        ap.error("--target needs 64 hex digits")

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.state = State(args)
    server.state.port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{server.state.port}\n")
        os.replace(tmp, args.port_file)
    print(f"PORT {server.state.port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
