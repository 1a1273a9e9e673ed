#!/usr/bin/env python3
"""Stratum test server for korvald's tests (Python 3 standard library only).

Start:
    stratum_server.py [--host 127.0.0.1] [--port 0] [--control-port 0]
                      [--port-file FILE] [--algo sha256d|scrypt|quark]
                      [--difficulty D] [--extranonce1-size N]
                      [--extranonce2-size N] [--branches N]
                      [--user U] [--password P] [--no-auth]
                      [--job-after subscribe|authorize] [--ntime-window S]
                      [--accept-stale]

Stratum (one JSON text per line) is served on --port, 0 meaning a free port;
a given port is bound with SO_REUSEADDR, so a test can stop the server and
start it again on the same port. The control interface is HTTP on
--control-port. The server prints "PORT <n>" and "CONTROL <n>" on standard
output and, with --port-file, writes both numbers into FILE, one a line,
the Stratum port first. Stop it with SIGTERM or SIGKILL.

Mining: each connection has its own thread and number (1, 2, ...).
  - "mining.subscribe": a new session id and extranonce 1 (a session id the
    client offers and this process issued resumes that session and its
    extranonce 1, unless resume_sessions is off). Then "set_difficulty"
    and the current job follow, right after the reply (job_after
    "subscribe") or after the authorize reply ("authorize").
  - "mining.authorize": result true for --user/--password (default "user",
    "pass"; --no-auth accepts anything), else false. The worker counts as
    authorized from the moment the reply goes out, so shares sent before a
    late reply are refused as unauthorized.
  - "mining.submit": the share is rebuilt and checked: coinbase = coinb1 +
    extranonce 1 + extranonce 2 + coinb2, merkle root from its sha256d and
    the branches, the 80-byte header with version, ntime, nbits and nonce
    byte-reversed and prevhash reversed in 4-byte groups; sha256d, scrypt
    (N=1024, r=1, p=1, salt = header) or quark (tools/quark_hash.py) of it
    as a little-endian number must be at most the target of the difficulty
    the job was notified under (the client's double-precision conversion;
    scrypt difficulty divided by 65536). Reject reasons, each counted:
    malformed, unauthorized, unknown-job, stale (a job from before the
    latest clean job, unless accept_stale), bad-extranonce2, bad-ntime
    (more than ntime_window seconds from the job's), duplicate, high-hash,
    forced. Reply: result true, or false with error [code, reason, null].
  - Every new job goes to every subscribed connection, preceded by
    "mining.set_difficulty" when the difficulty the client holds differs.
  What the server takes as the client's subscription values, difficulty and
  jobs comes from the lines it actually sent, read the way the client reads
  them, so faults that bend those lines keep the share check in step.

Control interface (no authentication), JSON in and out:
  GET  /control/state    {"port", "control_port", "algo", "block",
                         "counts", "config", "faults", "current_job",
                         "connections": [{conn, peer, open, subscribed,
                         offered_sids, sid, extranonce1, extranonce2_size,
                         authorized, user, difficulty}]}
  GET  /control/log      every line received and sent and every connection
                         event, in order: {"n", "conn", "time" (seconds
                         since 1970), "dir" (in, out, event), "line",
                         "method", "kind", "fault" (names of the faults it
                         took), "dropped" (true: not sent, or not answered)}.
                         "method" of a received line is its method, or
                         "reply" (a client reply), "invalid" (not JSON) or
                         "other"; of a sent line the pushed method or, for
                         a reply, the request's method. "kind" is the event
                         (below) the line matched faults under; "extra"
                         for a line a fault added. Query filters: dir,
                         method, kind, conn, since (n). Texts over 64 KiB
                         are cut ("size" holds the length).
  GET  /control/jobs     the jobs, oldest first
  GET  /control/shares   every submitted share: conn, params, reason (null:
                         accepted), hash and target (64 hex digits each)
  POST /control/config   partial config: algo, difficulty, user, password,
                         auth, extranonce1 (hex, null: one per session),
                         extranonce1_size, extranonce2_size, branches,
                         job_after, ntime_window, accept_stale,
                         resume_sessions, session_id (null: generated)
  POST /control/newjob   {"clean": bool, "branches": N, and any job field
                         to set: job_id, prevhash, coinb1, coinb2, merkle,
                         version, nbits, ntime} -> the job; sent to all
  POST /control/newblock new previous-block hash and a clean job -> the job
  POST /control/send     {"line": text or "hex": bytes, "newline": true,
                         "conn": N (default every open connection)}
  POST /control/set_difficulty  {"value": number or "raw": text, "conn"}
  POST /control/reconnect       {"host", "port", "port_string": bool, "conn"}
  POST /control/get_version     {"id": any (absent: no id), "conn"}
  POST /control/show_message    {"text" (absent: no params), "id", "conn"}
  POST /control/close    {"conn" (default all), "reset": bool (RST)}
  POST /control/fault    a fault object or a list, queued in order
  POST /control/clear_faults
  POST /control/reset    clears counts, log, faults, shares and sessions
  The sending calls return {"sent": [conn, ...]}.

Faults (POST /control/fault): their events, kinds and parameters are
listed in tools/stratum_faults.py.
"""

