#!/usr/bin/env python3
"""Writes the small seed corpora of the implode fuzz targets into fuzz/seeds/.

fuzz/seeds/implode_decoder: the streams whose bytes the format fixes (empty streams of the
three dictionaries, abc, abcabcabcX in both literal modes, zero runs), a few cut and damaged.
fuzz/seeds/implode_roundtrip: a settings byte followed by an input (text, runs, periods).
fuzz/seeds/implode_reference: the same form, up to three blocks, in the classes where the
exact longest-match rule works hardest (broken runs, small alphabets, perturbed periods) and
with inputs whose last block makes comparisons read past the input and past the window."""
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

    reference = os.path.join(ROOT, "implode_reference")
    rng = random.Random(11)
    long_text = b" ".join(rng.choice(words) for _ in range(2000))

    def broken_runs(count, mean):
        return bytes(rng.randrange(1, 256) if rng.randrange(mean) == 0 else 0 for _ in range(count))

    def perturbed(count, period):
        unit = bytes(rng.randrange(256) for _ in range(period))
        data = bytearray(unit[i % period] for i in range(count))
        for i in range(count):
            if rng.randrange(64) == 0:
                data[i] = rng.randrange(256)
        return bytes(data)

    inputs = {
        "text_binary_4096": bytes([0x04]) + long_text[:9000],
        "text_ascii_2048_chunk3": bytes([0x03 | (3 << 3)]) + long_text[:6000],
        "zeros_1024": bytes([0x00]) + bytes(5000) + b"\x01",
        "broken_runs_8_4096": bytes([0x04]) + broken_runs(3 * 4096, 8),
        "broken_runs_64_1024": bytes([0x00]) + broken_runs(6000, 64),
        "two_letters_4096": bytes([0x04]) + bytes(rng.choice(b"ab") for _ in range(7000)),
        "period3_perturbed_2048": bytes([0x02]) + perturbed(8000, 3),
        # One block of 4000 bytes ending in zeros: matches run past the input and the window.
        "past_window_4096": bytes([0x04]) + long_text[:3000] + bytes(1000),
        "past_window_runs_4096": bytes([0x04]) + broken_runs(4096 + 3900, 64),
        "two_blocks_exactly_4096": bytes([0x04]) + long_text[:4096] + long_text[:4096],
    }
    for name, data in inputs.items():
        write(reference, name, data)


if __name__ == "__main__":
    main()
