#!/usr/bin/env python3
"""A game site over HTTPS on loopback whose mirror misbehaves on purpose.

Serves the mirror-list sources and a patch manifest naming one file,
game.bin, downloadable as game.bin.bz2 with a patch patch.bz2 from the
content tests/faults/hostile-mirror.sh installs first. The mirror (/m/)
answers the HEAD probes truthfully and the GETs according to --mode:

  good        the real downloads
  endless     a fresh download that never ends (bzip2 of random bytes)
  bomb        a patch that decompresses to 1 GiB of zeros (a few hundred bytes)
  bomb-fresh  the same as the fresh download
  stall       headers and a few bytes of the download, then silence
  trickle     the downloads at 5 bytes a second
  zero-progress  a patch whose control block unpacks to 1 GiB of entries that make nothing
  huge-manifest  a manifest of 1 GiB ("{" and spaces)
  reserved    a manifest that also lists .users, .temp/x and logs_launcher/x
Prints the port on standard output once it listens.
"""
import argparse
import bz2
import hashlib
import http.server
import json
import os
import random
import ssl
import subprocess
import tempfile
import time


def content(seed, size):
    return random.Random(seed).randbytes(size)


def bsdiff(old, new):
    with tempfile.TemporaryDirectory() as d:
        paths = [os.path.join(d, n) for n in ("old", "new", "patch")]
        for p, data in zip(paths, (old, new)):
            with open(p, "wb") as f:
                f.write(data)
        subprocess.run(["bsdiff", *paths], check=True)
        with open(paths[2], "rb") as f:
            return f.read()


def zeros_bzip2():
    # 785 bytes made by bz2.BZ2Compressor(9) from 1024 pieces of 1 MiB of zeros.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "zeros-1GiB.bz2"), "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="good")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--size", type=int, default=3 << 20, help="size of the new content")
    ap.add_argument("--platform", default="linux")
    args = ap.parse_args()

    old = content(1, args.size)
    new = bytearray(old)
    new[1000:1010] = b"0123456789"
    new = bytes(new)
    fresh = bz2.compress(new)
    patch = bsdiff(old, new)
    if args.mode == "zero-progress":
        def field(v):
            return v.to_bytes(8, "little")
        empty = bz2.compress(b"")
        control = zeros_bzip2()
        patch = b"BSDIFF40" + field(len(control)) + field(len(empty)) + field(len(new)) + control + empty + empty
    bodies = {"/m/game.bin.bz2": fresh, "/m/patch.bz2": bz2.compress(patch)}
    if args.mode == "bomb":
        bodies["/m/patch.bz2"] = zeros_bzip2()
    if args.mode == "bomb-fresh":
        bodies["/m/game.bin.bz2"] = zeros_bzip2()
    sha1 = lambda b: hashlib.sha1(b).hexdigest()
    state = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send_body(self, body, ctype="application/octet-stream", head=False):
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)

        def do_HEAD(self):
            body = bodies.get(self.path)
            if body is None:
                self.send_error(404)
            else:
                self.send_body(body, head=True)

        def do_GET(self):
            mirror = "https://127.0.0.1:%d/m/" % state["port"]
            if self.path in ("/api/mirrors", "/mirrors.txt", "/patches/"):
                return self.send_body(json.dumps([mirror]).encode(), "application/json")
            if self.path == "/content/patchmanifest.txt":
                entry = {"only": [args.platform], "hash": sha1(new), "dl": "game.bin.bz2", "compHash": None,
                         "patches": {sha1(old): {"filename": "patch.bz2", "patchHash": sha1(patch),
                                                 "compPatchHash": None}}}
                if args.mode == "huge-manifest":
                    return self.huge_manifest()
                manifest = {"game.bin": entry}
                if args.mode == "reserved":
                    for name in (".users", ".temp/x", "logs_launcher/x"):
                        manifest[name] = dict(entry, patches={})
                return self.send_body(json.dumps(manifest).encode(), "application/json")
            if self.path == "/m/game.bin.bz2" and args.mode == "endless":
                return self.endless()
            if self.path in bodies and args.mode == "stall":
                return self.stall(bodies[self.path])
            if self.path in bodies and args.mode == "trickle":
                return self.trickle(bodies[self.path])
            if self.path in bodies:
                return self.send_body(bodies[self.path])
            self.send_error(404)

        def endless(self):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            c = bz2.BZ2Compressor(1)
            rng = random.Random(7)
            try:
                while True:
                    self.wfile.write(c.compress(rng.randbytes(1 << 16)))
            except OSError:
                pass

        def stall(self, body):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:100])
            self.wfile.flush()
            time.sleep(3600)

        def trickle(self, body):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for at in range(0, len(body), 10):
                    self.wfile.write(body[at:at + 10])
                    self.wfile.flush()
                    time.sleep(2)
            except OSError:
                pass

        def huge_manifest(self):
            size = 1 << 30
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            spaces = b" " * (1 << 20)
            try:
                self.wfile.write(b"{" + spaces[1:])
                for _ in range(size // len(spaces) - 1):
                    self.wfile.write(spaces)
            except OSError:
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    state["port"] = server.server_address[1]
    print(state["port"], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
