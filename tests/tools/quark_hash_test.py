#!/usr/bin/env python3
"""Checks tools/quark_hash.py against the known answers in tests/data/quark.json."""

import json
import os
import sys
import unittest

SOURCE_DIR = os.environ.get("KORVALD_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))

import quark_hash  # noqa: E402

with open(os.path.join(SOURCE_DIR, "tests", "data", "quark.json")) as f:
    DATA = json.load(f)

FUNCTIONS = ("blake512", "bmw512", "groestl512", "jh512", "keccak512", "skein512")
VECTOR_LISTS = ("vectors", "boundary_vectors", "published_checks")


def first_step_difference(header, expected_steps):
    """A description of the first chain step whose function or digest differs
    from the expected one, or None."""
    for number, ((name, digest), want) in enumerate(zip(quark_hash.hash9_steps(header), expected_steps), 1):
        if name != want["fn"]:
            return "step %d ran %s, expected %s" % (number, name, want["fn"])
        if digest.hex() != want["digest_hex"]:
            return "step %d (%s): got %s, expected %s" % (number, name, digest.hex(), want["digest_hex"])
    return None


class HashFunctions(unittest.TestCase):
    def test_known_answers(self):
        for name in FUNCTIONS:
            fn = getattr(quark_hash, name)
            for kind in VECTOR_LISTS:
                entries = DATA["functions"][name][kind]
                self.assertTrue(entries, "%s has no %s" % (name, kind))
                for e in entries:
                    with self.subTest(fn=name, list=kind, len=e["msg_len"], what=e.get("label", e.get("source"))):
                        msg = bytes.fromhex(e["msg_hex"])
                        self.assertEqual(len(msg), e["msg_len"])
                        self.assertEqual(fn(msg).hex(), e["digest_hex"])

    def test_no_digest_of_a_wrong_version(self):
        wrong = DATA["wrong_version_digests"]["vectors"]
        self.assertTrue(wrong)
        wrong_digests = {e["digest_hex"] for e in wrong}
        for e in wrong:
            msg = bytes.fromhex(e["msg_hex"])
            for name in FUNCTIONS:
                with self.subTest(variant=e["variant"], label=e["label"], fn=name):
                    self.assertNotIn(getattr(quark_hash, name)(msg).hex(), wrong_digests)


class Hash9(unittest.TestCase):
    def test_chain_vectors(self):
        vectors = DATA["hash9"]["vectors"]
        self.assertTrue(vectors)
        for v in vectors:
            with self.subTest(header=v["label"], branches=v["branch_code"]):
                header = bytes.fromhex(v["header_hex"])
                got = quark_hash.hash9(header)
                if got.hex() != v["hash_hex"]:
                    self.fail("hash %s, expected %s; %s" % (
                        got.hex(), v["hash_hex"], first_step_difference(header, v["steps"])))
                self.assertEqual(got[::-1].hex(), v["hash_display"])
                if "published_hash_display" in v:
                    self.assertEqual(got[::-1].hex(), v["published_hash_display"])

    def test_header_must_be_80_bytes(self):
        for size in (0, 76, 79, 81, 128):
            with self.subTest(size=size), self.assertRaises(ValueError):
                quark_hash.hash9(bytes(size))


if __name__ == "__main__":
    unittest.main(verbosity=2)
