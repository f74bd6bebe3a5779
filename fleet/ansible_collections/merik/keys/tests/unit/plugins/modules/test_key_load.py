# The load module's decision: a response whose keys the module holds is not
# loaded again; check mode only says what a load would do.

from __future__ import annotations

import os
import tempfile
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


class NoResponseOnTheHost(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_the_response_has_no_name_and_reads_whole(self):
        text = "slot\nVKL1;SGC600727;KCV1234\n" * 1000
        fd = key_load.response_descriptor(self.dir.name, text)
        try:
            self.assertEqual(os.listdir(self.dir.name), [])
            with open("/proc/self/fd/%d" % fd) as response:  # as merik-load opens it
                self.assertEqual(response.read(), text)
        finally:
            os.close(fd)
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_the_sweep_removes_this_users_left_responses_only(self):
        def make(name, mode=0o600):
            path = os.path.join(self.dir.name, name)
            with open(path, "w") as out:
                out.write("VKL1;SGC600727;KCV1234\n")
            os.chmod(path, mode)
            return path

        left = [make(".vkload-resp.abc123"), make(".vkload-resp.x")]
        kept = [make("vkload-resp.txt"), make(".kmc-public-key.abc")]
        os.mkdir(os.path.join(self.dir.name, ".vkload-resp.dir"))
        os.symlink(kept[0], os.path.join(self.dir.name, ".vkload-resp.link"))
        self.assertEqual(key_load.stale_responses(self.dir.name), sorted(left))
        self.assertEqual(key_load.sweep(self.dir.name), 2)
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         [".kmc-public-key.abc", ".vkload-resp.dir", ".vkload-resp.link", "vkload-resp.txt"])
        self.assertEqual(key_load.sweep(os.path.join(self.dir.name, "nowhere")), 0)


if __name__ == "__main__":
    unittest.main()
