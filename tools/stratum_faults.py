"""Faults of the Stratum test server (tools/stratum_server.py): their table
and the functions that bend, add, frame and deliver the lines they take.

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
                           "seconds" (5), "size" (64) every "gap" (0.1),
                           until a write fails (the client went away)
    huge_line [any]        "size" bytes (1 MiB) without a newline
      stream and huge_line then "then": newline (a newline, then the line;
      default), none (the line right after), close, drop (line not sent)
    close_mid_line [any]   "bytes" of it (default half), then close
    crlf [any]             lines end in CR LF
    empty_lines [any]      "lines" (default 2) empty lines before each
    nul_byte [any]         a NUL at byte "at" of the write (default: after
                           it, followed by "tail" in the same write)
"""

import json
import threading
import time

from stratum_messages import RAW, encode, notify_message, server_method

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
            # The connection's reader may wait for this send to end, and
            # only a failed write tells that the client has gone.
            while time.time() < end and conn.open and conn.write(filler * fault.get("size", 64)):
                time.sleep(fault.get("gap", 0.1))
        then = fault.get("then", "newline")
        if then == "close":
            conn.close()
        elif then != "drop":
            conn.write((b"\n" if then == "newline" else b"") + data)
    else:
        conn.write(data)
