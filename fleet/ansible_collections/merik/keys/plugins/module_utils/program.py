# Running one merik program on the managed host: in its working directory,
# bounded in time and in what it prints, and stopped whole when its time is
# up. Plain Python 3 and its standard library only.
#
# A program that overruns gets SIGTERM first: the programs end a run
# promptly on it (within about two seconds) and leave the serial line in
# step: a reply still owed is marked, and the next run reads past it. What is left
# of the program's process group after a short grace gets SIGKILL, so no run
# outlives its task. The program starts in a session of its own so that the
# group holds the program and nothing of Ansible's, and it gets SIGTERM too
# when the module running it dies (an Ansible task timeout, a killed play).

from __future__ import annotations

import ctypes
import os
import selectors
import signal
import subprocess
import re
import time

from ansible_collections.merik.keys.plugins.module_utils.key_table import LOG_PREFIX, one_line

# Seconds between SIGTERM and SIGKILL of an overrunning program.
GRACE = 3.0
# What is kept of the program's output: the whole table of a large module on
# standard output, the end of standard error (the program's own message
# comes last; a frame log before it can be long).
MAX_STDOUT = 64 * 1024 * 1024
MAX_STDERR = 256 * 1024
PR_SET_PDEATHSIG = 1

# The programs' messages that say the line is not this run's to use: held by
# another run (reason "line locked"), or kept by an owed mark this user may not
# take over, a mark under /run/lock left by a run of another user (reason
# "owed mark"). Matched on the program's last message; the first pattern that
# matches names the reason. The README tells the step to take for each.
LOCKOUTS = (
    ("line locked", re.compile(r"waiting for the line, held by another run|held by another run")),
    ("owed mark", re.compile(r"owed mark|belongs to user [0-9]+|/run/lock/merik-[^ :]*\.owed[^/]*Permission denied")),
)


def lockout_reason(message):
    """The report reason of a program stopped by the line's lock or another
    user's owed mark, or None when the message says neither."""
    for reason, pattern in LOCKOUTS:
        if pattern.search(message or ""):
            return reason
    return None


class Run:
    """How one program run ended: `rc` (negative: the signal that ended it),
    its output, `timed_out`, or `error` when it could not be started."""

    def __init__(self, name, rc=None, stdout="", stderr="", timed_out=False, error=None, overflow=False, limit=None):
        self.name = name
        self.limit = limit
        # Applied to the program's text before it is cut to one line: a
        # load hides the response's key lines with it.
        self.hide = lambda text: text
        self.overflow = overflow
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out
        self.error = error

    @property
    def ok(self):
        return self.error is None and not self.timed_out and not self.overflow and self.rc == 0

    def message(self):
        """The program's own last log entry, as one line."""
        return one_line(self.hide(last_entry(self.stderr)))

    def failure(self):
        """Why the run failed, as one line that tells a program that could
        not be started from one that ran and failed."""
        if self.error is not None:
            return self.error
        if self.timed_out:
            # The program's last line tells what it was waiting for.
            text = self.message()
            return "%s timed out after %s s and was stopped%s" % (self.name, self.limit, "; its last message: " + text if text else "")
        if self.overflow:
            return "%s printed more than %d bytes" % (self.name, MAX_STDOUT)
        if self.rc is not None and self.rc < 0:
            return "%s was ended by signal %d" % (self.name, -self.rc)
        text = self.message()
        return "%s failed (exit status %d)%s" % (self.name, self.rc, ": " + text if text else "")

    def reason(self):
        """The failure's kind, for the reports."""
        if self.error is not None:
            missing = self.error.startswith("cannot run ") and "No such file" in self.error
            return "program missing" if missing else "not run"
        lockout = lockout_reason(self.message())
        if lockout and not self.ok:
            return lockout
        if self.timed_out:
            return "timeout"
        return "program failed"


