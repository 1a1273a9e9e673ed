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
    "pass"; --no-auth accepts anything), else false.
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

Faults: {"fault": NAME, "on": EVENT, "count": N (default 1, -1: for ever),
"conn": N (only that connection), ...parameters}. Events: "connect", the
requests "subscribe", "authorize", "submit", "reply" (a client reply),
"other", and for lines sent also "notify", "set_difficulty", "method" (a
server method), "raw" (/control/send); "any" matches each. Each event takes
the first queued fault that matches it; a line sent takes at most one fault
of each kind (content, extra lines, transport). The default event is given
in brackets.
  On a request or connection:
    refuse [connect]       accept and close at once
    close [any]            close without a reply ("reply": true: after it;
                           "handled": true: the request is handled and
                           its reply dropped, then the close)
    reset [submit]         RST (SO_LINGER 0) without a reply ("reply",
                           "handled" as for close)
    silence [any]          send and answer nothing for "seconds" (absent:
                           for ever); lines received are still logged
    delay_reply [submit]   the reply goes out "seconds" (default 5) later,
                           while the connection reads on
    drop_reply [submit]    the request is handled, no reply is sent
    reject [submit]        a share that passes is rejected with "reason"
                           (default "forced"), "code" (default 20)
  Content of a line:
    subscribe_error [subscribe]        result null, error array
    subscribe_upper_case [subscribe]   "MINING.NOTIFY" in the list
    subscribe_empty_extranonce1 [subscribe]
    subscribe_no_session_id [subscribe]  empty subscription list
    extranonce2_size [subscribe]       "value": raw JSON text (0, 33,
                                       1000000, 4.0)
    authorize_false / authorize_null / authorize_error [authorize]
    difficulty_zero (0), difficulty_negative (-1), difficulty_tiny
    (1e-400), difficulty_huge (1e300), difficulty_nan (NaN),
    difficulty_string ("1"), difficulty_raw ("value") [set_difficulty]
    notify_bad_hex ("param" index, default 2: coinb1), notify_prevhash_63,
    notify_prevhash_65, notify_version_7, notify_merkle_not_array
    ("value"), notify_merkle_bad ("value", default 63 characters),
    notify_missing_params ("keep", default 4), notify_long_job_id
    ("length", default 10000; the job is known under that id too),
    notify_clean_string [notify]
    method_case [notify]   the method name upper-cased (or "method")
    reply_null_id / reply_no_result [submit]
    replace [any]          "line" sent instead
  Extra lines around a line:
    subscribe_notify_first [subscribe]  the current job's notify before
    authorize_methods_first [authorize] "lines" before (default: a
                           show_message without id, a get_version with id 7)
    invalid_json [any]     "text" (default "{not json") before
    inject [any]           "lines" (raw texts), "when": before|after
    reconnect, get_version, show_message [authorize]  after ("when":
                           "before": before), with the parameters of the
                           control calls of those names
  Transport of a line:
    coalesce [any]         it and the next lines-1 lines (default 2) in one
                           write; flushed after "wait" seconds (default 1)
    split [any]            pieces of "size" bytes (1), "gap" seconds (0.01)
    stream [any]           newline-less bytes ("byte", default "x") for
                           "seconds" (5), "size" (64) every "gap" (0.1)
    huge_line [any]        "size" bytes (1 MiB) without a newline
      stream and huge_line then "then": newline (a newline, then the line;
      default), none (the line right after), close, drop (line not sent)
    close_mid_line [any]   "bytes" of it (default half), then close
    crlf [any]             lines end in CR LF
    empty_lines [any]      "lines" (default 2) empty lines before each
    nul_byte [any]         a NUL at byte "at" of the write (default: after
                           it, followed by "tail" in the same write)