import argparse
import json
import math
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from stratum_client_view import client_decode, client_view, method_of, param
from stratum_faults import FAULTS, apply_content, deliver, extra_lines, frame, later
from stratum_messages import RAW, encode, notify_message, server_method
from stratum_share import block_header, coinbase_halves, is_hex, pow_hash, share_target

MAX_LINE = 1 << 20        # longest line accepted from a client
LOG_TEXT = 1 << 16        # longest text kept in the log

REQUESTS = {"mining.subscribe": "subscribe", "mining.authorize": "authorize", "mining.submit": "submit"}

REJECT_CODES = {"unknown-job": 21, "stale": 21, "duplicate": 22, "high-hash": 23, "unauthorized": 24}

COUNTS = ["connections", "refused", "subscribe", "authorize", "auth_failed", "submit", "accepted", "rejected",
          "stale", "duplicate", "unknown-job", "high-hash", "bad-extranonce2", "bad-ntime", "malformed",
          "forced", "unauthorized", "replies", "invalid", "other"]


class Conn:
    def __init__(self, num, sock, peer):
        self.num, self.sock, self.peer = num, sock, peer
        self.send_lock = threading.Lock()
        self.open = True
        self.silent_until = 0.0
        self.hold = None          # lines held back for one coalesced write
        self.subscribed = self.authorized = False
        self.offered_sids = []
        self.sid = self.user = None
        self.extranonce1 = ""
        self.extranonce2_size = None
        self.difficulty = 1.0
        self.jobs = {}            # job id -> difficulty the client holds it under

    def silent(self):
        return time.time() < self.silent_until

    def info(self):
        return {"conn": self.num, "peer": list(self.peer[:2]), "open": self.open, "subscribed": self.subscribed,
                "offered_sids": self.offered_sids, "sid": self.sid, "extranonce1": self.extranonce1,
                "extranonce2_size": self.extranonce2_size, "authorized": self.authorized, "user": self.user,
                "difficulty": self.difficulty}

    def close(self, reset=False):
        """Ends the connection; its reader thread wakes and releases the socket."""
        self.open = False
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.shutdown(socket.SHUT_RD)
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def write(self, data):
        """False when the bytes could not be sent (the client went away)."""
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False


