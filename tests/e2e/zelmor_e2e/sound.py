"""Sound files the tests play into a hub as clips."""

from __future__ import annotations

import wave
from pathlib import Path


def write_wav(path: Path | str, frames: bytes, rate: int = 48000, channels: int = 2) -> None:
    """A 16-bit WAV of interleaved little-endian `frames`."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames)
