#!/usr/bin/python
# Loads a key management centre's key-load response into a host's security
# module, unless the module already holds every key it brings.

from __future__ import annotations

DOCUMENTATION = r"""
module: key_load
short_description: Load a key-load response into a security module, once
description:
  - Lists the module's keys first (C(merik-keyprn)). When the module already holds every key of
    the response, nothing is done and nothing changes, so a stopped rollout can simply be run again.
  - Otherwise runs C(merik-load) with the response in the module's working directory.
  - In check mode only the listing runs; the result says what would be loaded.
  - Key lines never appear in the result, its messages or a log; where the program's message
    quotes one, it shows the line's place instead (C(<key line 2>)).
  - A response key line that does not show its attributes (supply group code, key revision, key
    type) cannot be compared; such a response is always loaded.
version_added: 1.0.0
author: The merik developers
extends_documentation_fragment: merik.keys.program
options:
  src:
    description:
      - The key-load response file on the control host. It is read there and handed to the module,
        which keeps it in a file of its own (mode 0600) in C(chdir) for the load only.
      - A host without one fails with the reason C(missing) before its module is touched.
    type: path
  response:
    description:
      - Without C(src), the key-load response file already on the host, relative to C(chdir)
        unless absolute.
    type: path
    default: vkload-resp.txt
attributes:
  check_mode:
    support: full
  action:
    support: full
    details: The response is read on the control host.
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
keys:
  description: How many key lines the response holds.
  returned: success
  type: int
missing:
  description: How many of them the module did not hold before.
  returned: success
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
  description: The kind of failure - C(program failed), C(program missing), C(timeout), C(not run), C(unreadable table), C(response).
  returned: failure
  type: str
"""

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.merik.keys.plugins.module_utils.key_response import (
    MAX_RESPONSE, ResponseError, hide_key_lines, key_lines, missing_keys, response_keys)
from ansible_collections.merik.keys.plugins.module_utils.key_table import TableError, one_line, read_table
from ansible_collections.merik.keys.plugins.module_utils.program import ARGUMENT_SPEC, checked_timeout, run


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


def response_file(module, chdir, text):
    """The response handed over by the action plugin, in a file of this
    run's own that only its owner reads; removed when the module ends."""
    try:
        fd, path = tempfile.mkstemp(prefix=".vkload-resp.", dir=chdir)
        with os.fdopen(fd, "w") as response:
            response.write(text)
    except OSError as err:
        module.fail_json(msg="cannot write the response in %s: %s" % (chdir, err.strerror or err),
                         timed_out=False, reason="not run")
    module.add_cleanup_file(path)
    return path


def main():
    argument_spec = dict(ARGUMENT_SPEC, response=dict(type="path", default="vkload-resp.txt"),
                         response_text=dict(type="str", no_log=True))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    chdir, bin_dir = module.params["chdir"], module.params["bin_dir"]
    timeout = checked_timeout(module)
    lines = []

    def fail(msg, reason, **extra):
        module.fail_json(msg=one_line(hide_key_lines(msg, lines)), reason=reason, timed_out=extra.pop("timed_out", False), **extra)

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
        module.exit_json(changed=action == "would load", result=action, keys=len(keys), missing=missing,
                         rc=0, timed_out=False)
    if module.params["response_text"] is not None:
        if not os.path.isdir(chdir):
            fail("working directory %s: No such file or directory" % chdir, "not run")
        path = response_file(module, chdir, text)
    load = run(bin_dir, "merik-load", [path], chdir, timeout)
    load.hide = lambda text: hide_key_lines(text, lines)
    if not load.ok:
        fail(load.failure(), load.reason(), rc=load.rc, timed_out=load.timed_out)
    module.exit_json(changed=True, result="loaded", keys=len(keys), missing=missing, rc=0, timed_out=False)


if __name__ == "__main__":
    main()
