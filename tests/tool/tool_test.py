#!/usr/bin/env python3
"""Tests of tolvarin-tool: publishing the sample server tree, checking and reading what it wrote,
packing single files, the simulated device state, signing keys and signed trees, and the exit
codes of bad input.

    python3 tests/tool/tool_test.py --tool build/native/bin/tolvarin-tool --sample samples/manifest.json \
        --version 1.0.0
"""

import argparse
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = None
SAMPLE = None
VERSION = None
# Where the sample model's files lie under a server root; asked from the tool in main().
LAYOUT = STEP = FINAL = POOL = RECORD = SIGNATURE = None
# The sample's entries: name, kind letter, image bytes (32-byte header + 4096 per sector).
STEP_ENTRIES = [
    ("Mt9C520b", "T", 32 + 1 * 4096),
    ("Mv9V181b", "V", 32 + 2 * 4096),
    ("Mc91312b", "C", 32 + 256 * 4096),
    ("Mc91322b", "C", 32 + 8 * 4096),
    ("Mi90073b", "I", 32 + 1 * 4096),
]


def run(*args):
    """Runs the tool; returns (exit code, stdout, stderr)."""
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def run_json(*args):
    code, out, err = run(*args, "--json")
    if code != 0:
        raise AssertionError("exit %d: %s" % (code, err))
    return json.loads(out)


class PublishedSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "server")
        cls.published = run_json("publish", SAMPLE, "--out", cls.root)
        cls.behind = os.path.join(cls.tmp.name, "behind.state")
        cls.current = os.path.join(cls.tmp.name, "current.state")
        run_json("sim", "create", "--model-id", "4D9C", "--version", "2130", "--model-code", "0x42",
                 "--stamp-v", "V17", "--stamp-i", "006", "--state", cls.behind)
        run_json("sim", "create", "--model-id", "4D9C", "--version", "2131", "--model-code", "0x52",
                 "--stamp-v", "V18", "--stamp-i", "007", "--state", cls.current)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_the_tree_follows_the_server_layout(self):
        listed = {f["path"]: f["bytes"] for f in self.published["files"]}
        expected = [STEP, FINAL] + [POOL + name for name in
                                    ("Mt9C520b", "Mv9V181b", "Mi90073b", "Mc91312b", "Mc91322b",
                                     "Mc91332b")]
        self.assertEqual(sorted(listed), sorted(self.path(p) for p in expected))
        for path, size in listed.items():
            self.assertEqual(os.path.getsize(path), size, path)
        for name, _, size in STEP_ENTRIES:
            self.assertEqual(os.path.getsize(self.path(POOL + name)), size, name)

    def test_every_file_passes_the_check(self):
        for index in (STEP, FINAL):
            result = run_json("check", "--index", "--tag", "4D9C", self.path(index))
            self.assertEqual((result["result"], result["catalogueCheck"]), (0, 0), index)
            self.assertEqual(result["fileTag"], "4D9C")
            self.assertEqual(result["fileLength"], os.path.getsize(self.path(index)))
        self.assertEqual(run_json("check", "--index", "--tag", "4D9C", self.path(STEP))["versionWord"],
                         "0x00010131")
        for name, _, size in STEP_ENTRIES:
            result = run_json("check", "--image", "--tag", name[2:6], self.path(POOL + name))
            self.assertEqual((result["result"], result["rangeCheck"]), (0, 0), name)
            self.assertEqual(result["fileLength"], size)
            sectors = result["lastSector"] - result["firstSector"] + 1
            self.assertEqual(32 + sectors * 4096, size, name)

    def test_a_behind_device_needs_every_entry(self):
        catalogue = run_json("catalogue", self.path(STEP), "--state", self.behind)
        got = [(e["name"], e["letter"], e["fullSize"], e["pendingSize"]) for e in catalogue["entries"]]
        self.assertEqual(got, [(n, k, s, s) for n, k, s in STEP_ENTRIES])
        self.assertEqual(catalogue["flags"], 0)
        self.assertEqual(catalogue["mainEntryCount"], 2)
        self.assertEqual(catalogue["mainVersionText"], "2132")
        self.assertEqual(catalogue["comboLines"],
                         [" 2131  [ 版本 1.31. ]", " 2132  [ 版本 1.32 測試版. ]"])

    def test_a_current_device_needs_only_the_main_images(self):
        catalogue = run_json("catalogue", self.path(STEP), "--state", self.current)
        pending = [e["pendingSize"] for e in catalogue["entries"]]
        self.assertEqual(pending, [0, 0, STEP_ENTRIES[2][2], STEP_ENTRIES[3][2], 0],
                         "with two main images neither counts as current")
        self.assertEqual(catalogue["flags"], 0)
        forced = run_json("catalogue", self.path(STEP), "--state", self.current, "--force")
        self.assertTrue(forced["force"])
        self.assertEqual([e["fullSize"] for e in forced["entries"]], [s for _, _, s in STEP_ENTRIES])

    def test_the_final_index_lists_the_later_main_image(self):
        catalogue = run_json("catalogue", self.path(FINAL), "--state", self.behind)
        self.assertEqual([e["name"] for e in catalogue["entries"]],
                         ["Mt9C520b", "Mv9V181b", "Mc91332b", "Mi90073b"])
        self.assertEqual(catalogue["comboLines"], [" 2133  [ 版本 1.33. ]"])

    def test_a_page_file_gives_the_same_catalogue_as_the_state(self):
        page = bytearray(256)
        page[0:4] = bytes([0x42, 1, 3, 0])
        page[4:7] = b"V17"
        page[12:16] = b"4D9C"
        page[16:19] = bytes([0, 0, 6])
        page_file = os.path.join(self.tmp.name, "behind.page")
        with open(page_file, "wb") as f:
            f.write(page)
        self.assertEqual(run_json("catalogue", self.path(STEP), "--device", page_file)["entries"],
                         run_json("catalogue", self.path(STEP), "--state", self.behind)["entries"])

    def test_an_index_read_for_another_model_is_refused(self):
        other = os.path.join(self.tmp.name, "other.state")
        run_json("sim", "create", "--model-id", "1234", "--version", "2130", "--state", other)
        code, _, err = run("catalogue", self.path(STEP), "--state", other)
        self.assertEqual(code, 1)
        self.assertIn("-7", err)


