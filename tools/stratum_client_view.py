"""How korvald's Stratum client reads what the Stratum test server
(tools/stratum_server.py) sent: its JSON decoding, and what a connection's
client holds (subscription values, difficulty, jobs) after each line."""

import json
import math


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
