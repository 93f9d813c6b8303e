#!/usr/bin/python3
"""An outside check of the mesh handshake, with python3-cryptography.

Arguments: the labels header, then in hex the dialling hub's key, the two
hellos A and B, its signature of role 0 over them, the session token and the
token proof. Prints "check ok" and "proof ok" when they check, then a
hello of its own signed as the dialled hub over (A, that hello): "hello <hex>"
and "answer <hex>".

With "roster" after the labels header: the token, the band name, the
sender's and the recipient's keys in hex; prints "roster <hex>", the roster
proof.
"""
import os
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def labels(header):
    found = dict(re.findall(r'\bk(\w+) = "([^"]*)"', open(header).read()))
    return {name: value.encode() for name, value in found.items()}


def transcript(label, role, a, b):
    return label + bytes([role]) + len(a).to_bytes(4, "big") + a + len(b).to_bytes(4, "big") + b


def roster(label, token, name, sender, recipient):
    mac = hmac.HMAC(token, hashes.SHA256())
    mac.update(label["Roster"] + len(name).to_bytes(4, "big") + name + sender + recipient)
    print("roster " + mac.finalize().hex())


def main():
    if sys.argv[2] == "roster":
        roster(labels(sys.argv[1]), *map(bytes.fromhex, sys.argv[3:]))
        return
    header, key, a, b, signature, token, proof = sys.argv[1], *map(bytes.fromhex, sys.argv[2:])
    label = labels(header)
    try:
        Ed25519PublicKey.from_public_bytes(key).verify(signature, transcript(label["Transcript"], 0, a, b))
        print("check ok")
    except InvalidSignature:
        print("check bad")
    mac = hmac.HMAC(token, hashes.SHA256())
    mac.update(label["Token"] + transcript(label["Transcript"], 0, a, b))
    print("proof ok" if mac.finalize() == proof else "proof bad")

    own = Ed25519PrivateKey.generate()
    name = "Outside \u00e9".encode()
    hello = own.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw) + os.urandom(32)
    hello += len(name).to_bytes(2, "big") + name + (0).to_bytes(2, "big")
    print("hello " + hello.hex())
    print("answer " + own.sign(transcript(label["Transcript"], 1, a, hello)).hex())


main()