def der_signature(raw):
    """The DER form openssl verifies of a raw r, s signature."""
    def integer(value):
        value = value.lstrip(b"\0")
        if not value or value[0] & 0x80:
            value = b"\0" + value
        return b"\x02" + bytes([len(value)]) + value
    body = integer(raw[:32]) + integer(raw[32:])
    return b"\x30" + bytes([len(body)]) + body


class SignedTrees(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.key, cls.pub = cls.file("key.pem"), cls.file("key.pub")
        run_json("key", "new", "--private", cls.key, "--public", cls.pub)
        cls.signed = cls.file("signed")
        cls.published = run_json("publish", SAMPLE, "--out", cls.signed, "--key", cls.key)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def file(cls, name):
        return os.path.join(cls.tmp.name, name)

    def tree(self, name):
        """A copy of the signed tree to damage."""
        copy = self.file(name)
        shutil.copytree(self.signed, copy)
        return copy

    def assertVerifyFails(self, tree, words, *extra):
        code, out, err = run("verify", "--public-key", self.pub, tree, *extra)
        self.assertEqual((code, err), (1, ""), out)
        self.assertIn("4D9C: FAILED", out)
        self.assertIn(words, out)

    def test_key_files(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)
        with open(self.key) as f:
            self.assertEqual(f.readline(), "-----BEGIN PRIVATE KEY-----\n", "PKCS#8")
        # What cmake/public_keys.cmake checks a build's key with.
        subprocess.run(["openssl", "pkey", "-pubin", "-in", self.pub, "-pubcheck", "-noout"],
                       check=True, capture_output=True)
        with open(self.key, "rb") as f:
            before = f.read()
        code, _, err = run("key", "new", "--private", self.key, "--public", self.file("new.pub"))
        self.assertEqual(code, 2)
        self.assertIn("exists already", err)
        self.assertFalse(os.path.exists(self.file("new.pub")))
        with open(self.key, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_the_record_lists_what_the_program_fetches_and_openssl_verifies_it(self):
        signing = self.published["signing"]
        self.assertEqual([r["modelId"] for r in signing["records"]], ["4D9C"])
        with open(os.path.join(self.signed, RECORD), "rb") as f:
            text = f.read()
        record = json.loads(text)
        self.assertEqual((record["format"], record["model"], record["key"], record["expires"]),
                         (1, "4D9C", signing["keyId"], signing["expires"]))
        base = LAYOUT["basePath"][1:]
        pool = POOL[len(base):]
        self.assertEqual([f["path"] for f in record["files"]],
                         [STEP[len(base):], FINAL[len(base):]] +
                         [pool + n for n in ("Mt9C520b", "Mv9V181b", "Mc91312b", "Mc91322b",
                                             "Mi90073b", "Mc91332b")])
        for entry in record["files"]:
            with open(os.path.join(self.signed, base, entry["path"]), "rb") as f:
                data = f.read()
            self.assertEqual((entry["size"], entry["sha256"]),
                             (len(data), hashlib.sha256(data).hexdigest()), entry["path"])
        with open(os.path.join(self.signed, SIGNATURE), "rb") as f:
            raw = f.read()
        self.assertEqual(len(raw), 64)
        with open(self.file("sig.der"), "wb") as f:
            f.write(der_signature(raw))
        subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.pub, "-signature",
                        self.file("sig.der"), os.path.join(self.signed, RECORD)],
                       check=True, capture_output=True)
        self.assertEqual(run("verify", "--public-key", self.pub, self.signed),
                         (0, "4D9C: verified\n", ""))

    def test_verify_names_what_fails(self):
        image = self.tree("image")
        with open(os.path.join(image, POOL + "Mv9V181b"), "r+b") as f:
            f.seek(100)
            f.write(b"\xA5")
        self.assertVerifyFails(image, POOL[len(LAYOUT["basePath"]) - 1:] + "Mv9V181b: its SHA-256")
        index = self.tree("index")
        with open(os.path.join(index, FINAL), "ab") as f:
            f.write(b"\0")
        self.assertVerifyFails(index, "DoorU/4D9C.Bin: 110 bytes served, 109 recorded")
        self.assertVerifyFails(self.signed, "RECORD_EXPIRED", "--at", "2999-01-01T00:00:00Z")
        other = self.file("other.pub")
        run_json("key", "new", "--private", self.file("other.pem"), "--public", other)
        code, out, _ = run("verify", "--public-key", other, self.signed)
        self.assertEqual(code, 1)
        self.assertIn("RECORD_NOT_SIGNED", out)

    def test_a_record_that_cannot_follow_its_signature_puts_the_old_one_back(self):
        tree = self.tree("occupied")
        record, signature = os.path.join(tree, RECORD), os.path.join(tree, SIGNATURE)
        with open(signature, "rb") as f:
            old = f.read()
        os.remove(record)
        os.mkdir(record)  # the signature's rename works, the record's fails
        code, out, _ = run("sign", "--key", self.key, tree)
        self.assertEqual(code, 1)
        with open(signature, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertIn("NOT SIGNED, nothing written", out)
        self.assertIn("the old signature is put back", out)
        self.assertEqual(sorted(os.listdir(os.path.dirname(record))),
                         sorted(os.path.basename(p) for p in (record, signature)))

    def test_sign_refuses_an_index_that_lists_a_missing_image(self):
        tree = self.file("unsigned")
        run_json("publish", SAMPLE, "--out", tree)
        os.remove(os.path.join(tree, POOL + "Mc91332b"))
        code, out, err = run("sign", "--key", self.key, tree)
        self.assertEqual(code, 1)
        self.assertIn("Mc91332b: listed by an index, but the pool does not hold it", out)
        self.assertIn("1 of 1 models not signed", err)
        self.assertFalse(os.path.exists(os.path.dirname(os.path.join(tree, RECORD))),
                         "nothing written for the model")
        code, _, err = run("sign", "--key", self.key, "--expires", "2020-01-01T00:00:00Z", tree)
        self.assertEqual(code, 2)
        self.assertIn("not later than now", err)
        shutil.copy(os.path.join(self.signed, POOL + "Mc91332b"), os.path.join(tree, POOL))
        signed = run_json("sign", "--key", self.key, "--expires", "2999-01-01T00:00:00Z", tree)
        self.assertEqual(signed["expires"], "2999-01-01T00:00:00Z")
        self.assertEqual(run("verify", "--public-key", self.pub, tree)[0], 0)


class PackAndCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, name):
        return os.path.join(self.tmp.name, name)

    def test_a_packed_image_checks_with_its_own_tag_only(self):
        out = self.file("image")
        packed = run_json("pack", "--image", "--tag", "AB12", "--first", "5", "--last", "7",
                          "--pattern", "9", "--version", "0x01020304", "--out", out)
        self.assertEqual(packed["fileLength"], 32 + 3 * 4096)
        result = run_json("check", "--image", "--tag", "AB12", out)
        self.assertEqual((result["result"], result["firstSector"], result["lastSector"],
                          result["versionWord"]), (0, 5, 7, "0x01020304"))
        code, out_text, _ = run("check", "--image", "--tag", "AB13", out)
        self.assertEqual(code, 1)
        self.assertIn("-7", out_text)

    def test_an_image_with_its_own_payload_keeps_it_plain(self):
        payload = bytes(range(256)) * 16
        with open(self.file("payload"), "wb") as f:
            f.write(payload)
        run_json("pack", "--image", "--tag", "AB12", "--first", "0", "--last", "0", "--payload",
                 self.file("payload"), "--out", self.file("image"))
        with open(self.file("image"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"WAMo")
        self.assertEqual(data[32:], payload, "image payloads are published unscrambled")

    def test_an_image_shorter_than_its_range_is_reported(self):
        out = self.file("short")
        run_json("pack", "--image", "--tag", "AB12", "--first", "0", "--last", "1", "--pattern",
                 "1", "--payload-bytes", "4096", "--out", out)
        code, out_text, err = run("check", "--image", "--tag", "AB12", out, "--json")
        self.assertEqual(code, 1)
        result = json.loads(out_text)
        self.assertEqual((result["result"], result["rangeCheck"]), (0, -11))

    def test_a_packed_index_lists_its_entries(self):
        out = self.file("index")
        run_json("pack", "--index", "--tag", "4D9C", "--version", "7", "--entry", "Mt9C520b:4128",
                 "--entry", "Mc91312b:5000:版本 9.", "--out", out)
        self.assertEqual(run_json("check", "--index", "--tag", "4D9C", out)["result"], 0)
        state = self.file("dev.state")
        run_json("sim", "create", "--model-id", "4D9C", "--version", "2130", "--state", state)
        catalogue = run_json("catalogue", out, "--state", state)
        self.assertEqual([(e["name"], e["fullSize"]) for e in catalogue["entries"]],
                         [("Mt9C520b", 4128), ("Mc91312b", 5000)])
        self.assertEqual(catalogue["comboLines"], [" 2131  [ 版本 9. ]"])

    def test_damaged_files_fail_the_check(self):
        out = self.file("index")
        run_json("pack", "--index", "--tag", "4D9C", "--entry", "Mt9C520b:4128", "--out", out)
        with open(out, "rb") as f:
            data = bytearray(f.read())
        cases = {
            "magic": (lambda d: d.__setitem__(0, ord("X")), -2),
            "length": (lambda d: d.extend(b"\0"), -3),
            "payload": (lambda d: d.__setitem__(40, d[40] ^ 1), -4),
        }
        for what, (damage, expected) in cases.items():
            copy = bytearray(data)
            damage(copy)
            with open(self.file(what), "wb") as f:
                f.write(copy)
            code, out_text, _ = run("check", "--index", "--tag", "4D9C", self.file(what), "--json")
            self.assertEqual(code, 1, what)
            self.assertEqual(json.loads(out_text)["result"], expected, what)


class SimulatedDevice(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "dev.state")
        run_json("sim", "create", "--model-id", "4D9C", "--version", "1234", "--stamp-v", "V17",
                 "--stamp-i", "1C7", "--long", "04030201", "--state", self.state)

    def tearDown(self):
        self.tmp.cleanup()

    def test_show_gives_the_identity(self):
        shown = run_json("sim", "show", "--state", self.state)
        identity = shown["identity"]
        self.assertEqual((identity["modelId"], identity["mainVersion"], identity["longVersion"],
                          identity["shownVersion"], identity["stampV"], identity["stampI"],
                          identity["poolDirectory"], identity["longForm"]),
                         ("4D9C", "1234", "04030201", "04030201", "V17", "1C7",
                          LAYOUT["poolDirectory"], True))
        self.assertEqual((shown["commands"], shown["sectors"], shown["requestCount"]), ([], [], 0))

    def test_faults_are_kept_in_the_state_file(self):
        run_json("sim", "fault", "--state", self.state, "--ignore-write", "21", "--delay-us", "5")
        faults = run_json("sim", "show", "--state", self.state)["faults"]
        self.assertEqual((faults["ignoreWritePage"], faults["delayMicros"], faults["failPage"]),
                         (21, 5, -1))
        run_json("sim", "fault", "--state", self.state, "--clear")
        faults = run_json("sim", "show", "--state", self.state)["faults"]
        self.assertEqual((faults["ignoreWritePage"], faults["delayMicros"]), (-1, 0))

    def test_unwritten_flash_dumps_as_erased(self):
        out = os.path.join(self.tmp.name, "dump")
        code, _, _ = run("sim", "dump", "--state", self.state, "--sectors", "2-3", "--out", out)
        self.assertEqual(code, 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\xff" * 8192)

    def test_the_information_page_is_flash_page_0x10000(self):
        out = os.path.join(self.tmp.name, "dump")
        code, _, _ = run("sim", "dump", "--state", self.state, "--sectors", "4096", "--out", out)
        self.assertEqual(code, 0)
        page = (bytes([0x01, 0x02, 0x03, 0x04]) + b"V17" + bytes([0x02, 0, 0, 0, 0]) + b"4D9C" +
                bytes([0x01, 0x0C, 0x07, 0, 0x01, 0x02, 0x03, 0x04]) + bytes(232))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), page + b"\xff" * (4096 - 256))
        # The same sector as JSON: its flash byte address (page 0x10000 x 256) and its bytes.
        dumped = run_json("sim", "dump", "--state", self.state, "--sectors", "4096")
        self.assertEqual((dumped["firstSector"], dumped["lastSector"], dumped["address"],
                          dumped["length"], dumped["hex"]),
                         (4096, 4096, 0x1000000, 4096, (page + b"\xff" * (4096 - 256)).hex()))

    def test_identify_reads_a_page_file(self):
        page = bytearray(256)
        page[0:4] = bytes([0x12, 0x34, 0x5A, 0x0F])
        page[12:16] = b"4D9C"
        page[16:19] = bytes([0x31, 0x3C, 0x07])
        path = os.path.join(self.tmp.name, "page")
        with open(path, "wb") as f:
            f.write(page)
        identity = run_json("identify", path)
        self.assertEqual((identity["modelCode"], identity["mainVersion"], identity["stampI"],
                          identity["malformed"]), (18, "24AF", "1C7", False))
        page[13] = ord("d")
        with open(path, "wb") as f:
            f.write(page)
        code, out, _ = run("identify", path, "--json")
        self.assertEqual(code, 1)
        self.assertEqual((json.loads(out)["modelId"], json.loads(out)["malformed"]), ("4?9C", True))