class State:
    def __init__(self, args):
        self.lock = threading.RLock()
        self.config = {
            "algo": args.algo, "difficulty": args.difficulty, "user": args.user, "password": args.password,
            "auth": not args.no_auth, "extranonce1": None, "extranonce1_size": args.extranonce1_size,
            "extranonce2_size": args.extranonce2_size, "branches": args.branches, "job_after": args.job_after,
            "ntime_window": args.ntime_window, "accept_stale": args.accept_stale, "resume_sessions": True,
            "session_id": None,
        }
        self.port = self.control_port = 0
        self.conns = {}
        self.next_conn = 1
        self.block = 0
        self.clean_seq = 0
        self.jobs = {}
        self.job_order = []
        self.prevhash = os.urandom(32).hex()
        self.tag = os.urandom(2)  # keeps session ids and extranonces of two server runs apart
        self.reset()
        self.current = self.make_job(True, None, {})

    def reset(self):
        self.counts = dict.fromkeys(COUNTS, 0)
        self.log = []
        self.faults = []
        self.shares = []
        self.submitted = set()
        self.sessions = {}    # sid -> {"extranonce1", "jobs"}
        self.next_session = 1

    def record(self, conn, direction, line, **extra):
        size = len(line)
        rec = {"n": len(self.log), "conn": conn.num if conn else 0, "time": time.time(), "dir": direction,
               "line": line[:LOG_TEXT]}
        if size > LOG_TEXT:
            rec["size"] = size
        rec.update(extra)
        self.log.append(rec)
        return rec

    def take_fault(self, cls, kind, conn):
        for fault in self.faults:
            name = fault.get("fault")
            on = fault.get("on", FAULTS[name][1])
            if FAULTS[name][0] != cls or on not in ("any", kind):
                continue
            if "conn" in fault and (conn is None or fault["conn"] != conn.num):
                continue
            count = fault.get("count", 1)
            if count > 0:
                fault["count"] = count - 1
                if count == 1:
                    self.faults.remove(fault)
            return fault
        return None

    def make_job(self, clean, branches, fields):
        seq = len(self.job_order)
        cfg = self.config
        coinb1, coinb2 = coinbase_halves(100000 + self.block, cfg["extranonce1_size"] + cfg["extranonce2_size"])
        n = cfg["branches"] if branches is None else branches
        job = {"job_id": "%x" % (seq + 1), "prevhash": self.prevhash, "coinb1": coinb1, "coinb2": coinb2,
               "merkle": [os.urandom(32).hex() for _ in range(n)], "version": "00000002",
               "nbits": "1d00ffff", "ntime": "%08x" % int(time.time()), "clean": bool(clean)}
        job.update({k: v for k, v in fields.items() if k in job})
        job.update(seq=seq, difficulty=cfg["difficulty"])
        if job["clean"]:
            self.clean_seq = seq
        self.prevhash = job["prevhash"]
        self.jobs[job["job_id"]] = job
        self.job_order.append(job)
        self.current = job
        return job

    def new_session(self, conn, offered):
        """Session id and extranonce 1 for a subscription."""
        cfg = self.config
        known = self.sessions.get(offered) if cfg["resume_sessions"] else None
        if known is None:
            sid = cfg["session_id"] or "%s%08x" % (self.tag.hex(), self.next_session)
            en1 = cfg["extranonce1"]
            if en1 is None:
                size = cfg["extranonce1_size"]
                tag = self.tag if size >= 4 else b""
                n = size - len(tag)
                en1 = (tag + (self.next_session % (1 << 8 * n)).to_bytes(n, "big")).hex()
            self.next_session += 1
            known = self.sessions[sid] = {"sid": sid, "extranonce1": en1, "jobs": {}}
        conn.sid = known["sid"]
        conn.jobs = known["jobs"]
        return known["sid"], known["extranonce1"]

    def check_share(self, conn, params):
        """Checks all but the hash. Returns (reason, what the hash test
        needs): the reason is None for a share that passes so far, which is
        remembered; what the hash test needs is None when the header cannot
        be built. A stale or duplicate share is hashed too, for the record."""
        if not (isinstance(params, list) and len(params) >= 5 and all(isinstance(p, str) for p in params[:5])):
            return "malformed", None
        user, job_id, en2, ntime, nonce = params[:5]
        if self.config["auth"] and (not conn.authorized or user != conn.user):
            return "unauthorized", None
        job = self.jobs.get(job_id)
        if job is None:
            return "unknown-job", None
        size = conn.extranonce2_size
        if type(size) is not int or not is_hex(en2, 2 * size):
            return "bad-extranonce2", None
        if (not is_hex(ntime, 8) or not is_hex(job["ntime"], 8)
                or abs(int(ntime, 16) - int(job["ntime"], 16)) > self.config["ntime_window"]):
            return "bad-ntime", None
        if not is_hex(nonce, 8):
            return "malformed", None
        try:
            header = block_header(job, conn.extranonce1, en2, ntime, nonce)
        except ValueError:  # a job made with hand-set fields that are not hex
            return "malformed", None
        difficulty = conn.jobs.get(job_id, job["difficulty"])
        work = (header, share_target(self.config["algo"], difficulty))
        if job["seq"] < self.clean_seq and not self.config["accept_stale"]:
            return "stale", work
        key = (job_id, conn.extranonce1.lower(), en2.lower(), ntime.lower(), nonce.lower())
        if key in self.submitted:
            return "duplicate", work
        self.submitted.add(key)
        return None, work