"""

import argparse
import hashlib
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

MAX_LINE = 1 << 20        # longest line accepted from a client
LOG_TEXT = 1 << 16        # longest text kept in the log
RAW = "\u0001raw\u0001"   # stands for a raw value spliced into an encoded line

FAULTS = {
    "refuse": ("request", "connect"), "close": ("request", "any"),
    "reset": ("request", "submit"), "silence": ("request", "any"),
    "delay_reply": ("request", "submit"), "drop_reply": ("request", "submit"),
    "reject": ("request", "submit"),
    "subscribe_error": ("content", "subscribe"), "subscribe_upper_case": ("content", "subscribe"),
    "subscribe_empty_extranonce1": ("content", "subscribe"),
    "subscribe_no_session_id": ("content", "subscribe"), "extranonce2_size": ("content", "subscribe"),
    "authorize_false": ("content", "authorize"), "authorize_null": ("content", "authorize"),
    "authorize_error": ("content", "authorize"),
    "difficulty_zero": ("content", "set_difficulty"), "difficulty_negative": ("content", "set_difficulty"),
    "difficulty_tiny": ("content", "set_difficulty"), "difficulty_huge": ("content", "set_difficulty"),
    "difficulty_nan": ("content", "set_difficulty"), "difficulty_string": ("content", "set_difficulty"),
    "difficulty_raw": ("content", "set_difficulty"),
    "notify_bad_hex": ("content", "notify"), "notify_prevhash_63": ("content", "notify"),
    "notify_prevhash_65": ("content", "notify"), "notify_version_7": ("content", "notify"),
    "notify_merkle_not_array": ("content", "notify"), "notify_merkle_bad": ("content", "notify"),
    "notify_missing_params": ("content", "notify"), "notify_long_job_id": ("content", "notify"),
    "notify_clean_string": ("content", "notify"), "method_case": ("content", "notify"),
    "reply_null_id": ("content", "submit"), "reply_no_result": ("content", "submit"),
    "replace": ("content", "any"),
    "subscribe_notify_first": ("extra", "subscribe"), "authorize_methods_first": ("extra", "authorize"),
    "invalid_json": ("extra", "any"), "inject": ("extra", "any"),
    "reconnect": ("extra", "authorize"), "get_version": ("extra", "authorize"),
    "show_message": ("extra", "authorize"),
    "coalesce": ("transport", "any"), "split": ("transport", "any"), "stream": ("transport", "any"),
    "huge_line": ("transport", "any"), "close_mid_line": ("transport", "any"),
    "crlf": ("transport", "any"), "empty_lines": ("transport", "any"), "nul_byte": ("transport", "any"),
}

RAW_DIFFICULTY = {"difficulty_zero": "0", "difficulty_negative": "-1", "difficulty_tiny": "1e-400",
                  "difficulty_huge": "1e300", "difficulty_nan": "NaN", "difficulty_string": '"1"'}

REQUESTS = {"mining.subscribe": "subscribe", "mining.authorize": "authorize", "mining.submit": "submit"}

REJECT_CODES = {"unknown-job": 21, "stale": 21, "duplicate": 22, "high-hash": 23, "unauthorized": 24}

COUNTS = ["connections", "refused", "subscribe", "authorize", "auth_failed", "submit", "accepted", "rejected",
          "stale", "duplicate", "unknown-job", "high-hash", "bad-extranonce2", "bad-ntime", "malformed",
          "forced", "unauthorized", "replies", "invalid", "other"]


def diff_to_target(diff):
    """The 256-bit target of a difficulty, computed in doubles step by step
    as the client does, so that a hash right at the target is judged alike."""
    k = 6
    while k > 0 and diff > 1.0:
        diff *= 1.0 / 4294967296.0
        k -= 1
    if diff == 0.0:
        quotient = math.inf
    else:
        quotient = 4294901760.0 / diff
    m = int(quotient) if 0.0 <= quotient < 18446744073709551616.0 else 0
    if m == 0 and k == 6:
        return (1 << 256) - 1
    return ((m & 0xffffffff) << (32 * k)) | ((m >> 32) << (32 * (k + 1)))


def share_target(algo, difficulty):
    return diff_to_target(difficulty / 65536.0 if algo == "scrypt" else difficulty)


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def pow_hash(algo, header):
    if algo == "scrypt":
        return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    if algo == "quark":
        import quark_hash  # loaded only when needed: it is slow to import and to run
        return quark_hash.hash9(header)
    return sha256d(header)


def unhex(text):
    """Bytes of a hex text; a final odd digit is ignored, like the client."""
    return bytes.fromhex(text[:len(text) // 2 * 2])


def is_hex(text, digits=None):
    if not isinstance(text, str) or len(text) % 2 or (digits is not None and len(text) != digits):
        return False
    return all(c in "0123456789abcdefABCDEF" for c in text)


def block_header(job, extranonce1, extranonce2, ntime, nonce):
    """The 80-byte header of a share, as hashed."""
    root = sha256d(unhex(job["coinb1"]) + unhex(extranonce1) + unhex(extranonce2) + unhex(job["coinb2"]))
    for branch in job["merkle"]:
        root = sha256d(root + unhex(branch))
    prevhash = unhex(job["prevhash"])
    prevhash = b"".join(prevhash[i:i + 4][::-1] for i in range(0, len(prevhash), 4))
    return (unhex(job["version"])[::-1] + prevhash + root + unhex(ntime)[::-1] + unhex(job["nbits"])[::-1]
            + unhex(nonce)[::-1])


def varint(n):
    if n < 0xfd:
        return bytes([n])
    return b"\xfd" + struct.pack("<H", n) if n <= 0xffff else b"\xfe" + struct.pack("<I", n)


def coinbase_halves(height, extranonce_size):
    """A coinbase transaction split where the extranonces go: at the end of
    the input script, after the height push and a tag."""
    script_head = b"\x03" + height.to_bytes(3, "little") + b"\x0e/korvald-test/"
    coinb1 = (struct.pack("<I", 1) + b"\x01" + bytes(32) + b"\xff\xff\xff\xff"
              + varint(len(script_head) + extranonce_size) + script_head)
    pay_to = b"\x76\xa9\x14" + os.urandom(20) + b"\x88\xac"
    coinb2 = (b"\xff\xff\xff\xff" + b"\x01" + struct.pack("<q", 50 * 10 ** 8) + varint(len(pay_to)) + pay_to
              + struct.pack("<I", 0))
    return coinb1.hex(), coinb2.hex()


def client_decode(text):
    """JSON as the client's decoder takes it (no NaN, no infinities, 64-bit
    integers), or None."""
    def reject(_):
        raise ValueError("not JSON")

    def integer(s):
        v = int(s)
        if not -(1 << 63) <= v < (1 << 63):
            raise ValueError("integer overflow")
        return v

    def real(s):
        v = float(s)
        if math.isinf(v):
            raise ValueError("real overflow")
        return v
    try:
        return json.loads(text, parse_constant=reject, parse_int=integer, parse_float=real)
    except (ValueError, RecursionError):
        return None


def method_of(text):
    msg = client_decode(text)
    method = msg.get("method") if isinstance(msg, dict) else None
    return method if isinstance(method, str) else None


def param(params, i):
    return params[i] if isinstance(params, list) and i < len(params) else None


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def valid_notify(params):
    if not isinstance(param(params, 4), list):
        return False
    if not all(isinstance(param(params, i), str) for i in (0, 1, 2, 3, 5, 6, 7)):
        return False
    if len(params[1]) != 64 or any(len(params[i]) != 8 for i in (5, 6, 7)):
        return False
    return all(isinstance(b, str) and len(b) == 64 for b in params[4])


def client_view(conn, text, reply_to):
    """Updates what the connection's client holds after reading `text`."""
    msg = client_decode(text)
    if not isinstance(msg, dict):
        return
    params = msg.get("params")
    method = msg.get("method")
    if reply_to == "subscribe" and not isinstance(method, str):
        result = msg.get("result")
        if (msg.get("error") is None and isinstance(result, list) and isinstance(param(result, 1), str)
                and type(param(result, 2)) is int and result[2] != 0):
            conn.subscribed = True
            conn.extranonce1 = result[1]
            conn.extranonce2_size = result[2]
            conn.difficulty = 1.0
        return
    if not isinstance(method, str):
        return
    method = method.lower()
    if method == "mining.set_difficulty":
        v = param(params, 0)
        if is_number(v) and v != 0:
            conn.difficulty = float(v)
    elif method == "mining.notify" and valid_notify(params):
        conn.jobs[params[0]] = conn.difficulty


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
        try:
            self.sock.sendall(data)
        except OSError:
            pass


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


