"""The share check of the Stratum test server (tools/stratum_server.py):
the target of a difficulty, the proof-of-work hashes, the header a share
is hashed as, and the coinbase halves a job's shares are built from."""

import hashlib
import math
import os
import struct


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
