#!/usr/bin/python
# Has a host's security module make a key-load request.
# Copyright: the merik developers
# SPDX-License-Identifier: MIT (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: key_request
short_description: Have a security module make a key-load request
description:
  - Runs C(merik-keyreq) with the key management centre's public key in the module's working
    directory and keeps the armored C(VKLOAD.REQ.1) request it prints in I(dest).
  - The request is written to a temporary name of this run's own beside I(dest) and renamed into
    place, so a failed run never leaves half a request and two runs never remove each other's file.
  - Reports a change only when the request differs from the one already in I(dest) (and, with
    I(fetch_to), the one on the control host). With C(--diff) the change is shown; a request holds
    no secret.
  - In check mode the module is not asked (a request is the module's work, not a reading), but
    what a real run needs is checked - the working directory and an executable C(merik-keyreq) - so
    a host that would fail fails in check mode too.
version_added: 1.0.0
author: merik developers (@merik)
extends_documentation_fragment: merik.keys.program
options:
  public_key:
    description:
      - The key management centre's public key file (an armored record) on the control host.
      - Read there by the action plugin and handed to the module in I(public_key_text), which gives it
        to C(merik-keyreq) in a temporary file of its own in I(chdir).
    type: path
  public_key_text:
    description:
      - The public key's text. Set by the action plugin from I(public_key); a task sets I(public_key) instead.
    type: str
  fetch_to:
    description:
      - Where the request goes on the control host, written by the action plugin only when it differs
        from what is there.
      - Removed when the host makes no request (the program failed, the host could not be reached),
        so an earlier request never passes for a new one.
      - Without it the request stays on the host only.
    type: path
  dest:
    description: Where the request is kept on the host, relative to I(chdir) unless absolute.
    type: path
    default: request.txt
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: partial
    details: Does not ask the module; checks the working directory and the program, and reports that a request would be made.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: full
    details: The request before and after, as text (not in check mode, where no request is made).
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
    details: The public key is read and the request written on the control host.
  action_group:
    description: Use C(group/merik.keys.keys) in C(module_defaults) to set defaults for this module.
    support: full
    membership:
      - merik.keys.keys
"""

EXAMPLES = r"""
- name: Make the request and fetch it
  merik.keys.key_request:
    chdir: /srv/merik
    public_key: /srv/merik-fleet/kmc-public-key.txt
    fetch_to: /srv/merik-fleet/requests/{{ inventory_hostname }}.txt
"""

RETURN = r"""
dest:
  description: The request file on the host.
  returned: always
  type: str
fetched:
  description: The request file on the control host.
  returned: when fetched
  type: str
request:
  description: The request, an armored C(VKLOAD.REQ.1) record (the action plugin moves it to I(fetch_to)).
  returned: success, not in check mode, without I(fetch_to)
  type: str
result:
  description: C(requested) (a new or different request), C(unchanged) or C(would request) (check mode).
  returned: success
  type: str
  sample: requested
rc:
  description: The exit status of merik-keyreq.
  returned: when it ran
  type: int
timed_out:
  description: Whether merik-keyreq ran out of time and was stopped.
  returned: always
  type: bool
reason:
  description:
    - The kind of failure - C(program failed), C(program missing), C(timeout), C(not run),
      C(not written), C(line locked) or C(owed mark).
  returned: failure
  type: str
"""

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.merik.keys.plugins.module_utils.program import ARGUMENT_SPEC, checked_timeout, fail_run, run

BEGIN = "--STS:VKLOAD.REQ.1 BEGINS--"


def same_content(path, text):
    try:
        with open(path, "rb") as old:
            return old.read(len(text) + 1) == text
    except OSError:
        return False


def keep(dest, text):
    """Writes `text` to a name unique to this run beside `dest` and renames it
    into place; the temporary file goes whatever happens."""
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(dest) + ".", dir=os.path.dirname(dest))
    try:
        with os.fdopen(fd, "wb") as new:
            new.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, dest)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def public_key_file(module, chdir):
    """The public key the action plugin read, in a file of this run's own
    for merik-keyreq; removed when the module ends."""
    try:
        fd, path = tempfile.mkstemp(prefix=".kmc-public-key.", dir=chdir)
        with os.fdopen(fd, "w") as key:
            key.write(module.params["public_key_text"])
    except OSError as err:
        module.fail_json(msg="cannot write the public key in %s: %s" % (chdir, err.strerror or err),
                         timed_out=False, reason="not run")
    module.add_cleanup_file(path)
    return os.path.basename(path)


def check_ready(module, chdir, dest):
    """In check mode: fails as a real run would where the working directory
    or the program is missing."""
    path = os.path.join(module.params["bin_dir"], "merik-keyreq")
    if not os.path.isdir(chdir):
        module.fail_json(msg="working directory %s: No such file or directory" % chdir, timed_out=False,
                         reason="not run", dest=dest)
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        why = "Permission denied" if os.path.exists(path) else "No such file or directory"
        module.fail_json(msg="cannot run merik-keyreq: %s (%s)" % (why, path), timed_out=False,
                         reason="program missing" if why.startswith("No such") else "not run", dest=dest)


def read_text(path):
    try:
        with open(path, "rb") as old:
            return old.read(1024 * 1024).decode("utf-8", "replace")
    except OSError:
        return ""


def main():
    argument_spec = dict(ARGUMENT_SPEC, public_key_text=dict(type="str"),
                         public_key=dict(type="path"), fetch_to=dict(type="path"),
                         dest=dict(type="path", default="request.txt"))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    chdir = module.params["chdir"]
    dest = os.path.join(chdir, module.params["dest"])
    timeout = checked_timeout(module)
    if module.params["public_key_text"] is None:
        module.fail_json(msg="no public key: set public_key, the centre's public key file on the control host",
                         timed_out=False, reason="not run", dest=dest)
    if module.check_mode:
        check_ready(module, chdir, dest)
        module.exit_json(changed=True, dest=dest, timed_out=False, result="would request",
                         msg="would ask the module for a key-load request")
    if not os.path.isdir(chdir):
        module.fail_json(msg="working directory %s: No such file or directory" % chdir, timed_out=False,
                         reason="not run", dest=dest)
    request = run(module.params["bin_dir"], "merik-keyreq", [public_key_file(module, chdir)], chdir, timeout)
    if not request.ok:
        fail_run(module, request, dest=dest)
    if not request.stdout.startswith(BEGIN):
        module.fail_json(msg="merik-keyreq printed no VKLOAD.REQ.1 record", rc=request.rc, timed_out=False,
                         reason="program failed", dest=dest)
    text = request.stdout.encode("utf-8")
    diff = dict(before_header=dest, after_header=dest, after=request.stdout)
    if module._diff:
        diff["before"] = read_text(dest)
    if same_content(dest, text):
        module.exit_json(changed=False, dest=dest, rc=0, timed_out=False, request=request.stdout, result="unchanged")
    try:
        keep(dest, text)
    except OSError as err:
        module.fail_json(msg="cannot write the request %s: %s" % (dest, err.strerror or err), rc=0,
                         timed_out=False, reason="not written", dest=dest)
    module.exit_json(changed=True, dest=dest, rc=0, timed_out=False, request=request.stdout, result="requested",
                     **(dict(diff=diff) if module._diff else {}))


if __name__ == "__main__":
    main()
