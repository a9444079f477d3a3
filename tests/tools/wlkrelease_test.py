#!/usr/bin/python3
"""wlk-release and scripts/release-key, run as programs on scratch folders.

  wlkrelease_test.py SOURCE_DIR
"""
import base64
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(SOURCE, "tools", "wlk-release", "wlk-release")
RELEASE_KEY = os.path.join(SOURCE, "scripts", "release-key")
SPARKLE = "{http://www.andymatuschak.org/xml-namespaces/sparkle}"
BASE = "https://download.example.org"


def make_key(folder, name, passphrase=None):
    """A key pair made by scripts/release-key: (private, public)."""
    private, public = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".pub.pem")
    env = dict(os.environ)
    args = [RELEASE_KEY, "--public", public, private]
    if passphrase:
        env["WLK_RELEASE_KEY_PASSPHRASE"] = passphrase
    else:
        args.insert(1, "--no-passphrase")
    subprocess.run(args, check=True, capture_output=True, env=env)
    return private, public


class Fixture:
    keys = None

    @classmethod
    def shared_keys(cls):
        if cls.keys is None:  # key generation takes seconds: made once for all cases
            cls.key_dir = tempfile.TemporaryDirectory()
            cls.keys = {n: make_key(cls.key_dir.name, n) for n in ("ours", "other")}
        return cls.keys


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.keys = Fixture.shared_keys()
        self.work = tempfile.TemporaryDirectory()
        self.site = os.path.join(self.work.name, "site")
        self.feed = os.path.join(self.site, "launcher", "windows", "appcast.xml")

    def tearDown(self):
        self.work.cleanup()

    def installer(self, version, content=None):
        path = os.path.join(self.work.name, f"wendlewick-launcher-setup-{version}.exe")
        with open(path, "wb") as f:
            f.write(content if content is not None else f"MZ installer of {version}".encode() * 300)
        return path

    def release(self, installer, key="ours", public="ours", base=BASE, extra=(), env=None):
        return subprocess.run(
            [RELEASE, "--site", self.site, "--installer", installer, "--download-base-url", base,
             "--key", self.keys[key][0], "--public", self.keys[public][1], *extra],
            capture_output=True, text=True, env=env)

    def items(self):
        channel = ET.parse(self.feed).getroot().find("channel")
        return [(i.findtext(SPARKLE + "version"), i.find("enclosure")) for i in channel.findall("item")]

    def site_files(self):
        found = {}
        for folder, _, files in os.walk(self.site):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.site)] = f.read()
        return found

    def assertSignedBy(self, enclosure, installer, public):
        signature = os.path.join(self.work.name, "signature.der")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(enclosure.get(SPARKLE + "dsaSignature"), validate=True))
        check = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, installer],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_release_is_named_by_content_and_signed(self):
        installer = self.installer("1.5.11")
        run = self.release(installer)
        self.assertEqual(run.returncode, 0, run.stderr)
        [(version, enclosure)] = self.items()
        self.assertEqual(version, "1.5.11")
        digest = subprocess.run(["sha1sum", installer], capture_output=True, text=True).stdout.split()[0]
        name = f"wendlewick-launcher-setup-1.5.11.{digest}.exe"
        self.assertEqual(enclosure.get("url"), f"{BASE}/launcher/windows/{name}")
        self.assertEqual(enclosure.get("length"), str(os.path.getsize(installer)))
        self.assertEqual(enclosure.get(SPARKLE + "os"), "windows")
        with open(installer, "rb") as a, open(os.path.join(self.site, "launcher", "windows", name), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertSignedBy(enclosure, installer, self.keys["ours"][1])
        # What the launcher's library is told: the feed's root and namespace as Sparkle writes them.
        root = ET.parse(self.feed).getroot()
        self.assertEqual((root.tag, root.get("version")), ("rss", "2.0"))
        # Nothing half-written is left beside the files.
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.feed))), sorted(["appcast.xml", name]))

    def test_earlier_releases_are_kept_newest_first(self):
        installers = {v: self.installer(v) for v in ("1.5.10", "1.6", "1.5.9")}
        for v, path in installers.items():
            run = self.release(path)
            self.assertEqual(run.returncode, 0, run.stderr)
        items = self.items()
        self.assertEqual([v for v, _ in items], ["1.6", "1.5.10", "1.5.9"])  # by number, not by text
        for version, enclosure in items:
            self.assertSignedBy(enclosure, installers[version], self.keys["ours"][1])
            name = enclosure.get("url").rsplit("/", 1)[1]
            self.assertTrue(os.path.isfile(os.path.join(self.site, "launcher", "windows", name)))

    def test_a_rerun_changes_nothing_and_a_new_build_of_a_version_replaces_its_item(self):
        self.assertEqual(self.release(self.installer("1.5.10")).returncode, 0)
        first = self.installer("1.5.11")
        self.assertEqual(self.release(first).returncode, 0)
        before = self.site_files()
        run = self.release(first)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.site_files(), before)

        rebuilt = self.installer("1.5.11", b"MZ rebuilt" * 500)
        run = self.release(rebuilt)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("had another installer", run.stderr)
        items = self.items()
        self.assertEqual([v for v, _ in items], ["1.5.11", "1.5.10"])
        self.assertSignedBy(items[0][1], rebuilt, self.keys["ours"][1])

    def test_passphrase_comes_from_the_environment(self):
        private, public = make_key(self.work.name, "locked", passphrase="geese after dark")
        self.keys = dict(self.keys, locked=(private, public))
        with open(private) as f:
            self.assertIn("ENCRYPTED", f.read())
        env = dict(os.environ, WLK_RELEASE_KEY_PASSPHRASE="geese after dark")
        installer = self.installer("1.5.11")
        run = self.release(installer, key="locked", public="locked", env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("geese", run.stdout + run.stderr)
        self.assertSignedBy(self.items()[0][1], installer, public)

    def test_refusals_leave_the_site_as_it_was(self):
        self.assertEqual(self.release(self.installer("1.5.10")).returncode, 0)
        cases = [
            ("plain http", dict(base="http://download.example.org"), "is not https://"),
            ("no scheme", dict(base="download.example.org"), "is not https://"),
            ("key of another pair", dict(key="other"), "does not check out"),
            ("no version in the name", dict(name="setup.exe"), "cannot tell the version"),
            ("a version that is no number", dict(extra=("--version", "1.5.x")), "not numbers"),
        ]
        for what, case, message in cases:
            with self.subTest(what):
                before = self.site_files()
                path = self.installer("1.5.11")
                if "name" in case:
                    os.rename(path, os.path.join(self.work.name, case["name"]))
                    path = os.path.join(self.work.name, case["name"])
                run = self.release(path, key=case.get("key", "ours"), base=case.get("base", BASE),
                                   extra=case.get("extra", ()))
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(self.site_files(), before)

    def test_a_feed_it_cannot_read_is_not_overwritten(self):
        os.makedirs(os.path.dirname(self.feed))
        with open(self.feed, "w") as f:
            f.write("<rss><channel><item>")
        run = self.release(self.installer("1.5.11"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("not a feed this tool wrote", run.stderr)
        with open(self.feed) as f:
            self.assertEqual(f.read(), "<rss><channel><item>")


class ReleaseKeyTest(unittest.TestCase):
    def test_key_pair(self):
        with tempfile.TemporaryDirectory() as work:
            private, public = make_key(work, "key")
            self.assertEqual(os.stat(private).st_mode & 0o777, 0o600)
            text = subprocess.run(["openssl", "pkey", "-pubin", "-in", public, "-text", "-noout"],
                                  capture_output=True, text=True, check=True).stdout
            self.assertRegex(text, r"Public-Key: \(4096 bit\)")
            q_bits = re.search(r"Q:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
            self.assertEqual(len(re.sub(r"[^0-9a-f]", "", q_bits).lstrip("0")) * 4, 256)

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as work:
            existing = os.path.join(work, "existing.pem")
            with open(existing, "w") as f:
                f.write("an older key\n")
            inside = os.path.join(SOURCE, "resources", "release-test-key.pem")
            subprocess.run(["git", "init", "-q", os.path.join(work, "repo")], check=True)
            cases = [
                ("inside this repository", inside, "outside every repository"),
                ("inside another git work tree", os.path.join(work, "repo", "key.pem"), "outside every repository"),
                ("an existing key", existing, "exists already"),
            ]
            for what, path, message in cases:
                with self.subTest(what):
                    public = os.path.join(work, "public.pem")
                    run = subprocess.run([RELEASE_KEY, "--no-passphrase", "--public", public, path],
                                         capture_output=True, text=True)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(message, run.stderr)
                    self.assertFalse(os.path.exists(public))
            self.assertFalse(os.path.exists(inside))
            with open(existing) as f:
                self.assertEqual(f.read(), "an older key\n")


if __name__ == "__main__":
    unittest.main()
