"""Sound files the tests play into a hub as clips, and a socket that hears
what a hub sends."""

from __future__ import annotations

import socket
import unittest
import wave
from pathlib import Path


def write_wav(path: Path | str, frames: bytes, rate: int = 48000, channels: int = 2) -> None:
    """A 16-bit WAV of interleaved little-endian `frames`."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames)


def udp_receiver(case: unittest.TestCase) -> socket.socket:
    """A UDP socket on a free loopback port that a hub can send to (its
    reads wait 5 s at most); it closes with the case."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(5)
    case.addCleanup(sock.close)
    return sock
