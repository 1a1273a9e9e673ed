#!/usr/bin/env python3
"""Checks tools/stratum_server.py with a small Stratum client of its own:
the target conversion, share verdicts for sha256d and scrypt, and the
faults whose effect a client sees on the wire."""

import hashlib
import importlib.util
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

SOURCE = os.environ.get("KORVALD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(SOURCE, "tools", "stratum_server.py")

found = importlib.util.spec_from_file_location("stratum_share", os.path.join(SOURCE, "tools", "stratum_share.py"))
stratum_share = importlib.util.module_from_spec(found)
found.loader.exec_module(stratum_share)

NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Server:
    """The server as a child process on free ports."""

    def __init__(self, *args, env=None):
        self.dir = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.dir.name, "port")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port-file", port_file, *args],
                                     stdout=subprocess.DEVNULL, env=env)
        deadline = time.time() + 10
        while not os.path.exists(port_file) and time.time() < deadline:
            time.sleep(0.02)
        with open(port_file) as f:
            self.port, self.control_port = (int(x) for x in f.read().split())

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.dir.cleanup()

    def ctl(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        url = "http://127.0.0.1:%d/control/%s" % (self.control_port, path)
        with NO_PROXY.open(urllib.request.Request(url, data=data), timeout=10) as reply:
            return json.loads(reply.read())

    def counts(self):
        return self.ctl("state")["counts"]


class Client:
    """A Stratum client that keeps what the server told it."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        self.recvs = 0
        self.difficulty = 1.0
        self.job = None

    def close(self):
        self.sock.close()

    def send(self, obj):
        self.sock.sendall((obj if isinstance(obj, str) else json.dumps(obj)).encode() + b"\n")

    def raw_line(self, timeout=5):
        """The next line's bytes with their end, or None at end of stream."""
        self.sock.settimeout(timeout)
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            self.recvs += 1
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def rest(self, timeout=2):
        """Everything received up to a line end and a short quiet gap."""
        data, self.buf = self.buf, b""
        self.sock.settimeout(timeout)
        while not data.endswith(b"\n"):
            data += self.sock.recv(1 << 20)
        self.sock.settimeout(0.05)
        try:
            while True:
                data += self.sock.recv(1 << 20)
        except socket.timeout:
            return data

    def message(self, timeout=5):
        line = self.raw_line(timeout)
        msg = None if line is None else json.loads(line)
        if msg and msg.get("method") == "mining.set_difficulty":
            self.difficulty = msg["params"][0]
        elif msg and msg.get("method") == "mining.notify":
            self.job = msg["params"]
        return msg

    def until(self, test, timeout=5):
        while True:
            msg = self.message(timeout)
            if msg is None or test(msg):
                return msg

    def request(self, rid, method, params):
        self.send({"id": rid, "method": method, "params": params})
        return self.until(lambda m: m.get("id") == rid and "method" not in m)

    def handshake(self, session=None):
        params = ["jansson/1.3"] + ([session] if session else [])
        sub = self.request(1, "mining.subscribe", params)
        self.extranonce1, self.extranonce2_size = sub["result"][1], sub["result"][2]
        auth = self.request(2, "mining.authorize", ["user", "pass"])
        if self.job is None:
            self.until(lambda m: m.get("method") == "mining.notify")
        return sub, auth

    def submit(self, params):
        return self.request(4, "mining.submit", ["user"] + list(params))


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def header_words(job, extranonce1, extranonce2):
    """Header words 0-19 built the client's way: fields read as words,
    hashed most significant byte first."""
    coinbase = bytes.fromhex(job[2] + extranonce1 + extranonce2 + job[3])
    root = sha256d(coinbase)
    for branch in job[4]:
        root = sha256d(root + bytes.fromhex(branch))
    le = lambda b: [struct.unpack("<I", b[i:i + 4])[0] for i in range(0, len(b), 4)]
    be = lambda b: [struct.unpack(">I", b[i:i + 4])[0] for i in range(0, len(b), 4)]
    return (le(bytes.fromhex(job[5])) + le(bytes.fromhex(job[1])) + be(root) + le(bytes.fromhex(job[7]))
            + le(bytes.fromhex(job[6])) + [0])


def scrypt(header):
    return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)


