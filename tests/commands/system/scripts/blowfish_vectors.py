#!/usr/bin/env python3
"""Prints the cipher test vectors from an implementation independent of ours
(Python's cryptography package): key = SHA-1 of the pass phrase, initial
vector = the key's encryption of eight zero bytes, CFB with 8-bit feedback
built here from single-block encryptions, Base64 without line breaks."""
import base64
import hashlib

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # older releases
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def encrypt(phrase: bytes, plain: bytes) -> str:
    block = Cipher(Blowfish(hashlib.sha1(phrase).digest()), modes.ECB()).encryptor()
    register = block.update(bytes(8))
    out = bytearray()
    for byte in plain:
        c = byte ^ block.update(register)[0]
        out.append(c)
        register = register[1:] + bytes([c])
    return base64.b64encode(bytes(out)).decode()


CASES = [
    (b"secret", b"Hello, World!"),
    (b"secret", b"A"),
    (b"", b"eight by"),
    (b"", b"nine byte"),
    ("Grüße".encode(), "Smörgåsbord, 17 b".encode()),
    (b"x" * 100, bytes(range(256)) * 2),
    # A text encrypted on Windows, in its 8-bit code page.
    (b"secret", "Grüße café".encode("cp1252")),
]

if __name__ == "__main__":
    for phrase, plain in CASES:
        print(f"{phrase!r:>20} {plain[:20]!r:>24} {encrypt(phrase, plain)}")
