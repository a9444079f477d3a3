#!/usr/bin/env python3
"""Adds the patch descriptors (made by bsdiff in the meantime) to the manifest."""
import bz2
import hashlib
import json
import os
import sys

out = sys.argv[1]
with open(os.path.join(out, "manifest.partial.json")) as f:
    manifest = json.load(f)
for name, entry in manifest.items():
    old = entry.pop("_old")
    raw = os.path.join(out, "patches", name + ".patch")
    with open(raw, "rb") as f:
        patch = f.read()
    target = os.path.join(out, "site/files/patches", name + ".patch.bz2")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(bz2.compress(patch, 9))
    entry["patches"][old] = {"filename": "patches/" + name + ".patch.bz2",
                             "patchHash": hashlib.sha1(patch).hexdigest(), "compPatchHash": None}
os.makedirs(os.path.join(out, "site/content"), exist_ok=True)
with open(os.path.join(out, "site/content/patchmanifest.txt"), "w") as f:
    json.dump(manifest, f)
