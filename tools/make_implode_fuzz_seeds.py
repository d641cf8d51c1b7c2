#!/usr/bin/env python3
"""Writes the small seed corpora of the implode fuzz targets into fuzz/seeds/.

fuzz/seeds/implode_decoder: the streams whose bytes the format fixes (empty streams of the
three dictionaries, abc, abcabcabcX in both literal modes, zero runs), a few cut and damaged.
fuzz/seeds/implode_roundtrip: a settings byte followed by an input (text, runs, periods)."""
import os
import random

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds")

STREAMS = {
    "empty_4096": "00 06 01 FF",
    "empty_ascii_1024": "01 04 01 FF",
    "empty_2048": "00 05 01 FF",
    "abc": "00 06 C2 88 19 0B F8 07",
    "abcabcabcX": "00 06 C2 88 19 AB 0B B0 02 FE 01",
    "abcabcabcX_ascii": "01 06 0E 93 51 17 40 0F F8 07",
    "zeros_600_01": "00 06 00 00 04 F0 1F 04 95 03 01 01 FF",
    "zeros_1100_01": "00 06 00 00 04 F0 1F 04 F0 7B 45 48 1F 08 08 F8 07",
}


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    decoder = os.path.join(ROOT, "implode_decoder")
    for name, text in STREAMS.items():
        stream = bytes.fromhex(text)
        write(decoder, name, stream)
    write(decoder, "cut", bytes.fromhex(STREAMS["zeros_1100_01"])[:9])
    write(decoder, "far_distance", bytes.fromhex("00 06 01 00 00 FF 01 FF"))

    roundtrip = os.path.join(ROOT, "implode_roundtrip")
    rng = random.Random(7)
    words = b"the archive sector is stored and compressed with a window of".split()
    text = b" ".join(rng.choice(words) for _ in range(400))
    inputs = {
        "text_binary_4096": bytes([0x04]) + text,
        "text_ascii_1024_chunk1": bytes([0x01 | (1 << 3)]) + text,
        "zeros_2048": bytes([0x02]) + bytes(5000),
        "period3_4096_chunk7": bytes([0x04 | (7 << 3)]) + b"\x01\x02\x03" * 1500,
        "mixed_4096": bytes([0x04]) + bytes(rng.randrange(256) for _ in range(3000)) + bytes(1200),
    }
    for name, data in inputs.items():
        write(roundtrip, name, data)


if __name__ == "__main__":
    main()
