"""Messages of the Stratum test server (tools/stratum_server.py) as it
builds and encodes them, for its own sends and for the lines its faults
add."""

import json

RAW = "\u0001raw\u0001"   # stands for a raw value spliced into an encoded line


def encode(obj):
    """A message as one line; a RAW string inside it is replaced by obj's
    "raw" text, for values that JSON cannot hold."""
    if isinstance(obj, str):
        return obj
    raw = obj.pop("raw", None)
    text = json.dumps(obj)
    return text.replace(json.dumps(RAW), raw) if raw is not None else text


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


def notify_message(job):
    return {"id": None, "method": "mining.notify",
            "params": [job["job_id"], job["prevhash"], job["coinb1"], job["coinb2"], job["merkle"], job["version"],
                       job["nbits"], job["ntime"], job["clean"]]}