def mine(client, extranonce2, algo=sha256d, scale=2 ** 208, want=True, limit=1 << 20):
    """A [job id, extranonce2, ntime, nonce] whose hash meets (want=True) or
    misses the exact target of the client's difficulty."""
    words = header_words(client.job, client.extranonce1, extranonce2)
    target = int(0xffff * scale / client.difficulty)
    for nonce in range(limit):
        words[19] = nonce
        header = struct.pack(">20I", *words)
        digest = algo(header)
        if (int.from_bytes(digest, "little") <= target) == want:
            return [client.job[0], extranonce2, client.job[7], struct.pack("<I", nonce).hex()]
    raise AssertionError("no nonce found")


class TargetConversion(unittest.TestCase):
    def test_matches_the_clients_double_arithmetic(self):
        ones = (1 << 256) - 1
        cases = [  # difficulty, target words 7..0
            (1.0, "00000000ffff0000" + "0" * 48),
            (1 / 65536, "0000ffff" + "0" * 56),
            (0.5, "00000001fffe0000" + "0" * 48),
            (2.0, "000000007fff8000" + "0" * 48),
            (65536.0, "000000000000ffff" + "0" * 48),
            (4294967296.0, "0000000000000000ffff0000" + "0" * 40),
            (0.0, "%064x" % ones),
            (2.3e-10, "%064x" % ones),
            (-1.0, "%064x" % ones),
            (float("nan"), "%064x" % ones),
        ]
        for difficulty, words in cases:
            self.assertEqual("%064x" % stratum_share.diff_to_target(difficulty), words, difficulty)
        self.assertEqual(stratum_share.share_target("scrypt", 1.0), stratum_share.diff_to_target(1 / 65536))

    def test_low_bits_are_those_of_the_rounded_quotient(self):
        exact = 0xffff * 2 ** 208 * 3 // 7
        self.assertNotEqual(stratum_share.diff_to_target(7 / 3), exact)
        self.assertEqual(stratum_share.diff_to_target(7 / 3), int(4294901760.0 / (7 / 3 * 2 ** -32)) << 160)