def send(state, conn, kind, obj, method=None, reply_to=None, newline=True):
    """Sends one message (a JSON object, or raw text or bytes) with the
    faults it takes, and logs each line of it."""
    with conn.send_lock:
        with state.lock:
            if not conn.open:
                return False
            main = obj if isinstance(obj, bytes) else None
            if conn.silent():
                text = main.decode("utf-8", "replace") if main is not None else encode(obj)
                state.record(conn, "out", text, method=method, kind=kind, dropped=True)
                return False
            content = state.take_fault("content", kind, conn) if main is None else None
            extra = state.take_fault("extra", kind, conn)
            transport = state.take_fault("transport", kind, conn)
            if main is None:
                main = apply_content(state, conn, content, obj).encode("utf-8", "surrogateescape")
            before, after = extra_lines(state, conn, extra)
            items = ([(t.encode(), True, "extra") for t in before] + [(main, newline, kind)]
                     + [(t.encode(), True, "extra") for t in after])
            faults = [f["fault"] for f in (content, extra, transport) if f]
            for data, _, k in items:
                text = data.decode("utf-8", "replace")
                state.record(conn, "out", text, method=method if k != "extra" else method_of(text), kind=k,
                             fault=faults or None)
                client_view(conn, text.split("\0")[0], reply_to if k != "extra" else None)
            data = frame(items, transport)
        deliver(conn, data, transport)
        return True


def send_job(state, conn, job, always_difficulty=False):
    with state.lock:
        difficulty = state.config["difficulty"]
        needed = always_difficulty or conn.difficulty != difficulty
    if needed:
        send(state, conn, "set_difficulty", {"id": None, "method": "mining.set_difficulty", "params": [difficulty]},
             "mining.set_difficulty")
    send(state, conn, "notify", notify_message(job), "mining.notify")


def broadcast_job(state, job):
    with state.lock:
        conns = [c for c in state.conns.values() if c.open and c.subscribed]
    for conn in conns:
        send_job(state, conn, job)


def respond(state, conn, kind, obj, method, fault, then=None, first=None):
    """The reply to a request, delayed or dropped when its fault says so;
    `first` runs right before it is sent, `then` after."""
    def go():
        if first:
            first()
        send(state, conn, kind, obj, method, reply_to=kind)
        if then:
            then()
    name = fault["fault"] if fault else None
    if name == "drop_reply" or (name in ("close", "reset") and fault.get("handled") and not fault.get("reply")):
        with state.lock:
            state.record(conn, "out", encode(dict(obj)), method=method, kind=kind, dropped=True)
    elif name == "delay_reply":
        later(fault.get("seconds", 5), go)
    else:
        go()


def on_subscribe(state, conn, msg, fault):
    params = msg.get("params")
    offered = param(params, 1)
    with state.lock:
        conn.offered_sids.append(offered if isinstance(offered, str) else None)
        sid, en1 = state.new_session(conn, offered)
        size = state.config["extranonce2_size"]
        after = state.config["job_after"] == "subscribe"
    obj = {"id": msg.get("id"), "result": [[["mining.set_difficulty", sid], ["mining.notify", sid]], en1, size],
           "error": None}
    then = (lambda: conn.subscribed and send_job(state, conn, state.current, True)) if after else None
    respond(state, conn, "subscribe", obj, "mining.subscribe", fault, then)


