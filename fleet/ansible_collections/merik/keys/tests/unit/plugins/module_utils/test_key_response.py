# The load's decision (does the module hold every key of the response?) and
# the hiding of key lines in what a load reports.

from __future__ import annotations

import unittest

from ansible_collections.merik.keys.plugins.module_utils import key_response

LINE_1 = "VKL1;ACT20140101T000000Z;BDT20140101T000000Z;CLM0;DKG04;IUT20450101T000000Z;KEN255;KRN1;KSLKMC-1;KTC2;SGC600727;ULM0;KCV1A2B"
LINE_2 = LINE_1.replace("KRN1;", "KRN2;").replace("KCV1A2B", "KCV3C4D")
RESPONSE = "VKRESP1;KMC=KMC-1;FPR=00\n# two keys\n%s\r\n\n%s" % (LINE_1, LINE_2)


def held(krn, version=6, key_type=2, ken=255, sgc=600727):
    return {"number": krn + 10, "sgc": sgc, "version": version, "type": key_type, "krn": krn, "ken": ken,
            "base_date": "2014-01-01 00:00:00 +0000 UTC"}


class Decision(unittest.TestCase):
    def test_key_lines_skip_the_slot_line_comments_and_blanks(self):
        self.assertEqual(key_response.key_lines(RESPONSE), [LINE_1, LINE_2])
        self.assertEqual(key_response.key_lines("VKRESP1;KMC=K"), [])

    def test_attributes_of_each_key(self):
        self.assertEqual(key_response.response_keys(RESPONSE), [
            {"sgc": 600727, "krn": 1, "type": 2, "version": 6, "ken": 255},
            {"sgc": 600727, "krn": 2, "type": 2, "version": 6, "ken": 255}])

    # (what the module holds, how many keys of RESPONSE it lacks)
    CASES = [
        ("nothing", [], 2),
        ("both", [held(1), held(2)], 0),
        ("one of them", [held(2)], 1),
        ("another type", [held(1, key_type=1), held(2)], 1),
        ("another version", [held(1, version=4), held(2)], 1),
        ("another expiry", [held(1, ken=254), held(2)], 1),
        ("another group", [held(1, sgc=1), held(2)], 1),
    ]

    def test_missing_keys(self):
        keys = key_response.response_keys(RESPONSE)
        for what, table, missing in self.CASES:
            with self.subTest(what):
                self.assertEqual(len(key_response.missing_keys(table, keys)), missing)

    def test_a_line_without_attributes_is_never_taken_as_held(self):
        for line in ["VKL1;opaque", "VKL2;SGC600727;KRN1;KTC2", "VKL1;SGC600727;KRN1", "VKL1;SGCx;KRN1;KTC2", "junk"]:
            with self.subTest(line):
                keys = key_response.response_keys("VKRESP1\n" + line)
                self.assertEqual(keys, [None])
                self.assertEqual(key_response.missing_keys([held(1)], keys), [None])

    def test_too_long_a_response_is_refused(self):
        with self.assertRaises(key_response.ResponseError):
            key_response.key_lines("x" * (key_response.MAX_RESPONSE + 1))


class Hiding(unittest.TestCase):
    def test_every_form_of_a_key_line_is_replaced_by_its_place(self):
        lines = [LINE_1, LINE_2 + "\x07"]
        message = ('error 8 key P%s: sts6.Response{Send:"SM?KLPslot1~P%s~"} SEND %s and %s'
                   % (LINE_1, LINE_1, LINE_1.encode().hex().upper(), LINE_2))
        shown = key_response.hide_key_lines(message, lines)
        self.assertNotIn("KCV", shown)
        self.assertNotIn(LINE_1.encode().hex().upper()[:40], shown)
        self.assertEqual(shown.count("<key line 1>"), 3)
        self.assertIn("<key line 2>", shown)


if __name__ == "__main__":
    unittest.main()
