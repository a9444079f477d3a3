#!/usr/bin/env python3
"""Generates a deterministic synthetic game installation for the patch benchmark.

Writes into OUT:
  site/api/mirrors                  mirror list (one mirror: <url>/files/)
  site/content/patchmanifest.txt    manifest (platform "linux")
  site/files/<name>.bz2             each new file, bzip2-compressed
  site/files/patches/<name>.patch.bz2  bsdiff patch old -> new, compressed (made later by make_patches)
  new/<name>, old/<name>           the two versions of the installation
  files.txt                        the relative names, one per line
"""
import argparse
import bz2
import json
import os
import random

WORDS = [b"wendle", b"wick", b"sprite", b"quest", b"mesh", b"texture", b"npc", b"guild",
         b"shader", b"level", b"{", b"}", b"\n", b"    ", b"0x1f", b"=", b";", b"return"]


def content(rng, size, kind):
    if kind == "random":          # already compressed assets
        return rng.randbytes(size)
    if kind == "text":            # scripts, configuration, localisation
        out = bytearray()
        while len(out) < size:
            out += rng.choice(WORDS)
        return bytes(out[:size])
    # binaries: structured runs with noise
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += rng.randbytes(rng.randint(16, 256))
        else:
            out += bytes([rng.randrange(256)]) * rng.randint(8, 512)
    return bytes(out[:size])


def mutate(rng, data):
    """An older build: a few edits, insertions and deletions."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if not data:
            break
        at = rng.randrange(len(data))
        op = rng.random()
        if op < 0.4:
            data[at:at + rng.randint(1, 200)] = rng.randbytes(rng.randint(1, 200))
        elif op < 0.7:
            del data[at:at + rng.randint(1, 500)]
        else:
            data[at:at] = rng.randbytes(rng.randint(1, 500))
    return bytes(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--size-mib", type=float, default=32)
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--url", required=True)
    args = ap.parse_args()

    rng = random.Random(20240305)
    total = int(args.size_mib * 1024 * 1024)
    # Log-uniform sizes from 1 KiB up: many small files, a few large ones.
    weights = [10 ** rng.uniform(0, 3.6) for _ in range(args.files)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    kinds = ["random", "text", "binary"]

    manifest = {}
    names = []
    for i, size in enumerate(sizes):
        kind = kinds[i % 3]
        folder = ["data", "bin", "scripts", "data/textures", "data/audio"][i % 5]
        name = f"{folder}/file{i:04d}.{kind[:3]}"
        new = content(rng, size, kind)
        old = mutate(rng, new)
        for tree, data in (("new", new), ("old", old)):
            path = os.path.join(args.out, tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        dl = os.path.join(args.out, "site/files", name + ".bz2")
        os.makedirs(os.path.dirname(dl), exist_ok=True)
        with open(dl, "wb") as f:
            f.write(bz2.compress(new, 9))
        names.append(name)
        manifest[name] = {"only": ["linux"], "hash": __import__("hashlib").sha1(new).hexdigest(),
                          "dl": name + ".bz2", "compHash": None, "patches": {},
                          "_old": __import__("hashlib").sha1(old).hexdigest()}

    with open(os.path.join(args.out, "files.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    os.makedirs(os.path.join(args.out, "site/api"), exist_ok=True)
    with open(os.path.join(args.out, "site/api/mirrors"), "w") as f:
        json.dump([args.url + "/files/"], f)
    with open(os.path.join(args.out, "manifest.partial.json"), "w") as f:
        json.dump(manifest, f)


if __name__ == "__main__":
    main()