class Shares(unittest.TestCase):
    def setUp(self):
        self.server = Server("--difficulty", str(2 ** -20))
        self.client = Client(self.server.port)
        self.client.handshake()

    def tearDown(self):
        self.client.close()
        self.server.stop()

    def verdict(self, params):
        reply = self.client.submit(params)
        return None if reply["result"] else reply["error"][1]

    def test_verdicts_and_counts(self):
        c = self.client
        share = mine(c, "00000000")
        self.assertIsNone(self.verdict(share))
        self.assertEqual(self.verdict(share), "duplicate")
        other = mine(c, "00000001")
        self.assertEqual(self.verdict(mine(c, "00000002", want=False)), "high-hash")
        cases = [
            ([share[0], "000000", share[2], share[3]], "bad-extranonce2"),
            ([share[0], "0000000000", share[2], share[3]], "bad-extranonce2"),
            ([share[0], "zz000000", share[2], share[3]], "bad-extranonce2"),
            ([share[0], "00000003", "%08x" % (int(share[2], 16) + 1), share[3]], "bad-ntime"),
            (["nosuchjob", "00000003", share[2], share[3]], "unknown-job"),
            ([share[0], "00000003", share[2], "123"], "malformed"),
            ([share[0], 5, share[2], share[3]], "malformed"),
        ]
        for params, reason in cases:
            self.assertEqual(self.verdict(params), reason, params)
        self.server.ctl("newblock", {})
        c.until(lambda m: m.get("method") == "mining.notify")
        self.assertTrue(c.job[8])
        self.assertEqual(self.verdict(other), "stale")
        self.assertIsNone(self.verdict(mine(c, "00000000")))
        counts = self.server.counts()
        expected = {"accepted": 2, "rejected": 10, "duplicate": 1, "high-hash": 1, "bad-extranonce2": 3,
                    "bad-ntime": 1, "unknown-job": 1, "malformed": 2, "stale": 1}
        self.assertEqual({k: counts[k] for k in expected}, expected)

    def test_job_without_branches_and_a_difficulty_change(self):
        self.server.ctl("config", {"difficulty": 2 ** -16})
        job = self.server.ctl("newjob", {"branches": 0, "job_id": "nb"})
        self.client.until(lambda m: m.get("method") == "mining.notify")
        self.assertEqual((self.client.job[0], self.client.job[4], self.client.difficulty), ("nb", [], 2 ** -16))
        self.assertFalse(job["clean"])
        self.assertIsNone(self.verdict(mine(self.client, "0000000a")))

    def test_share_of_an_unauthorized_worker(self):
        other = Client(self.server.port)
        other.request(1, "mining.subscribe", ["jansson/1.3"])
        self.assertFalse(other.request(2, "mining.authorize", ["user", "wrong"])["result"])
        reply = other.submit(["1", "00000000", "00000000", "00000000"])
        self.assertEqual(reply["error"][1], "unauthorized")
        other.close()

    def test_worker_is_authorized_only_once_a_late_reply_is_out(self):
        self.server.ctl("fault", {"fault": "delay_reply", "on": "authorize", "seconds": 0.5})
        c = Client(self.server.port)
        self.addCleanup(c.close)
        sub = c.request(1, "mining.subscribe", ["jansson/1.3"])
        c.extranonce1, c.extranonce2_size = sub["result"][1], sub["result"][2]
        c.until(lambda m: m.get("method") == "mining.notify")
        c.send({"id": 2, "method": "mining.authorize", "params": ["user", "pass"]})
        self.assertEqual(c.submit(mine(c, "00000000"))["error"][1], "unauthorized")
        self.assertTrue(c.until(lambda m: m.get("id") == 2)["result"])
        self.assertTrue(c.submit(mine(c, "00000001"))["result"])


class ScryptShare(unittest.TestCase):
    def test_scrypt_share_is_accepted_and_a_miss_rejected(self):
        server = Server("--algo", "scrypt", "--difficulty", str(2 ** -12))
        try:
            client = Client(server.port)
            client.handshake()
            share = mine(client, "00000000", scrypt, 2 ** 224)
            self.assertTrue(client.submit(share)["result"])
            miss = mine(client, "00000001", scrypt, 2 ** 224, want=False)
            self.assertEqual(client.submit(miss)["error"][1], "high-hash")
            client.close()
        finally:
            server.stop()


class QuarkShare(unittest.TestCase):
    def test_config_switches_to_quark_and_its_shares_are_checked(self):
        # Until tools/quark_hash.py exists, a stand-in found later on the
        # module path keeps the lazy import and the verdicts covered.
        with tempfile.TemporaryDirectory() as fallback:
            with open(os.path.join(fallback, "quark_hash.py"), "w") as f:
                f.write("import hashlib\ndef hash9(header):\n    return hashlib.sha512(header).digest()[:32]\n")
            sys.path[:0] = [os.path.join(SOURCE, "tools"), fallback]
            try:
                import quark_hash
            finally:
                del sys.path[:2]
            server = Server("--difficulty", str(2 ** -31), env=dict(os.environ, PYTHONPATH=fallback))
            try:
                self.assertEqual(server.ctl("config", {"algo": "quark"})["algo"], "quark")
                client = Client(server.port)
                client.handshake()
                self.assertTrue(client.submit(mine(client, "00000000", quark_hash.hash9))["result"])
                miss = mine(client, "00000001", quark_hash.hash9, want=False)
                self.assertEqual(client.submit(miss)["error"][1], "high-hash")
                client.close()
            finally:
                server.stop()


