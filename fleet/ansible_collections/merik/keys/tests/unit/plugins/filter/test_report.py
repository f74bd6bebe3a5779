# The reports: every host of the play gets a row, with the reason of its
# failure, whatever step it stopped at.

from __future__ import annotations

import csv
import io
import unittest

from ansible.errors import AnsibleFilterError
from ansible_collections.merik.keys.plugins.filter import report


def key(number, sgc, krn, key_type=2):
    return {"number": number, "sgc": sgc, "version": 6, "type": key_type, "krn": krn, "ken": 255,
            "base_date": "2014-01-01 00:00:00 +0000 UTC"}


UNDEFINED = ("The task includes an option with an undefined variable. The error was: 'merik_dir' is undefined. "
             "'merik_dir' is undefined")
# Registered results as Ansible leaves them, one kind of host each.
HOSTVARS = {
    "a": {"merik_listing": {"changed": False, "rc": 0, "keys": [key(1, 600727, 1), key(2, 600727, 2)]}},
    "b": {"merik_listing": {"changed": False, "rc": 0, "keys": [key(5, 600727, 1, 1)]}},
    "empty": {"merik_listing": {"changed": False, "rc": 0, "keys": []}},
    "down": {"merik_listing": {"failed": True, "rc": 1, "reason": "program failed",
                               "msg": "merik-keyprn failed (exit status 1): can't connect server: refused"}},
    "hung": {"merik_listing": {"failed": True, "rc": -15, "timed_out": True, "reason": "timeout",
                               "msg": "merik-keyprn timed out after 2 s and was stopped"}},
    "away": {"merik_listing": {"unreachable": True, "msg": "Failed to connect to the host via ssh: refused\r\n"}},
    "novar": {"merik_listing": {"failed": True, "msg": UNDEFINED}},
    "never": {},
}
HOSTS = list(HOSTVARS)


class Inventory(unittest.TestCase):
    # (sgc, krn, type, "host=result:keys:reason" per host)
    FAILED = ["down=failed::program failed", "hung=failed::timeout", "away=failed::unreachable",
              "novar=failed::variable missing", "never=failed::no result"]
    CASES = [
        (None, None, None, ["a=listed:2:", "b=listed:1:", "empty=listed:0:"] + FAILED),
        (600727, 1, None, ["a=holds:1:", "b=holds:5:", "empty=lacks::"] + FAILED),
        ("600727", "1", "vudk", ["a=holds:1:", "b=lacks::", "empty=lacks::"] + FAILED),
        (600727, 2, 2, ["a=holds:2:", "b=lacks::", "empty=lacks::"] + FAILED),
    ]

    def test_every_host_has_its_row(self):
        for sgc, krn, key_type, expected in self.CASES:
            with self.subTest(sgc=sgc, krn=krn, type=key_type):
                rows = report.inventory_rows(HOSTS, HOSTVARS, "merik_listing", sgc, krn, key_type)
                self.assertEqual(["%s=%s:%s:%s" % (r["host"], r["result"], r["keys"], r["reason"]) for r in rows],
                                 expected)

    def test_failure_messages(self):
        rows = {r["host"]: r for r in report.inventory_rows(HOSTS, HOSTVARS, "merik_listing")}
        self.assertEqual(rows["down"]["exit_status"], 1)
        self.assertIn("can't connect server", rows["down"]["message"])
        self.assertEqual(rows["novar"]["message"], "set merik_dir for this host")
        self.assertTrue(rows["away"]["message"].startswith("Failed to connect"))
        self.assertTrue(all(r["message"].isprintable() for r in rows.values()))

    def test_an_unclear_wanted_key_is_refused(self):
        for sgc, krn, key_type in [(600727, None, None), (None, 2, None), (None, None, 2), ("6OO727", 2, None),
                                   (600727, 2, "VXDK")]:
            with self.subTest(sgc=sgc, krn=krn, type=key_type), self.assertRaises(AnsibleFilterError):
                report.inventory_rows(HOSTS, HOSTVARS, "merik_listing", sgc, krn, key_type)

    def test_key_rows_and_csv(self):
        rows = report.key_rows(HOSTS, HOSTVARS, "merik_listing")
        self.assertEqual([(r["host"], r["number"]) for r in rows], [("a", 1), ("a", 2), ("b", 5)])
        rows.append({"host": "odd, \"quoted\"\nhost", "number": None})
        text = report.to_csv(rows, report.KEY_COLUMNS)
        back = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(back[0]["base_date"], "2014-01-01 00:00:00 +0000 UTC")
        self.assertEqual(back[-1]["host"], "odd, \"quoted\" / host")
        self.assertEqual(back[-1]["number"], "")
        self.assertEqual(len(text.splitlines()), 5)


