#!/usr/bin/env python3
"""Writes hex-form.ref from hex-form.xml, independently of the C++ code: every character as two
lower-case hex digits, RC4 over those digits keyed with the test key, one byte per character."""
import pathlib

KEY = "271828182845"  # the "Cipher/Key" product setting the test sets


def rc4(key: bytes, data: bytes) -> bytes:
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


here = pathlib.Path(__file__).parent
document = (here / "hex-form.xml").read_text(encoding="utf-8")
assert all(ord(c) < 0x100 for c in document), "write characters above U+00FF as references"
hex_text = "".join("%02x" % ord(c) for c in document)
(here / "hex-form.ref").write_bytes(rc4(KEY.encode("latin-1"), hex_text.encode("latin-1")))
