#!/usr/bin/env python3
"""The text form of the shared store writer (tests/e2e/storedroot.py checks
that the real program reads such a store back).

Usage: python3 tests/support/ambrelstore_test.py"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ambrelstore  # noqa: E402

HEAD = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n"


class StoreText(unittest.TestCase):
    def test_texts_escape_backslash_and_quote_only(self):
        self.assertEqual(ambrelstore.store_text({"RC": 'C:\\a "b"\\'}), HEAD + '"RC"="C:\\\\a \\"b\\"\\\\"\n')
        # Line ends, Cyrillic and the rest stay as they are: the reader takes them raw.
        self.assertEqual(ambrelstore.quoted("Корень\r\n\t;[x]="), '"Корень\r\n\t;[x]="')

    def test_value_names_are_escaped_too(self):
        self.assertEqual(ambrelstore.value_line('a"\\b', 1), '"a\\"\\\\b"=dword:00000001')

    def test_flags_and_numbers_are_dwords(self):
        text = ambrelstore.store_text({"LS": False, "HOS": True, "L": 0x2A, "N": -1, "M": 0xFFFFFFFF})
        self.assertEqual(text, HEAD + '"LS"=dword:00000000\n"HOS"=dword:00000001\n"L"=dword:0000002a\n'
                         '"N"=dword:ffffffff\n"M"=dword:ffffffff\n')
        for too_big in (1 << 32, -(1 << 31) - 1):
            with self.assertRaises(ValueError):
                ambrelstore.value_line("N", too_big)

    def test_other_types_are_refused(self):
        for value in (1.5, None, b"bytes", ["list"]):
            with self.assertRaises(TypeError):
                ambrelstore.value_line("X", value)

    def test_banned_ranges_go_in_the_subkey_with_their_count(self):
        text = ambrelstore.store_text({"RC": "/srv", "UIPF": True}, ["10.0.0.*", '1"2'])
        self.assertEqual(text, HEAD + '"RC"="/srv"\n"UIPF"=dword:00000001\n"WrongIPListLen"=dword:00000002\n\n'
                         "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs]\n"
                         '"IP0"="10.0.0.*"\n"IP1"="1\\"2"\n')
        # A count given among the values stays, whatever the list's length.
        self.assertIn('"WrongIPListLen"=dword:00000005\n', ambrelstore.store_text({"WrongIPListLen": 5}, []))

    def test_no_subkey_without_a_list(self):
        self.assertEqual(ambrelstore.store_text(), HEAD)

    def test_a_text_that_is_not_utf8_is_refused_before_writing(self):
        with tempfile.TemporaryDirectory() as d:
            undecodable = os.fsdecode(b"/srv/\xff")
            with self.assertRaises(ValueError):
                ambrelstore.write_store(d, {"RC": undecodable})
            self.assertFalse(os.path.exists(os.path.join(d, ambrelstore.STORE_NAME)))

    def test_command_line_writes_the_same_store(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([sys.executable, os.path.join(HERE, "ambrelstore.py"), "write-store", d,
                            "--text", 'RC=C:\\x "y"', "--dword", "HOS=1", "--dword", "L=0x10", "--text", "LS=not a number",
                            "--ip", "127.0.0.2"], check=True)
            with open(os.path.join(d, ambrelstore.STORE_NAME), encoding="utf-8") as f:
                self.assertEqual(f.read(), ambrelstore.store_text(
                    {"RC": 'C:\\x "y"', "HOS": 1, "L": 16, "LS": "not a number"}, ["127.0.0.2"]))
            bad = subprocess.run([sys.executable, os.path.join(HERE, "ambrelstore.py"), "write-store", d,
                                  "--dword", "HOS=yes"], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 2)
            self.assertIn("not a number", bad.stderr)


if __name__ == "__main__":
    unittest.main()
