# Running a program from a module: real processes, stopped at their time
# limit with nothing of them left, and failures told apart.

from __future__ import annotations

import os
import signal
import stat
import tempfile
import time
import unittest

from ansible_collections.merik.keys.plugins.module_utils import program


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as status:
        return status.read().split(")")[-1].split()[0] != "Z"


class Runs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def script(self, name, body):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as out:
            out.write("#!/bin/sh\n" + body)
        os.chmod(path, stat.S_IRWXU)
        return name

    def run_it(self, name, timeout=30, grace=0.5):
        return program.run(self.dir.name, name, [], self.dir.name, timeout, grace)

    def test_success_and_failure_messages(self):
        ok = self.run_it(self.script("ok", "echo table\n"))
        self.assertTrue(ok.ok)
        self.assertEqual(ok.stdout, "table\n")
        failed = self.run_it(self.script("bad", 'echo "frame log" >&2\necho "2026/12/17 10:00:00 slot is already active" >&2\nexit 1\n'))
        self.assertFalse(failed.ok)
        self.assertEqual(failed.failure(), "bad failed (exit status 1): slot is already active")
        self.assertEqual(failed.reason(), "program failed")

    def test_a_missing_program_is_not_an_exit_status(self):
        missing = self.run_it("merik-none")
        self.assertFalse(missing.ok)
        self.assertIsNone(missing.rc)
        self.assertIn("cannot run merik-none: No such file or directory", missing.failure())
        self.assertEqual(missing.reason(), "program missing")
        gone = program.run(self.dir.name, "ok", [], os.path.join(self.dir.name, "nowhere"), 5)
        self.assertIn("working directory", gone.failure())
        self.assertEqual(gone.reason(), "not run")

    def test_a_program_that_ignores_sigterm_is_killed_with_its_children(self):
        # The script and a child of it both ignore SIGTERM and never end; the
        # child's pid goes to a file so the test can see it is gone too.
        pidfile = os.path.join(self.dir.name, "child")
        name = self.script("hang", "trap '' TERM\nsleep 300 & echo $! > %s\nwhile :; do sleep 1; done\n" % pidfile)
        hung = self.run_it(name, timeout=0.5)
        self.assertTrue(hung.timed_out)
        self.assertEqual(hung.reason(), "timeout")
        self.assertIn("timed out after 0.5 s", hung.failure())
        with open(pidfile) as child:
            pid = int(child.read())
        self.assertFalse(alive(pid))

    def test_a_program_that_ends_on_sigterm_reports_the_timeout(self):
        name = self.script("slow", "echo '2026/12/17 10:00:00 waiting' >&2\nexec sleep 300\n")
        slow = self.run_it(name, timeout=0.3, grace=30)
        self.assertTrue(slow.timed_out)
        self.assertEqual(slow.rc, -signal.SIGTERM)

    def test_the_last_message_of_a_timed_out_program_is_kept(self):
        # What the program waited for when it was stopped tells the operator
        # what to look at; the logger's date-time prefix goes.
        name = self.script("waits", "trap 'echo \"2026/12/17 10:00:01 interrupted by SIGTERM: stopped waiting for "
                           "the answer to SM?KQ\" >&2; exit 1' TERM\nwhile :; do sleep 0.1; done\n")
        waited = self.run_it(name, timeout=0.5, grace=30)
        self.assertTrue(waited.timed_out)
        self.assertEqual(waited.reason(), "timeout")
        self.assertEqual(waited.failure(), "waits timed out after 0.5 s and was stopped; its last message: "
                         "interrupted by SIGTERM: stopped waiting for the answer to SM?KQ")

    def test_a_line_held_by_another_run_has_its_reason(self):
        name = self.script("locked", "echo '2026/12/17 10:00:00 waiting for the line, held by another run (pid 42)' >&2\n"
                           "exec sleep 300\n")
        locked = self.run_it(name, timeout=0.3, grace=30)
        self.assertEqual(locked.reason(), "line locked")
        self.assertIn("its last message: waiting for the line, held by another run (pid 42)", locked.failure())

    def test_a_descriptor_is_read_by_its_path(self):
        # merik-load takes a file path: a descriptor passed on is read as /proc/self/fd/N.
        read_fd, write_fd = os.pipe()
        os.write(write_fd, b"slot line\n")
        os.close(write_fd)
        name = self.script("reads", 'cat "$1"\n')
        try:
            reader = program.run(self.dir.name, name, ["/proc/self/fd/%d" % read_fd], self.dir.name, 30,
                                 pass_fds=(read_fd,))
        finally:
            os.close(read_fd)
        self.assertTrue(reader.ok, reader.failure())
        self.assertEqual(reader.stdout, "slot line\n")

    def test_output_is_bounded(self):
        name = self.script("loud", "head -c %d /dev/zero | tr '\\\\0' x\nhead -c %d /dev/zero >&2\n"
                           % (program.MAX_STDOUT + 10, program.MAX_STDERR + 10))
        loud = self.run_it(name)
        self.assertEqual(len(loud.stdout), program.MAX_STDOUT)
        self.assertEqual(len(loud.stderr), program.MAX_STDERR)
        self.assertFalse(loud.ok)
        self.assertIn("printed more than", loud.failure())


class Lockouts(unittest.TestCase):
    # (the program's last message, the reason): the messages of a line held
    # by another run or kept by another user's owed mark, as the programs
    # print them, and messages that must not be taken for them.
    CASES = [
        ("can't keep the line's owed mark /run/lock/merik-4-64.owed: it belongs to user 1001, not to this user (0); "
         "a run of that user must take the line first", "owed mark"),
        ("can't keep the line's owed mark /run/lock/merik-4-64.owed: Permission denied", "owed mark"),
        ("open /run/lock/merik-188-0.owed: Permission denied", "owed mark"),
        ("waiting for the line, held by another run", "line locked"),
        ("interrupted by SIGTERM: waiting for the line, held by another run (pid 7)", "line locked"),
        ("error 8 key P<key line 1>: status 8", None),
        ("open /dev/ttyACM0: Permission denied", None),
        ("stopped waiting for the answer to SM?KQ; nothing printed", None),
        ("", None),
    ]

    def test_reasons(self):
        for message, reason in self.CASES:
            with self.subTest(message):
                self.assertEqual(program.lockout_reason(message), reason)
                run = program.Run("merik-keyprn", rc=1, stderr="2026/12/17 10:00:00 " + message + "\n")
                self.assertEqual(run.reason(), reason or "program failed")


if __name__ == "__main__":
    unittest.main()
