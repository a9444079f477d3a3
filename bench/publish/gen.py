#!/usr/bin/env python3
"""Writes a deterministic game version of mixed content for the publish benchmark.

  OUT/<folder>/file<i>.<kind>   FILES files, SIZE MiB in all, log-uniform sizes:
                                random bytes (compressed assets), text (scripts)
                                and binaries (runs with noise), a third each
With --change PERCENT it rewrites that share of the files of an existing OUT in
place (a new build of a few of them) instead.
"""
import argparse
import os
import random

WORDS = [b"wendlewick", b"sprite", b"quest", b"mesh", b"texture", b"npc", b"guild", b"shader",
         b"level", b"{", b"}", b"\n", b"    ", b"0x1f", b"=", b";", b"return"]


def content(rng, size, kind):
    if kind == "random":
        return rng.randbytes(size)
    out = bytearray()
    if kind == "text":
        while len(out) < size:
            out += b"".join(rng.choices(WORDS, k=65536))
    else:
        while len(out) < size:
            if rng.random() < 0.5:
                out += rng.randbytes(rng.randint(16, 256))
            else:
                out += bytes([rng.randrange(256)]) * rng.randint(8, 512)
    return bytes(out[:size])


def names_and_sizes(files, total):
    rng = random.Random(20261215)
    weights = [10 ** rng.uniform(0, 3.6) for _ in range(files)]
    scale = total / sum(weights)
    kinds = ["random", "text", "binary"]
    folders = ["data", "bin", "scripts", "data/textures", "data/audio"]
    return [(f"{folders[i % 5]}/file{i:04d}.{kinds[i % 3][:3]}", kinds[i % 3], max(1, int(w * scale)))
            for i, w in enumerate(weights)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--size-mib", type=float, default=2048)
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--change", type=float, help="percent of the files to rewrite in place")
    args = ap.parse_args()
    listing = names_and_sizes(args.files, int(args.size_mib * (1 << 20)))
    rng = random.Random(7 if args.change is None else 8)
    if args.change is not None:
        count = max(1, round(len(listing) * args.change / 100))
        listing = rng.sample(listing, count)
    for name, kind, size in listing:
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(rng, size, kind))


if __name__ == "__main__":
    main()