def encode(obj):
    """A message as one line; a RAW string inside it is replaced by obj's
    "raw" text, for values that JSON cannot hold."""
    if isinstance(obj, str):
        return obj
    raw = obj.pop("raw", None)
    text = json.dumps(obj)
    return text.replace(json.dumps(RAW), raw) if raw is not None else text


def apply_content(state, conn, fault, obj):
    """The line after a content fault; may change what the server holds for
    the connection."""
    if fault is None or isinstance(obj, str):
        return encode(obj)
    if fault["fault"] == "replace":
        return fault.get("line", "")
    try:
        return encode(bend(state, conn, fault, json.loads(json.dumps(obj))))
    except (TypeError, IndexError, KeyError, AttributeError):
        return encode(obj)  # a fault aimed at a message of another shape leaves it alone


def bend(state, conn, fault, obj):
    name = fault["fault"]
    result, params = obj.get("result"), obj.get("params")
    if name == "subscribe_error":
        obj.update(result=None, error=[20, "subscription refused", None])
    elif name == "subscribe_upper_case":
        result[0][1][0] = "MINING.NOTIFY"
    elif name == "subscribe_empty_extranonce1":
        result[1] = ""
    elif name == "subscribe_no_session_id":
        result[0] = []
    elif name == "extranonce2_size":
        result[2] = RAW
        obj["raw"] = str(fault.get("value", "0"))
    elif name in ("authorize_false", "authorize_error"):
        conn.authorized = False
        if name == "authorize_false":
            obj["result"] = False
        else:
            obj.update(result=None, error=[24, "unauthorized worker", None])
    elif name == "authorize_null":
        obj["result"] = None
    elif name in RAW_DIFFICULTY or name == "difficulty_raw":
        obj["params"] = [RAW]
        obj["raw"] = str(fault.get("value", "0")) if name == "difficulty_raw" else RAW_DIFFICULTY[name]
    elif name.startswith("notify_") and isinstance(params, list) and len(params) >= 9:
        obj["params"] = notify_fault(state, name, fault, params)
    elif name == "method_case" and "method" in obj:
        obj["method"] = fault.get("method", obj["method"].upper())
    elif name == "reply_null_id":
        obj["id"] = None
    elif name == "reply_no_result":
        obj.pop("result", None)
    return obj