def last_entry(stderr):
    """The last log entry of standard error: from its last line that starts
    with the logger's date-time prefix to the end (merik-keyreq's refused
    request takes three lines), or the last non-blank line."""
    lines = [line for line in stderr.replace("\r\n", "\n").split("\n") if line.strip()]
    for start in range(len(lines) - 1, -1, -1):
        if LOG_PREFIX.match(lines[start]):
            return "\n".join(lines[start:])
    return lines[-1] if lines else ""


def _die_with_parent():
    """In the child: SIGTERM when the module that started it dies."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # not Linux: the timeout still bounds the run


def _signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def run(bin_dir, name, args, cwd, timeout, grace=GRACE, pass_fds=()):
    """Runs bin_dir/name with args in cwd, standard input closed, for at most
    `timeout` seconds, and returns a Run. `pass_fds` stay open in the program
    (a file it reads as /proc/self/fd/N)."""
    path = os.path.join(bin_dir, name)
    if not os.path.isdir(cwd):
        return Run(name, error="working directory %s: No such file or directory" % cwd)
    try:
        proc = subprocess.Popen(
            [path] + list(args), cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True, preexec_fn=_die_with_parent,
            pass_fds=tuple(pass_fds))
    except OSError as err:
        return Run(name, error="cannot run %s: %s (%s)" % (name, err.strerror or err, path))
    out, err, timed_out, overflow = _collect(proc, timeout, grace)
    return Run(name, rc=proc.returncode, stdout=out.decode("utf-8", "replace"),
               stderr=err.decode("utf-8", "replace"), timed_out=timed_out, overflow=overflow, limit=timeout)


def _collect(proc, timeout, grace):
    """Reads both streams until the program ends; SIGTERM at the deadline,
    SIGKILL of its group after the grace."""
    kept = {proc.stdout: bytearray(), proc.stderr: bytearray()}
    overflow = [False]
    limits = {proc.stdout: MAX_STDOUT, proc.stderr: MAX_STDERR}
    selector = selectors.DefaultSelector()
    for stream in kept:
        selector.register(stream, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    timed_out = killed = False
    while selector.get_map():
        left = deadline - time.monotonic()
        if left <= 0:
            if not timed_out:
                timed_out = True
                _signal_group(proc.pid, signal.SIGTERM)
                deadline = time.monotonic() + grace
            elif not killed:
                killed = True
                _signal_group(proc.pid, signal.SIGKILL)
                deadline = time.monotonic() + grace
            else:
                break  # streams held open by something outside the group
            continue
        for key, _ in selector.select(min(left, 1.0)):
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            buf = kept[key.fileobj]
            buf += chunk
            if len(buf) > limits[key.fileobj]:
                if key.fileobj is proc.stderr:
                    del buf[: len(buf) - limits[key.fileobj]]  # keep the end
                else:
                    del buf[limits[key.fileobj]:]
                    overflow[0] = True
    selector.close()
    for stream in kept:
        stream.close()
    if not timed_out:
        try:  # streams closed: the program is ending, or closed them early
            proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            timed_out = True
            _signal_group(proc.pid, signal.SIGTERM)
    if timed_out:
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        _signal_group(proc.pid, signal.SIGKILL)  # anything of the group still there
        proc.wait()
    return bytes(kept[proc.stdout]), bytes(kept[proc.stderr]), timed_out, overflow[0]


# The options every module that runs a program takes.
ARGUMENT_SPEC = dict(
    chdir=dict(type="path", required=True),
    bin_dir=dict(type="path", default="/usr/bin"),
    timeout=dict(type="int", default=120),
)


def checked_timeout(module):
    """The timeout option, refused unless it is a positive number of seconds."""
    timeout = module.params["timeout"]
    if timeout <= 0:
        module.fail_json(msg="timeout must be a positive number of seconds, not %d" % timeout)
    return timeout


def fail_run(module, run, **extra):
    """Ends the module with the run's failure: its message, exit status,
    whether it timed out, and the kind of failure for the reports."""
    module.fail_json(msg=run.failure(), rc=run.rc, timed_out=run.timed_out, reason=run.reason(), **extra)