def on_authorize(state, conn, msg, fault):
    """A worker is authorized from its reply on, as at a pool that checks
    the worker before it answers: until a late reply has gone out, its
    shares are refused as unauthorized."""
    params = msg.get("params")
    with state.lock:
        cfg = state.config
        ok = not cfg["auth"] or (param(params, 0) == cfg["user"] and param(params, 1) == cfg["password"])
        conn.authorized, conn.user = False, param(params, 0)
        state.counts["auth_failed"] += not ok
        after = cfg["job_after"] == "authorize"

    def authorized():
        with state.lock:
            conn.authorized = ok
    obj = {"id": msg.get("id"), "result": ok, "error": None}
    then = (lambda: conn.subscribed and send_job(state, conn, state.current, True)) if after else None
    respond(state, conn, "authorize", obj, "mining.authorize", fault, then, authorized)


def on_submit(state, conn, msg, fault):
    params = msg.get("params")
    with state.lock:
        reason, work = state.check_share(conn, params)
        algo = state.config["algo"]
    digest = None
    if work:
        header, target = work
        digest = int.from_bytes(pow_hash(algo, header), "little")
        if reason is None and digest > target:
            reason = "high-hash"
    forced = reason is None and fault is not None and fault["fault"] == "reject"
    if forced:
        reason = fault.get("reason", "forced")
    with state.lock:
        state.counts["accepted" if reason is None else "rejected"] += 1
        if reason is not None:
            state.counts["forced" if forced else reason] += 1
        state.shares.append({"n": len(state.shares), "conn": conn.num, "params": params, "reason": reason,
                             "hash": None if digest is None else "%064x" % digest,
                             "target": "%064x" % work[1] if work else None})
    error = None
    if reason is not None:
        error = [fault.get("code", 20) if forced else REJECT_CODES.get(reason, 20), reason, None]
    obj = {"id": msg.get("id"), "result": reason is None, "error": error}
    respond(state, conn, "submit", obj, "mining.submit", fault)


def classify(msg):
    """(kind, method) of a received line."""
    if not isinstance(msg, dict):
        return "invalid", "invalid"
    method = msg.get("method")
    if isinstance(method, str):
        return REQUESTS.get(method, "other"), method
    if "id" in msg and ("result" in msg or "error" in msg):
        return "reply", "reply"
    return "other", "other"


def request_fault(state, conn, fault):
    """Applies a fault that acts on the connection; True when the request
    is still to be handled."""
    name = fault["fault"]
    if name in ("refuse", "close", "reset"):
        handled = bool(fault.get("reply") or fault.get("handled"))
        if not handled:
            conn.close(reset=name == "reset")
        return handled
    if name == "silence":
        seconds = fault.get("seconds")
        conn.silent_until = math.inf if seconds is None else time.time() + seconds
        return False
    return True


def on_line(state, conn, raw):
    """Handles one received line; False when the connection is to end."""
    text = raw.decode("utf-8", "replace")
    msg = client_decode(text)
    kind, method = classify(msg)
    with state.lock:
        rec = state.record(conn, "in", text, method=method, kind=kind)
        state.counts["replies" if kind == "reply" else kind] += 1
        if conn.silent():
            rec["dropped"] = True
            return True
        fault = state.take_fault("request", kind, conn)
    if fault and not request_fault(state, conn, fault):
        with state.lock:
            rec["dropped"] = True  # the fault took the request unhandled
        return conn.open
    handlers = {"subscribe": on_subscribe, "authorize": on_authorize, "submit": on_submit}
    if kind in handlers:
        handlers[kind](state, conn, msg, fault)
    elif kind == "other" and msg.get("id") is not None and isinstance(msg.get("method"), str):
        respond(state, conn, "other", {"id": msg["id"], "result": None, "error": [20, "unknown method", None]},
                msg["method"], fault)
    if fault and fault["fault"] in ("close", "reset"):
        conn.close(reset=fault["fault"] == "reset")
    return conn.open