def notify_fault(state, name, fault, p):
    if name == "notify_bad_hex":
        i = fault.get("param", 2)
        p[i] = "zz" + p[i][2:]
    elif name == "notify_prevhash_63":
        p[1] = p[1][:63]
    elif name == "notify_prevhash_65":
        p[1] += "0"
    elif name == "notify_version_7":
        p[5] = p[5][:7]
    elif name == "notify_merkle_not_array":
        p[4] = fault.get("value", "00" * 32)
    elif name == "notify_merkle_bad":
        p[4] = p[4] + [fault.get("value", "0" * 63)]
    elif name == "notify_missing_params":
        p = p[:fault.get("keep", 4)]
    elif name == "notify_long_job_id":
        job = state.jobs.get(p[0])
        p[0] = ("%s-" % p[0]).ljust(fault.get("length", 10000), "j")
        if job is not None:
            state.jobs[p[0]] = dict(job, job_id=p[0])
    elif name == "notify_clean_string":
        p[8] = "true"
    return p


def server_method(method, fault):
    """A client.* request built from control or fault parameters."""
    if method == "client.reconnect":
        port = fault.get("port", 0)
        params = [fault.get("host", "127.0.0.1"), str(port) if fault.get("port_string") else port]
        obj = {"id": None, "method": method, "params": params}
    elif method == "client.get_version":
        obj = {"method": method, "params": []}
    else:
        obj = {"method": method, "params": [fault["text"]] if "text" in fault else []}
    if "id" in fault:
        obj["id"] = fault["id"]
    if "params" in fault:
        obj["params"] = fault["params"]
    return obj


