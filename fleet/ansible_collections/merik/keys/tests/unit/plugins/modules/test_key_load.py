# The load module's decision: a response whose keys the module holds is not
# loaded again; check mode only says what a load would do.

from __future__ import annotations

import unittest

from ansible_collections.merik.keys.plugins.modules import key_load

HELD = [{"number": 3, "sgc": 600727, "version": 6, "type": 2, "krn": 1, "ken": 255, "base_date": "x"}]
KEY = {"sgc": 600727, "krn": 1, "type": 2, "version": 6, "ken": 255}
OTHER = dict(KEY, krn=2)


class Decide(unittest.TestCase):
    # (what, response keys, check mode, decision)
    CASES = [
        ("all held", [KEY], False, "holds"),
        ("all held, check mode", [KEY], True, "holds"),
        ("one missing", [KEY, OTHER], False, "load"),
        ("one missing, check mode", [KEY, OTHER], True, "would load"),
        ("an unreadable key line", [KEY, None], False, "load"),
        ("no key lines", [], False, "load"),
    ]

    def test_decisions(self):
        for what, keys, check_mode, decision in self.CASES:
            with self.subTest(what):
                self.assertEqual(key_load.decide(HELD, keys, check_mode), decision)


if __name__ == "__main__":
    unittest.main()
