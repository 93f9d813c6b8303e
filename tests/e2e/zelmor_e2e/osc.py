"""OSC: a small encoder and decoder for tests, and a peer that sends and
receives it."""

from __future__ import annotations

import socket
import struct
import time
from dataclasses import dataclass, field
from typing import Callable


@dataclass(frozen=True)
class Arg:
    """One OSC argument with its type tag, for values whose tag a plain Python value can't say."""

    tag: str
    value: object = None


@dataclass
class Message:
    address: str
    args: list[Arg] = field(default_factory=list)

    def values(self) -> list[object]:
        return [a.value for a in self.args]

    def tags(self) -> str:
        return "".join(a.tag for a in self.args)


@dataclass
class Bundle:
    timetag: int
    elements: list  # of Message and Bundle


def _pad(data: bytes) -> bytes:
    return data + b"\0" * (4 - len(data) % 4)


def _osc_string(text: str) -> bytes:
    return _pad(text.encode())


def _blob(data: bytes) -> bytes:
    body = struct.pack(">i", len(data)) + data
    return body + b"\0" * (-len(body) % 4)


def _as_arg(value: object) -> Arg:
    if isinstance(value, Arg):
        return value
    if value is True:
        return Arg("T", True)
    if value is False:
        return Arg("F", False)
    if value is None:
        return Arg("N", None)
    if isinstance(value, int):
        return Arg("i", value)
    if isinstance(value, float):
        return Arg("f", value)
    if isinstance(value, str):
        return Arg("s", value)
    if isinstance(value, (bytes, bytearray)):
        return Arg("b", bytes(value))
    raise TypeError(f"no OSC type for {value!r}")


def encode_message(address: str, *values: object) -> bytes:
    """An OSC message: int→i, float→f, str→s, bytes→b, True/False→T/F, None→N; Arg(tag, value) for others (h, d, t, c, m, S, I)."""
    args = [_as_arg(v) for v in values]
    out = [_osc_string(address), _osc_string("," + "".join(a.tag for a in args))]
    for a in args:
        if a.tag == "i":
            out.append(struct.pack(">i", a.value))
        elif a.tag == "f":
            out.append(struct.pack(">f", a.value))
        elif a.tag in "sS":
            out.append(_osc_string(a.value))
        elif a.tag == "b":
            out.append(_blob(a.value))
        elif a.tag == "h":
            out.append(struct.pack(">q", a.value))
        elif a.tag == "t":
            out.append(struct.pack(">Q", a.value))
        elif a.tag == "d":
            out.append(struct.pack(">d", a.value))
        elif a.tag == "c":
            out.append(struct.pack(">I", ord(a.value)))
        elif a.tag in ("r", "m"):
            out.append(bytes(a.value))
        elif a.tag in "TFNI":
            pass
        else:
            raise ValueError(f"unknown OSC tag {a.tag!r}")
    return b"".join(out)


def encode_bundle(timetag: int, *elements: bytes) -> bytes:
    """A bundle of already encoded elements (messages or bundles); timetag 1 means now."""
    out = [b"#bundle\0", struct.pack(">Q", timetag)]
    for element in elements:
        out.append(struct.pack(">i", len(element)) + element)
    return b"".join(out)


def _read_string(data: bytes, at: int) -> tuple[str, int]:
    end = data.find(b"\0", at)
    after = (end + 4) & ~3
    if end < 0 or after > len(data):
        raise ValueError("string without its NUL padding")
    return data[at:end].decode(), after