class CommandLine(unittest.TestCase):
    COMMANDS = [["identify"], ["sim", "create"], ["sim", "show"], ["sim", "dump"], ["sim", "fault"],
                ["pack"], ["check"], ["catalogue"], ["publish"], ["layout"], ["key", "new"],
                ["sign"], ["verify"]]

    def test_every_command_explains_itself(self):
        for command in self.COMMANDS + [["sim"], ["key"]]:
            code, out, err = run(*command, "--help")
            self.assertEqual((code, err), (0, ""), command)
            self.assertIn("Usage: tolvarin-tool " + " ".join(command), out)
            self.assertIn("--help", out)
            self.assertIn("Example", out, command)
            self.assertIn("tolvarin-tool " + " ".join(command), out.split("Example")[1], command)
        self.assertIn("--state", run("sim", "fault", "--help")[1])
        self.assertIn("--entry", run("pack", "--help")[1])

    def test_version_is_the_build_version(self):
        self.assertEqual(run("--version"), (0, VERSION + "\n", ""))

    def test_errors_name_the_option_and_exit_2(self):
        cases = [(["check", "--index", SAMPLE], "--tag"),
                 (["check", "--index", "--tag", "4D9C", SAMPLE, "--frob"], "--frob"),
                 (["pack", "--index", "--tag"], "--tag"),
                 (["sim", "show"], "--state"),
                 (["sim"], "subcommand"),
                 (["publish", SAMPLE], "--out"),
                 (["identify"], "PAGE")]
        for args, option in cases:
            code, out, err = run(*args)
            self.assertEqual((code, out), (2, ""), args)
            self.assertIn(option, err, args)
        self.assertEqual(run()[0], 2)

    def test_layout_gives_the_paths_the_publisher_writes(self):
        with tempfile.TemporaryDirectory() as tmp:
            listed = [f["path"] for f in run_json("publish", SAMPLE, "--out", tmp)["files"]]
        self.assertEqual(listed[:2], [os.path.join(tmp, STEP), os.path.join(tmp, FINAL)])
        self.assertTrue(all(p.startswith(os.path.join(tmp, POOL)) for p in listed[2:]), listed)
        self.assertEqual(LAYOUT["pool"], LAYOUT["basePath"][1:] + LAYOUT["poolDirectory"] + "/")
        self.assertEqual(run("layout", "--model-id", "4D9")[0], 2)


