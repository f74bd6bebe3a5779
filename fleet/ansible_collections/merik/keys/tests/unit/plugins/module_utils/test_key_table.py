# Checks of the key table reader on tables that merik-keyprn printed against
# merik-sim, kept as fixtures in fixtures/tables: the listings of site-a.toml
# and site-c.toml (tests/integration/targets/setup_merik_sim/files), the
# project's examples/sim-keys.toml (site-b), and a module without keys. scripts/fleet-test lists
# the same simulators again and checks that the program still prints exactly
# these tables; MERIK_TABLES names another directory of listings to read.

from __future__ import annotations

import os
import pathlib
import unittest

from ansible_collections.merik.keys.plugins.module_utils import key_table

TABLES = pathlib.Path(os.environ.get("MERIK_TABLES") or pathlib.Path(__file__).parent / "fixtures" / "tables")


def key(number, sgc, version, key_type, krn, ken, year):
    return {"number": number, "sgc": sgc, "version": version, "type": key_type, "krn": krn, "ken": ken,
            "base_date": "%d-01-01 00:00:00 +0000 UTC" % year}


# The keys of each simulator's key file, as merik-keyprn lists them.
EXPECTED = {
    "site-a": [key(1, 123456, 4, 2, 1, 255, 1993), key(2, 123456, 6, 2, 2, 255, 2014)],
    "site-b": [key(1, 123456, 4, 2, 1, 255, 1993), key(2, 123456, 6, 2, 2, 255, 2014),
               key(3, 600727, 6, 1, 1, 255, 2014), key(10, 999910, 4, 3, 9, 255, 1993),
               key(11, 999910, 6, 2, 3, 255, 2014)],
    "site-c": [key(123456789, 1234567, 4, 1, 4, 255, 1993), key(5, 600727, 6, 2, 1, -1, 2014),
               key(7, 7654321, 6, 3, 2, 255, 2014)],
    "empty": [],
}


def table(name):
    return (TABLES / (name + ".txt")).read_text()


class TablesOfTheProgram(unittest.TestCase):
    def test_reads_every_listing(self):
        for name, expected in EXPECTED.items():
            text = table(name)
            with self.subTest(name):
                self.assertEqual(key_table.read_table(text), expected)
                # Ansible hands the filter stdout without its last line feed.
                self.assertEqual(key_table.read_table(text.rstrip("\n")), expected)

    def test_the_wide_table_really_is_shifted(self):
        # The case the filter must not misread: header and first row widened
        # together, the second row at the minimum width, the third widened alone.
        lines = table("site-c").splitlines()
        self.assertEqual([line.index("|") for line in lines], [10, 10, 8, 8])
        self.assertNotEqual(lines[2].index("| 6"), lines[3].index("| 6"))


class DamagedTables(unittest.TestCase):
    # (what is wrong, change to the wide table's lines, line named, words of the message)
    CASES = [
        ("header label", lambda l: l.__setitem__(0, l[0].replace("KRN", "KRX")), 1, "header"),
        ("header alone", lambda l: l.__delitem__(slice(1, None)), 1, "header without rows"),
        ("last bar missing", lambda l: l.__setitem__(2, l[2][:-1]), 3, "cells"),
        ("extra column", lambda l: l.__setitem__(3, l[3] + " 1 |"), 4, "cells"),
        ("blank line", lambda l: l.insert(2, ""), 3, "cells"),
        ("cut short", lambda l: l.__setitem__(3, l[3][:40]), 4, "cells"),
        ("letter in a number", lambda l: l.__setitem__(2, l[2].replace(" 600727 ", " 6OO727 ")), 3, "SGC"),
        ("empty cell", lambda l: l.__setitem__(2, l[2].replace("| 6      |", "|        |", 1)), 3, "Version"),
        ("bad date", lambda l: l.__setitem__(3, l[3].replace("2014-01-01", "2014-01-0x")), 4, "base date"),
        ("first row apart from header", lambda l: l.__setitem__(1, l[1].replace("123456789 ", "12345678 ", 1)), 2,
         "aligned"),
        ("later row padded wide", lambda l: l.__setitem__(2, l[2].replace("5       |", "5        |")), 3, "aligned"),
        ("bar for blank", lambda l: l.__setitem__(2, l[2].replace("5       |", "5|       |")), 3, "cells"),
        ("control byte", lambda l: l.__setitem__(3, l[3].replace("7654321", "76\x1b4321")), 4, "\\x1b"),
    ]

    def test_each_damage_is_refused_with_its_line(self):
        for what, change, line, words in self.CASES:
            lines = table("site-c").splitlines()
            change(lines)
            with self.subTest(what), self.assertRaises(key_table.TableError) as caught:
                key_table.read_table("\n".join(lines) + "\n")
            message = str(caught.exception)
            self.assertIn("line %d:" % line, message)
            self.assertIn(words, message)
            self.assertTrue(message.isprintable(), message)

    def test_not_text_and_too_long(self):
        for what, value in [("none", None), ("list", ["Number"]), ("huge", "x" * (key_table.MAX_TABLE + 1))]:
            with self.subTest(what), self.assertRaises(key_table.TableError):
                key_table.read_table(value)


class Messages(unittest.TestCase):
    CASES = [
        ("2026/12/16 12:15:31 slot is already active\n", "slot is already active"),
        ("2026/12/16 12:15:31 error can't create the request: 8\nSM?KCP~\nSM!KC08E1C2\n",
         "error can't create the request: 8 / SM?KCP~ / SM!KC08E1C2"),
        ("bad\r\nthing\x07 \x1b[31m\n\n", "bad / thing\\x07 \\x1b[31m"),
        ("", ""),
        (None, ""),
        (3, "3"),
    ]

    def test_one_printable_line(self):
        for given, expected in self.CASES:
            with self.subTest(repr(given)):
                self.assertEqual(key_table.one_line(given), expected)

    def test_long_text_is_capped(self):
        shown = key_table.one_line("y" * 100000)
        self.assertEqual(len(shown), key_table.MAX_MESSAGE)
        self.assertTrue(shown.endswith("..."))


if __name__ == "__main__":
    unittest.main()
