#!/usr/bin/python3
"""An outside client of an overlay endpoint that misbehaves on purpose.

  outside_peer.py raw HOST PORT HEX [trickle]
      sends the bytes (one every half second with "trickle"), then reads
      until the endpoint closes: "got N after S"
  outside_peer.py silent HOST PORT COUNT HOLD
      opens COUNT connections that send nothing and waits up to HOLD
      seconds for the endpoint to close them: "closed K of COUNT"
  outside_peer.py link HOST PORT SEED LABELS MODE
      links as a dialling hub with the Ed25519 key of the 32-byte SEED (hex),
      the labels read from LABELS (the mesh library's labels.hpp): "verdict V";
      MODE "stall" then reads nothing for 9 s; MODE "oversize" sends stray datagrams,
      one good datagram and frame, then a frame over 1 MiB, and waits for the
      endpoint to end the link: "ended"
  outside_peer.py probe HOST PORT
      asks who listens there with a probe's hello: "HEADER KEY NAME", the
      answer's first six bytes, its key in hex and its name
"""
import os
import re
import select
import socket
import struct
import sys
import time

MAGIC = b"ZLRM"


def raw(host, port, data, trickle):
    s = socket.create_connection((host, port))
    start = time.monotonic()
    try:
        if trickle:
            for b in data:
                s.sendall(bytes([b]))
                # Stops at once when the endpoint closes the connection.
                if select.select([s], [], [], 0.5)[0]:
                    break
        else:
            s.sendall(data)
    except OSError:
        pass
    got = 0
    s.settimeout(20)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += len(chunk)
    except OSError:
        pass
    print(f"got {got} after {time.monotonic() - start:.1f}", flush=True)


def silent(host, port, count, hold):
    socks = [socket.create_connection((host, port)) for _ in range(count)]
    print("open", flush=True)
    for s in socks:
        s.setblocking(False)
    closed = set()
    until = time.monotonic() + hold
    while len(closed) < count and time.monotonic() < until:
        for i, s in enumerate(socks):
            if i in closed:
                continue
            try:
                if s.recv(1) == b"":
                    closed.add(i)
            except BlockingIOError:
                pass
            except OSError:
                closed.add(i)
        time.sleep(0.05)
    print(f"closed {len(closed)} of {count}", flush=True)


def hello(key, name, session, listen, port, purpose=0):
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    text = listen.encode()
    body = public + os.urandom(32)
    for t in (name.encode(), session.encode()):
        body += struct.pack(">H", len(t)) + t
    return MAGIC + bytes([4, purpose]) + struct.pack(">H", port) + bytes([len(text)]) + text + body


def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def read_hello(s):
    head = read_exact(s, 9)
    text = read_exact(s, head[8])
    body = read_exact(s, 64)
    rest = b""
    for _ in range(2):
        length = read_exact(s, 2)
        rest += length + read_exact(s, struct.unpack(">H", length)[0])
    return head + text + body + rest, struct.unpack(">H", head[6:8])[0]


def link(host, port, seed, labels_path, mode):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    labels = {k: v.encode() for k, v in re.findall(r'\bk(\w+) = "([^"]*)"', open(labels_path).read())}
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((host, 0))
    s = socket.create_connection((host, port))
    a = hello(key, "Outside", "", "0.0.0.0:0", udp.getsockname()[1])
    s.sendall(a)
    b, their_port = read_hello(s)
    read_exact(s, 64)
    transcript = labels["Transcript"] + bytes([0]) + struct.pack(">I", len(a)) + a + struct.pack(">I", len(b)) + b
    s.sendall(key.sign(transcript) + bytes(32))
    print(f"verdict {read_exact(s, 1)[0]}", flush=True)
    if mode == "stall":
        # Long enough for the endpoint to give up on it, never reading.
        time.sleep(9)
        return
    udp.connect((host, their_port))
    udp.send(b"\x00nothing")
    udp.send(b"\x01" + bytes(1201))
    udp.send(b"\x01good")
    s.sendall(struct.pack(">I", 6) + b"before")
    s.sendall(struct.pack(">I", 1048577) + bytes(4096))
    s.settimeout(10)
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
    print("ended", flush=True)


def probe(host, port):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    s = socket.create_connection((host, port), timeout=5)
    s.sendall(hello(Ed25519PrivateKey.generate(), "Probe", "", "0.0.0.0:0", 0, purpose=1))
    b, _ = read_hello(s)
    body = b[9 + b[8]:]
    name = body[66:66 + struct.unpack(">H", body[64:66])[0]].decode()
    print(b[:6].hex(), body[:32].hex(), name, flush=True)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "raw":
        raw(host, port, bytes.fromhex(sys.argv[4]), len(sys.argv) > 5)
    elif mode == "probe":
        probe(host, port)
    elif mode == "silent":
        silent(host, port, int(sys.argv[4]), float(sys.argv[5]))
    else:
        link(host, port, sys.argv[4], sys.argv[5], sys.argv[6])


if __name__ == "__main__":
    main()