class BadInput(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def assertRefused(self, args, code, words):
        got, out, err = run(*args)
        self.assertEqual(got, code, (args, out, err))
        self.assertIn(words, err, args)

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_missing_files(self):
        missing = os.path.join(self.tmp.name, "missing")
        self.assertRefused(["identify", missing], 2, "cannot read")
        self.assertRefused(["check", "--index", "--tag", "4D9C", missing], 2, "cannot read")
        self.assertRefused(["publish", missing, "--out", self.tmp.name], 2, "cannot read")
        self.assertRefused(["sim", "show", "--state", missing], 2, "cannot read")

    def test_unreadable_manifests(self):
        out = os.path.join(self.tmp.name, "out")
        self.assertRefused(["publish", self.write("a.json", "{ not json"), "--out", out], 2,
                           "not valid JSON")
        self.assertRefused(["publish", self.write("b.json", '{"models": []}'), "--out", out], 2,
                           "models")
        bad_name = {"models": [{"modelId": "4D9C", "images": [
            {"name": "short", "firstSector": 0, "lastSector": 0, "pattern": 1}],
            "step": {"entries": []}}]}
        self.assertRefused(["publish", self.write("c.json", json.dumps(bad_name)), "--out", out], 2,
                           "6 to 31 characters")
        bad_model = {"models": [{"modelId": "4D9C", "step": {"entries": [
            {"name": "Mt9Czz0b", "size": 4128}]}}]}
        self.assertRefused(["publish", self.write("e.json", json.dumps(bad_model)), "--out", out],
                           2, "model code")
        no_image = {"models": [{"modelId": "4D9C", "step": {"entries": [{"name": "Mt9C520b"}]}}]}
        self.assertRefused(["publish", self.write("d.json", json.dumps(no_image)), "--out", out], 2,
                           "neither an image nor a size")
        self.assertFalse(os.path.exists(out), "nothing is written for a refused manifest")

    def test_bad_arguments(self):
        self.assertRefused(["frobnicate"], 2, "unknown command")
        self.assertRefused(["check", "--tag", "4D9C", SAMPLE], 2, "--image and --index")
        self.assertRefused(["check", "--index", "--tag", "4D9", SAMPLE], 2, "4 characters")
        self.assertRefused(["identify", SAMPLE], 2, "256")
        self.assertRefused(["pack", "--index", "--tag", "4D9C", "--entry", "Mt9C520b", "--out",
                            os.path.join(self.tmp.name, "x")], 2, "NAME:SIZE")
        self.assertRefused(["sim", "create", "--model-id", "4D9C", "--version", "21x0", "--state",
                            os.path.join(self.tmp.name, "s")], 2, "4 hex digits")


def main():
    global TOOL, SAMPLE, VERSION, LAYOUT, STEP, FINAL, POOL, RECORD, SIGNATURE
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--version", required=True, help="the version the build was made with")
    args, rest = parser.parse_known_args()
    TOOL, SAMPLE, VERSION = os.path.abspath(args.tool), os.path.abspath(args.sample), args.version
    LAYOUT = run_json("layout", "--model-id", "4D9C")
    STEP, FINAL, POOL = LAYOUT["stepIndex"], LAYOUT["finalIndex"], LAYOUT["pool"]
    RECORD, SIGNATURE = LAYOUT["record"], LAYOUT["signature"]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
