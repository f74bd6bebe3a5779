#!/usr/bin/python
# Loads a key management centre's key-load response into a host's security
# module, unless the module already holds every key it brings.
# Copyright: the merik developers
# SPDX-License-Identifier: MIT (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: key_load
short_description: Load a key-load response into a security module, once
description:
  - Lists the module's keys first (C(merik-keyprn)). When the module already holds every key of
    the response, nothing is done and nothing changes, so a stopped rollout can simply be run again.
  - Otherwise runs C(merik-load) with the response in the module's working directory.
  - The response never lies on the host under a name. C(merik-load) reads it as
    C(/proc/self/fd/N) of a file without a name, which goes with the last process holding it, however
    the run ends (a Ctrl-C of the controller, a lost connection, a timeout, a killed module).
  - Responses that earlier versions left in C(chdir) (C(.vkload-resp.*), key lines in them) are
    removed at every run; see C(swept).
  - In check mode only the listing runs; the result says what would be loaded.
  - Key lines never appear in the result, its messages or a log; where the program's message
    quotes one, it shows the line's place instead (C(<key line 2>)).
  - A response key line that does not show its attributes (supply group code, key revision, key
    type) cannot be compared; such a response is always loaded.
version_added: 1.0.0
author: merik developers (@merik)
extends_documentation_fragment: merik.keys.program
options:
  src:
    description:
      - The key-load response file on the control host, read there by the action plugin and handed
        to the module in I(response_text).
      - A host without one fails with the reason C(missing) before its module is touched.
    type: path
  response:
    description:
      - Without I(src), the key-load response file already on the host, relative to I(chdir)
        unless absolute.
    type: path
    default: vkload-resp.txt
  response_text:
    description:
      - The response's text. Set by the action plugin from I(src); a task sets I(src) instead.
      - Never logged.
    type: str
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
    details: Lists the module and compares; sends no load command.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: none
    details: A diff would show key lines.
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
    details: The response is read on the control host.
  action_group:
    description: Use C(group/merik.keys.keys) in C(module_defaults) to set defaults for this module.
    support: full
    membership:
      - merik.keys.keys
"""

EXAMPLES = r"""
- name: Load the response
  merik.keys.key_load:
    chdir: /srv/merik
    src: /srv/merik-fleet/responses/{{ inventory_hostname }}.txt
"""

RETURN = r"""
result:
  description: C(loaded), C(holds) (every key already there, nothing done) or C(would load) (check mode).
  returned: success
  type: str
  sample: loaded
key_lines:
  description: How many key lines the response holds.
  returned: success
  type: int
  sample: 2
keys:
  description:
    - The same number as C(key_lines), under the name that versions before 1.1.0 returned.
    - Deprecated, to be removed in 2.0.0 - C(keys) is also the name of a dictionary's method.
  returned: success
  type: int
missing:
  description: How many of them the module did not hold before.
  returned: success
  type: int
swept:
  description:
    - How many responses left by earlier versions in I(chdir) were removed (in check mode, would be).
    - Such a removal alone makes the task changed.
  returned: always
  type: int
rc:
  description: The exit status of the last program run.
  returned: when a program ran
  type: int
timed_out:
  description: Whether a program ran out of time and was stopped.
  returned: always
  type: bool
reason:
  description:
    - The kind of failure - C(program failed), C(program missing), C(timeout), C(not run),
      C(unreadable table), C(response), C(missing), C(line locked) or C(owed mark).
  returned: failure
  type: str