class Load(unittest.TestCase):
    STEPS = ["merik_load_check", "merik_load_copy", "merik_load"]
    OK = {"changed": False}
    HOSTVARS = {
        "loaded": {"merik_load_check": OK, "merik_load_copy": OK,
                   "merik_load": {"changed": True, "result": "loaded", "keys": 2, "rc": 0}},
        "held": {"merik_load_check": OK, "merik_load_copy": OK,
                 "merik_load": {"changed": False, "result": "holds", "keys": 2, "rc": 0}},
        "refused": {"merik_load_check": OK, "merik_load_copy": OK,
                    "merik_load": {"failed": True, "rc": 1, "reason": "program failed",
                                   "msg": "merik-load failed (exit status 1): error 8 key P<key line 1>: ..."}},
        "noresponse": {"merik_load_check": {"failed": True, "assertion": "merik_response is file",
                                            "msg": "no key-load response for this host: /x/noresponse.txt"},
                       "merik_load_copy": {"skipped": True}, "merik_load": {"skipped": True}},
        "away": {"merik_load_check": OK, "merik_load_copy": {"unreachable": True, "msg": "ssh: refused"},
                 "merik_load": {"skipped": True}},
        "later": {},
    }

    def test_every_host_has_its_row(self):
        rows = report.load_rows(list(self.HOSTVARS), self.HOSTVARS, self.STEPS)
        self.assertEqual(["%s=%s:%s" % (r["host"], r["result"], r["reason"]) for r in rows], [
            "loaded=loaded:", "held=holds:", "refused=failed:program failed", "noresponse=failed:missing",
            "away=failed:unreachable", "later=not reached:"])
        self.assertIn("<key line 1>", rows[2]["message"])

    def test_a_host_stopped_before_its_steps_is_not_taken_for_one_not_reached(self):
        hostvars = {"stopped": {}, "later": {}}
        rows = report.load_rows(["stopped", "later"], hostvars, self.STEPS, ["stopped"])
        self.assertEqual(["%s=%s:%s" % (r["host"], r["result"], r["reason"]) for r in rows],
                         ["stopped=failed:no result", "later=not reached:"])


# The report action's merge for --limit: the rows of the run's hosts replace
# theirs, the other hosts of the playbook keep theirs, hosts gone from the
# inventory lose theirs.
MERGE_COLUMNS = ["host", "result", "keys", "exit_status", "reason", "message"]


def merge_row(host, result):
    return {"host": host, "result": result, "keys": "2", "exit_status": "0", "reason": "", "message": ""}


EARLIER = report.to_csv([merge_row("a", "loaded"), merge_row("b", "failed"), merge_row("c", "loaded"), merge_row("gone", "loaded")], MERGE_COLUMNS)


class KeptRows(unittest.TestCase):
    # (what, earlier report, new rows, hosts kept, hosts and results in order)
    CASES = [
        ("--limit b: a and c keep their rows, in place", EARLIER, [merge_row("b", "loaded")], ["a", "b", "c"],
         ["a=loaded", "b=loaded", "c=loaded"]),
        ("a new host comes last", EARLIER, [merge_row("d", "holds")], ["a", "b", "c", "d"],
         ["a=loaded", "b=failed", "c=loaded", "d=holds"]),
        ("no earlier report", "", [merge_row("b", "loaded")], ["a", "b"], ["b=loaded"]),
        ("an earlier report of other columns is not merged", "host,result\na,loaded\n", [merge_row("b", "loaded")],
         ["a", "b"], ["b=loaded"]),
        ("a host named twice keeps one row", EARLIER + "a,failed,,,,\n", [], ["a"], ["a=loaded"]),
    ]

    def test_merges(self):
        for what, old, rows, keep, expected in self.CASES:
            with self.subTest(what):
                merged = report.kept_rows(old, MERGE_COLUMNS, rows, keep)
                self.assertEqual(["%s=%s" % (r["host"], r["result"]) for r in merged], expected)


class Requests(unittest.TestCase):
    def test_every_host_has_its_row(self):
        hostvars = {
            "new": {"merik_request": {"changed": True, "rc": 0, "result": "requested", "fetched": "/f/new.txt"}},
            "same": {"merik_request": {"changed": False, "rc": 0, "result": "unchanged", "fetched": "/f/same.txt"}},
            "check": {"merik_request": {"changed": True, "result": "would request"}},
            "away": {"merik_request": {"unreachable": True, "msg": "Failed to connect to the host via ssh"}},
            "novar": {"merik_request": {"failed": True, "msg": UNDEFINED}},
            "locked": {"merik_request": {"failed": True, "rc": 1, "reason": "owed mark", "msg": "belongs to user 7"}},
        }
        rows = report.request_rows(list(hostvars), hostvars, "merik_request")
        self.assertEqual(["%s=%s:%s" % (r["host"], r["result"], r["reason"]) for r in rows],
                         ["new=requested:", "same=unchanged:", "check=would request:", "away=failed:unreachable",
                          "novar=failed:variable missing", "locked=failed:owed mark"])
        self.assertEqual(rows[0]["message"], "/f/new.txt")

    def test_the_listing_under_both_names(self):
        # vending_keys since 1.1.0; keys before, still read.
        for name in ("vending_keys", "keys"):
            hostvars = {"h": {"merik_listing": {"changed": False, "rc": 0, name: [key(1, 600727, 1)]}}}
            with self.subTest(name):
                self.assertEqual(report.key_rows(["h"], hostvars, "merik_listing")[0]["number"], 1)


if __name__ == "__main__":
    unittest.main()