def serve_connection(state, conn):
    buf = b""
    try:
        while conn.open:
            chunk = conn.sock.recv(65536)
            if not chunk:
                break
            buf += chunk
            while conn.open and b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if line.strip() and not on_line(state, conn, line.rstrip(b"\r")):
                    break
            if len(buf) > MAX_LINE:
                with state.lock:
                    state.record(conn, "event", "overlong line")
                break
    except OSError:
        pass
    finally:
        conn.open = False
        with conn.send_lock:
            conn.sock.close()
        with state.lock:
            state.record(conn, "event", "close")


def accept_loop(state, listener):
    while True:
        sock, peer = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # A client that stops reading must not hold a sender (a control
        # call among them) for ever.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 10, 0))
        with state.lock:
            conn = Conn(state.next_conn, sock, peer)
            state.next_conn += 1
            state.conns[conn.num] = conn
            state.counts["connections"] += 1
            state.record(conn, "event", "connect")
            fault = state.take_fault("request", "connect", conn)
        if fault and not request_fault(state, conn, fault) and not conn.open:
            with state.lock:
                state.counts["refused"] += 1
                state.record(conn, "event", fault["fault"])
        threading.Thread(target=serve_connection, args=(state, conn), daemon=True).start()


def log_filter(query):
    def one(name):
        return query.get(name, [None])[0]
    conn, since = one("conn"), one("since")
    checks = [(k, one(k)) for k in ("dir", "method", "kind") if one(k) is not None]

    def keep(rec):
        return (all(rec.get(k) == v for k, v in checks) and (conn is None or rec["conn"] == int(conn))
                and (since is None or rec["n"] >= int(since)))
    return keep