def decode(data: bytes) -> Message | Bundle:
    """Decodes one packet; raises ValueError on malformed input."""
    try:
        if data.startswith(b"#bundle\0"):
            (timetag,) = struct.unpack_from(">Q", data, 8)
            at, elements = 16, []
            while at < len(data):
                (size,) = struct.unpack_from(">i", data, at)
                if size < 0 or at + 4 + size > len(data):
                    raise ValueError("bundle element size past the end")
                elements.append(decode(data[at + 4 : at + 4 + size]))
                at += 4 + size
            return Bundle(timetag, elements)
        address, at = _read_string(data, 0)
        if at >= len(data):
            return Message(address)
        tags, at = _read_string(data, at)
        if not tags.startswith(","):
            raise ValueError(f"type tags without a comma: {tags!r}")
        args = []
        for tag in tags[1:]:
            if tag == "i":
                args.append(Arg("i", struct.unpack_from(">i", data, at)[0]))
                at += 4
            elif tag == "f":
                args.append(Arg("f", struct.unpack_from(">f", data, at)[0]))
                at += 4
            elif tag in "sS":
                text, at = _read_string(data, at)
                args.append(Arg(tag, text))
            elif tag == "b":
                (size,) = struct.unpack_from(">i", data, at)
                if size < 0 or at + 4 + size > len(data):
                    raise ValueError("blob size past the end")
                args.append(Arg("b", data[at + 4 : at + 4 + size]))
                at += 4 + size + (-size % 4)
            elif tag in "ht":
                args.append(Arg(tag, struct.unpack_from(">q" if tag == "h" else ">Q", data, at)[0]))
                at += 8
            elif tag == "d":
                args.append(Arg("d", struct.unpack_from(">d", data, at)[0]))
                at += 8
            elif tag == "c":
                args.append(Arg("c", chr(struct.unpack_from(">I", data, at)[0])))
                at += 4
            elif tag in "rm":
                args.append(Arg(tag, data[at : at + 4]))
                at += 4
            elif tag in "TF":
                args.append(Arg(tag, tag == "T"))
            elif tag in "NI":
                args.append(Arg(tag, None))
            else:
                raise ValueError(f"unknown OSC tag {tag!r}")
        return Message(address, args)
    except (struct.error, UnicodeDecodeError) as error:
        raise ValueError(f"malformed OSC packet: {error}") from error


def messages_of(packet: Message | Bundle) -> list[Message]:
    """Every message in a packet, bundles flattened in order."""
    if isinstance(packet, Message):
        return [packet]
    out: list[Message] = []
    for element in packet.elements:
        out.extend(messages_of(element))
    return out


class OscPeer:
    """A UDP socket on 127.0.0.1 (port 0 unless given) that sends and receives OSC."""

    def __init__(self, port: int = 0, host: str = "127.0.0.1") -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.port = self.sock.getsockname()[1]

    def send(self, port: int, address: str, *values: object, host: str = "127.0.0.1") -> None:
        self.sock.sendto(encode_message(address, *values), (host, port))

    def send_raw(self, port: int, data: bytes, host: str = "127.0.0.1") -> None:
        self.sock.sendto(data, (host, port))

    def recv_raw(self, timeout: float = 15) -> tuple[bytes, tuple[str, int]] | None:
        self.sock.settimeout(max(timeout, 0.001))
        try:
            return self.sock.recvfrom(65536)
        except socket.timeout:
            return None

    def recv(self, timeout: float = 15) -> Message | Bundle | None:
        got = self.recv_raw(timeout)
        return decode(got[0]) if got else None

    def collect(self, seconds: float) -> list[Message]:
        """Every message that arrives within `seconds`."""
        deadline = time.monotonic() + seconds
        out: list[Message] = []
        while (left := deadline - time.monotonic()) > 0:
            packet = self.recv(left)
            if packet is not None:
                out.extend(messages_of(packet))
        return out

    def recv_until(self, accept: Callable[[Message], bool], timeout: float = 15) -> Message | None:
        """The first message that `accept` takes, or None after `timeout`."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            packet = self.recv(left)
            if packet is None:
                return None
            for message in messages_of(packet):
                if accept(message):
                    return message
        return None

    def close(self) -> None:
        self.sock.close()

    def __enter__(self) -> "OscPeer":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