"""

import os
import stat
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.merik.keys.plugins.module_utils.key_response import (
    MAX_RESPONSE, ResponseError, hide_key_lines, key_lines, missing_keys, response_keys)
from ansible_collections.merik.keys.plugins.module_utils.key_table import TableError, one_line, read_table
from ansible_collections.merik.keys.plugins.module_utils.program import ARGUMENT_SPEC, checked_timeout, run

# The name earlier versions gave the response they wrote in the working directory.
STALE_PREFIX = ".vkload-resp."


def read_response(path):
    """The response text, or None when there is no file."""
    try:
        with open(path, "rb") as response:
            data = response.read(MAX_RESPONSE + 1)
    except FileNotFoundError:
        return None
    except OSError as err:
        raise ResponseError("cannot read the response %s: %s" % (path, err.strerror or err))
    return data.decode("utf-8", "replace")


def decide(held, keys, check_mode):
    """What to do with a response whose keys are `keys` on a module holding
    `held`: "holds", "would load" or "load"."""
    if keys and not missing_keys(held, keys):
        return "holds"
    return "would load" if check_mode else "load"


def response_descriptor(chdir, text):
    """The response handed over by the action plugin, in a file without a
    name: merik-load reads it as /proc/self/fd/N, and it is gone with the
    last process that holds it, however the run ends (a Ctrl-C of the
    controller, a lost connection, a timeout, a killed module). A memory file
    where the kernel has them, else a file in `chdir` removed as soon as it is
    made (only a kill in between leaves it, and the next run sweeps it)."""
    data = text.encode("utf-8")
    if hasattr(os, "memfd_create"):
        try:
            fd = os.memfd_create("vkload-resp")
        except OSError:
            fd = None
    else:
        fd = None
    if fd is None:
        fd, path = tempfile.mkstemp(prefix=STALE_PREFIX, dir=chdir)
        os.unlink(path)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.lseek(fd, 0, os.SEEK_SET)
    except OSError:
        os.close(fd)
        raise
    return fd


def stale_responses(chdir):
    """The responses that earlier versions of this module left in `chdir`
    when their run was cut short (a named file of the run's own, key lines in
    it): this user's plain files named STALE_PREFIX*."""
    try:
        names = sorted(name for name in os.listdir(chdir) if name.startswith(STALE_PREFIX))
    except OSError:
        return []
    found = []
    for name in names:
        path = os.path.join(chdir, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid():
            found.append(path)
    return found


def sweep(chdir):
    """Removes the stale responses of `chdir`; how many went."""
    swept = 0
    for path in stale_responses(chdir):
        try:
            os.unlink(path)
            swept += 1
        except OSError:
            pass  # gone already
    return swept


def main():
    argument_spec = dict(ARGUMENT_SPEC, src=dict(type="path"), response=dict(type="path", default="vkload-resp.txt"),
                         response_text=dict(type="str", no_log=True))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    chdir, bin_dir = module.params["chdir"], module.params["bin_dir"]
    timeout = checked_timeout(module)
    lines = []

    # A response an earlier version left behind goes first, whatever this run
    # then does (in check mode it is only counted).
    swept = len(stale_responses(chdir)) if module.check_mode else sweep(chdir)

    def done(changed, result, **extra):
        # "keys" is the former name of "key_lines", kept for playbooks that use it.
        module.exit_json(changed=changed or swept > 0, result=result, key_lines=len(keys), keys=len(keys),
                         swept=swept, timed_out=False, **extra)

    def fail(msg, reason, **extra):
        module.fail_json(msg=one_line(hide_key_lines(msg, lines)), reason=reason, swept=swept,
                         timed_out=extra.pop("timed_out", False), **extra)

    text = module.params["response_text"]
    path = os.path.join(chdir, module.params["response"])
    try:
        if text is None:
            text = read_response(path)
            if text is None:
                fail("no key-load response %s on the host" % path, "missing")
        lines = key_lines(text)
        keys = response_keys(text)
    except ResponseError as err:
        fail(str(err), "response")

    listing = run(bin_dir, "merik-keyprn", [], chdir, timeout)
    if not listing.ok:
        fail(listing.failure(), listing.reason(), rc=listing.rc, timed_out=listing.timed_out)
    try:
        held = read_table(listing.stdout)
    except TableError as err:
        fail(str(err), "unreadable table", rc=listing.rc)

    missing = len(missing_keys(held, keys))
    action = decide(held, keys, module.check_mode)
    if action != "load":
        done(action == "would load", action, missing=missing, rc=0)
    descriptor = None
    if module.params["response_text"] is not None:
        try:
            descriptor = response_descriptor(chdir, text)
        except OSError as err:
            fail("cannot hand the response to merik-load in %s: %s" % (chdir, err.strerror or err), "not run")
        path = "/proc/self/fd/%d" % descriptor
    try:
        load = run(bin_dir, "merik-load", [path], chdir, timeout, pass_fds=() if descriptor is None else (descriptor,))
    finally:
        if descriptor is not None:
            os.close(descriptor)
    load.hide = lambda text: hide_key_lines(text, lines)
    if not load.ok:
        fail(load.failure(), load.reason(), rc=load.rc, timed_out=load.timed_out)
    done(True, "loaded", missing=missing, rc=0)


if __name__ == "__main__":
    main()