def extra_lines(state, conn, fault):
    """(before, after) lines of an extra-lines fault."""
    if fault is None:
        return [], []
    name = fault["fault"]
    if name == "subscribe_notify_first":
        return [encode(notify_message(state.current))], []
    if name == "authorize_methods_first":
        default = [encode(server_method("client.show_message", {"text": "before authorization"})),
                   encode(server_method("client.get_version", {"id": 7}))]
        return list(fault.get("lines", default)), []
    if name == "invalid_json":
        return [fault.get("text", "{not json")], []
    if name == "inject":
        lines = list(fault.get("lines", []))
        return ([], lines) if fault.get("when") == "after" else (lines, [])
    method = {"reconnect": "client.reconnect", "get_version": "client.get_version",
              "show_message": "client.show_message"}[name]
    if name == "reconnect" and "port" not in fault:
        fault = dict(fault, port=state.port)
    lines = [encode(server_method(method, fault))]
    return (lines, []) if fault.get("when") == "before" else ([], lines)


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


def frame(items, fault):
    name = fault["fault"] if fault else None
    end = b"\r\n" if name == "crlf" else b"\n"
    pre = b"\n" * fault.get("lines", 2) if name == "empty_lines" else b""
    return b"".join(pre + data + (end if newline else b"") for data, newline, _ in items)


def later(seconds, fn, *args):
    timer = threading.Timer(seconds, fn, args)
    timer.daemon = True
    timer.start()


def flush_hold(conn, hold):
    with conn.send_lock:
        if conn.hold is hold:
            conn.hold = None
            conn.write(hold["data"])


def deliver(conn, data, fault):
    """Writes a framed message the way its transport fault says; called
    with the connection's send lock held."""
    if conn.hold is not None:
        conn.hold["data"] += data
        conn.hold["left"] -= 1
        if conn.hold["left"] <= 0:
            data, conn.hold = conn.hold["data"], None
            conn.write(data)
        return
    name = fault["fault"] if fault else None
    if name == "coalesce":
        conn.hold = {"data": data, "left": fault.get("lines", 2) - 1}
        later(fault.get("wait", 1.0), flush_hold, conn, conn.hold)
    elif name == "split":
        size = max(1, fault.get("size", 1))
        for i in range(0, len(data), size):
            conn.write(data[i:i + size])
            time.sleep(fault.get("gap", 0.01))
    elif name == "nul_byte":
        at = fault.get("at")
        tail = fault.get("tail", '{"id": null, "method": "client.show_message", "params": ["lost"]}\n')
        conn.write(data + b"\0" + tail.encode() if at is None else data[:at] + b"\0" + data[at:])
    elif name == "close_mid_line":
        conn.write(data[:fault.get("bytes", len(data) // 2)])
        conn.close()
    elif name in ("stream", "huge_line"):
        filler = fault.get("byte", "x").encode()[:1] or b"x"
        if name == "huge_line":
            conn.write(filler * fault.get("size", 1 << 20))
        else:
            end = time.time() + fault.get("seconds", 5)
            while time.time() < end and conn.open:
                conn.write(filler * fault.get("size", 64))
                time.sleep(fault.get("gap", 0.1))
        then = fault.get("then", "newline")
        if then == "close":
            conn.close()
        elif then != "drop":
            conn.write((b"\n" if then == "newline" else b"") + data)
    else:
        conn.write(data)


def notify_message(job):
    return {"id": None, "method": "mining.notify",
            "params": [job["job_id"], job["prevhash"], job["coinb1"], job["coinb2"], job["merkle"], job["version"],
                       job["nbits"], job["ntime"], job["clean"]]}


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


def respond(state, conn, kind, obj, method, fault, then=None):
    """The reply to a request, delayed or dropped when its fault says so;
    `then` runs after it is sent."""
    def go():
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
    params = msg.get("params")
    with state.lock:
        cfg = state.config
        ok = not cfg["auth"] or (param(params, 0) == cfg["user"] and param(params, 1) == cfg["password"])
        conn.authorized, conn.user = ok, param(params, 0)
        state.counts["auth_failed"] += not ok
        after = cfg["job_after"] == "authorize"
    obj = {"id": msg.get("id"), "result": ok, "error": None}
    then = (lambda: conn.subscribed and send_job(state, conn, state.current, True)) if after else None
    respond(state, conn, "authorize", obj, "mining.authorize", fault, then)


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