def can_use_algo(algo):
    if algo not in ("sha256d", "scrypt", "quark"):
        return False
    if algo == "quark":
        try:
            import quark_hash  # noqa: F401
        except ImportError:
            return False
    return True


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "stratum-test/1"

    def log_message(self, fmt, *args):
        pass

    def send(self, status, body, ctype="application/json"):
        body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fail(self, status, text):
        self.send(status, text + "\n", "text/plain")

    def do_GET(self):
        state = self.server.state
        url = urlsplit(self.path)
        with state.lock:
            if url.path == "/control/state":
                return self.send(200, json.dumps({
                    "port": state.port, "control_port": state.control_port, "algo": state.config["algo"],
                    "block": state.block, "counts": state.counts, "config": state.config, "faults": state.faults,
                    "current_job": state.current, "connections": [c.info() for c in state.conns.values()]}))
            if url.path == "/control/log":
                keep = log_filter(parse_qs(url.query))
                return self.send(200, json.dumps([r for r in state.log if keep(r)]))
            if url.path == "/control/jobs":
                return self.send(200, json.dumps(state.job_order))
            if url.path == "/control/shares":
                return self.send(200, json.dumps(state.shares))
        self.fail(404, "not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(min(length, MAX_LINE)) if length > 0 else b""
        try:
            arg = json.loads(body) if body.strip() else {}
        except ValueError:
            return self.fail(400, "bad json")
        path = urlsplit(self.path).path
        if path == "/control/fault":
            faults = arg if isinstance(arg, list) else [arg]
            unknown = [f for f in faults if not isinstance(f, dict) or f.get("fault") not in FAULTS]
            if unknown:
                return self.fail(400, "unknown fault: %s" % json.dumps(unknown))
        elif not isinstance(arg, dict):
            return self.fail(400, "an object is needed")
        reply = control_post(self.server.state, path, arg)
        if isinstance(reply, str):
            return self.fail(404 if reply == "not found" else 400, reply)
        self.send(200, json.dumps(reply))


def connections(state, arg):
    with state.lock:
        if "conn" in arg:
            conn = state.conns.get(arg["conn"])
            return [conn] if conn is not None and conn.open else []
        return [c for c in state.conns.values() if c.open]


def send_to(state, arg, kind, obj, method, newline=True):
    sent = []
    for conn in connections(state, arg):
        message = obj if isinstance(obj, (str, bytes)) else json.loads(json.dumps(obj))
        if send(state, conn, kind, message, method, newline=newline):
            sent.append(conn.num)
    return {"sent": sent}


def control_post(state, path, arg):
    """Carries out a control request; its reply, or an error text."""
    name = path[len("/control/"):] if path.startswith("/control/") else None
    if name == "fault":
        with state.lock:
            state.faults.extend(arg if isinstance(arg, list) else [arg])
            return state.faults
    if name == "config":
        with state.lock:
            unknown = [k for k in arg if k not in state.config]
            if unknown:
                return "unknown config: %s" % ", ".join(unknown)
            if "algo" in arg and not can_use_algo(arg["algo"]):
                return "algo not available: %s" % arg["algo"]
            state.config.update(arg)
            return state.config
    if name in ("newjob", "newblock"):
        with state.lock:
            if name == "newblock":
                state.block += 1
                state.prevhash = os.urandom(32).hex()
            job = state.make_job(name == "newblock" or arg.get("clean", False), arg.get("branches"), arg)
        broadcast_job(state, job)
        return job
    if name == "send":
        data = bytes.fromhex(arg["hex"]) if "hex" in arg else arg.get("line", "").encode()
        method = method_of(data.decode("utf-8", "replace"))
        return send_to(state, arg, "raw", data, method, newline=arg.get("newline", True))
    if name == "set_difficulty":
        obj = {"id": None, "method": "mining.set_difficulty", "params": [arg.get("value", 1)]}
        if "raw" in arg:
            obj.update(params=[RAW], raw=str(arg["raw"]))
        return send_to(state, arg, "set_difficulty", obj, obj["method"])
    if name in ("reconnect", "get_version", "show_message"):
        method = "client." + name
        if name == "reconnect" and "port" not in arg:
            arg = dict(arg, port=state.port)
        return send_to(state, arg, "method", server_method(method, arg), method)
    if name == "close":
        targets = connections(state, arg)
        for conn in targets:
            conn.close(reset=bool(arg.get("reset")))
        return {"closed": [c.num for c in targets]}
    if name == "clear_faults":
        with state.lock:
            state.faults.clear()
        return {}
    if name == "reset":
        with state.lock:
            state.reset()
        return {}
    return "not found"


def write_port_file(path, ports):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%d\n" % p for p in ports))
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="Stratum test server")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--control-port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--algo", default="sha256d", choices=["sha256d", "scrypt", "quark"])
    ap.add_argument("--difficulty", type=float, default=1.0)
    ap.add_argument("--extranonce1-size", type=int, default=4)
    ap.add_argument("--extranonce2-size", type=int, default=4)
    ap.add_argument("--branches", type=int, default=2, help="merkle branches of each job")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="pass")
    ap.add_argument("--no-auth", action="store_true")
    ap.add_argument("--job-after", choices=["subscribe", "authorize"], default="subscribe")
    ap.add_argument("--ntime-window", type=int, default=0, help="seconds a share's ntime may differ")
    ap.add_argument("--accept-stale", action="store_true")
    args = ap.parse_args()
    if not can_use_algo(args.algo):
        ap.error("algo %s needs tools/quark_hash.py" % args.algo)

    state = State(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    control = ThreadingHTTPServer((args.host, args.control_port), Control)
    control.daemon_threads = True
    control.state = state
    state.port = listener.getsockname()[1]
    state.control_port = control.server_address[1]
    threading.Thread(target=control.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    if args.port_file:
        write_port_file(args.port_file, [state.port, state.control_port])
    print("PORT %d\nCONTROL %d" % (state.port, state.control_port), flush=True)
    try:
        accept_loop(state, listener)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