class Faults(unittest.TestCase):
    def setUp(self):
        self.server = Server("--difficulty", str(2 ** -20))

    def tearDown(self):
        self.server.stop()

    def connect(self):
        client = Client(self.server.port)
        client.handshake()
        self.addCleanup(client.close)
        return client

    def test_split_line_arrives_in_pieces_and_reassembles(self):
        c = self.connect()
        self.server.ctl("fault", {"fault": "split", "on": "notify", "size": 40, "gap": 0.02})
        sender = threading.Thread(target=self.server.ctl, args=("newjob", {"job_id": "pieces"}))
        sender.start()
        before = c.recvs
        self.assertEqual(c.until(lambda m: m.get("method") == "mining.notify")["params"][0], "pieces")
        sender.join()
        self.assertGreater(c.recvs - before, 3)

    def test_coalesce_holds_a_line_until_the_next(self):
        c = self.connect()
        self.server.ctl("fault", {"fault": "coalesce", "on": "raw", "wait": 5})
        self.server.ctl("send", {"line": '{"id": 9, "result": true, "error": null}'})
        time.sleep(0.2)
        c.sock.settimeout(0.2)
        self.assertRaises(socket.timeout, c.sock.recv, 100)
        self.server.ctl("send", {"line": '{"id": 10, "result": true, "error": null}'})
        c.sock.settimeout(2)
        self.assertEqual(c.sock.recv(1000).count(b"\n"), 2)

    def test_wire_forms(self):
        cases = [  # fault, what the next notify looks like on the wire
            ({"fault": "crlf"}, lambda b: b.endswith(b"}\r\n")),
            ({"fault": "empty_lines", "lines": 3}, lambda b: b.startswith(b"\n\n\n{")),
            ({"fault": "nul_byte"}, lambda b: b"\n\0{" in b),
            ({"fault": "notify_prevhash_63"}, lambda b: len(json.loads(b)["params"][1]) == 63),
            ({"fault": "notify_version_7"}, lambda b: len(json.loads(b)["params"][5]) == 7),
            ({"fault": "notify_long_job_id"}, lambda b: len(json.loads(b)["params"][0]) == 10000),
            ({"fault": "notify_missing_params"}, lambda b: len(json.loads(b)["params"]) == 4),
            ({"fault": "method_case"}, lambda b: json.loads(b)["method"] == "MINING.NOTIFY"),
        ]
        c = self.connect()
        for fault, check in cases:
            self.server.ctl("fault", dict(fault, on="notify"))
            self.server.ctl("newjob", {})
            data = c.rest()
            self.assertTrue(check(data), (fault, data[:200]))

    def test_difficulty_faults_leave_the_clients_difficulty(self):
        c = self.connect()
        for name, text in [("difficulty_nan", b"[NaN]"), ("difficulty_tiny", b"[1e-400]"),
                           ("difficulty_string", b'["1"]'), ("difficulty_zero", b"[0]")]:
            self.server.ctl("fault", {"fault": name})
            self.server.ctl("set_difficulty", {"value": 4})
            self.assertIn(text, c.raw_line())
            self.assertEqual(self.server.ctl("state")["connections"][0]["difficulty"], 2 ** -20)
        self.server.ctl("fault", {"fault": "difficulty_negative"})
        self.server.ctl("set_difficulty", {})
        c.raw_line()
        self.assertEqual(self.server.ctl("state")["connections"][0]["difficulty"], -1)

    def test_submit_reply_faults(self):
        c = self.connect()
        cases = [  # fault, the reply, or None when none comes within 0.5 s
            ({"fault": "reject", "reason": "low difficulty", "code": 23},
             lambda r: r["result"] is False and r["error"] == [23, "low difficulty", None]),
            ({"fault": "reply_null_id"}, lambda r: r["id"] is None and r["result"] is True),
            ({"fault": "reply_no_result"}, lambda r: "result" not in r),
            ({"fault": "drop_reply"}, None),
        ]
        for n, (fault, check) in enumerate(cases):
            self.server.ctl("fault", fault)
            c.send({"id": 4, "method": "mining.submit", "params": ["user"] + mine(c, "%08x" % n)})
            if check is None:
                self.assertRaises(socket.timeout, c.raw_line, 0.5)
            else:
                self.assertTrue(check(json.loads(c.raw_line())), fault)
        self.server.ctl("fault", {"fault": "delay_reply", "seconds": 0.4})
        start = time.time()
        self.assertTrue(c.submit(mine(c, "000000ff"))["result"])
        self.assertGreater(time.time() - start, 0.35)
        counts = self.server.counts()
        self.assertEqual((counts["accepted"], counts["forced"]), (4, 1))

    def test_connection_faults(self):
        self.server.ctl("fault", {"fault": "refuse", "count": 2})
        for _ in range(2):
            refused = Client(self.server.port)
            self.assertIsNone(refused.raw_line())
            refused.close()
        c = self.connect()
        self.server.ctl("fault", {"fault": "reset"})
        c.send({"id": 4, "method": "mining.submit", "params": ["user"] + mine(c, "00000000")})
        self.assertRaises(ConnectionResetError, c.raw_line)

        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.server.ctl("fault", {"fault": "close_mid_line", "on": "subscribe"})
        c.send({"id": 1, "method": "mining.subscribe", "params": []})
        self.assertIsNone(c.raw_line())
        self.assertTrue(c.buf.startswith(b'{"id": 1'))
        self.assertEqual(self.server.counts()["refused"], 2)

    def test_silence_then_answers_again(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.server.ctl("fault", {"fault": "silence", "on": "subscribe", "seconds": 0.5})
        c.send({"id": 1, "method": "mining.subscribe", "params": []})
        self.assertRaises(socket.timeout, c.raw_line, 0.3)
        silenced = self.server.ctl("log?dir=in&method=mining.subscribe")[0]["time"]
        time.sleep(max(0.0, silenced + 0.6 - time.time()))
        self.assertIn("result", c.request(1, "mining.subscribe", []))

    def test_subscribe_error_on_the_first_attempt_only(self):
        self.server.ctl("fault", {"fault": "subscribe_error"})
        c = Client(self.server.port)
        self.addCleanup(c.close)
        first = c.request(1, "mining.subscribe", ["jansson/1.3"])
        self.assertIsNone(first["result"])
        self.assertIsNotNone(first["error"])
        self.assertIsNotNone(c.request(1, "mining.subscribe", [])["result"])

    def test_reconnect_and_resumed_session(self):
        c = self.connect()
        sid, en1 = self.server.ctl("state")["connections"][0]["sid"], c.extranonce1
        self.server.ctl("reconnect", {"port_string": True})
        msg = c.until(lambda m: m.get("method") == "client.reconnect")
        self.assertEqual(msg["params"], ["127.0.0.1", str(self.server.port)])
        again = Client(int(msg["params"][1]))
        self.addCleanup(again.close)
        again.handshake(session=sid)
        self.assertEqual(again.extranonce1, en1)
        offered = [r["line"] for r in self.server.ctl("log?dir=in&method=mining.subscribe&conn=2")]
        self.assertEqual([json.loads(line)["params"] for line in offered], [["jansson/1.3", sid]])
        self.assertIsNone(again.submit(mine(again, "00000005"))["error"])

    def test_get_version_reply_is_logged(self):
        c = self.connect()
        self.server.ctl("get_version", {"id": "v1"})
        request = c.until(lambda m: m.get("method") == "client.get_version")
        c.send({"id": request["id"], "result": "jansson/1.3", "error": None})
        deadline = time.time() + 5
        while not self.server.ctl("log?method=reply") and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(json.loads(self.server.ctl("log?method=reply")[0]["line"])["id"], "v1")


if __name__ == "__main__":
    unittest.main()
