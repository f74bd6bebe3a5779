#!/usr/bin/python
# Has a host's security module make a key-load request.

from __future__ import annotations

DOCUMENTATION = r"""
module: key_request
short_description: Have a security module make a key-load request
description:
  - Runs C(merik-keyreq) with the key management centre's public key in the module's working
    directory and keeps the armored C(VKLOAD.REQ.1) request it prints in O(dest).
  - The request is written to a temporary name of this run's own beside O(dest) and renamed into
    place, so a failed run never leaves half a request and two runs never remove each other's file.
  - Reports a change only when the request differs from the one already in O(dest).
  - In check mode the module is not asked (a request is the module's work, not a reading);
    the result says that a request would be made.
version_added: 1.0.0
author: The merik developers
extends_documentation_fragment: merik.keys.program
options:
  public_key:
    description: The key management centre's public key file on the host (an armored record).
    type: path
    required: true
  dest:
    description: Where the request is kept, relative to O(chdir) unless absolute.
    type: path
    default: request.txt
attributes:
  check_mode:
    support: partial
    details: Does not ask the module; reports that a request would be made.
"""

EXAMPLES = r"""
- name: Make the request
  merik.keys.key_request:
    chdir: /srv/merik
    public_key: /srv/merik/kmc-public-key.txt
"""

RETURN = r"""
dest:
  description: The request file on the host.
  returned: always
  type: str
rc:
  description: The exit status of merik-keyreq.
  returned: when it ran
  type: int
timed_out:
  description: Whether merik-keyreq ran out of time and was stopped.
  returned: always
  type: bool
reason:
  description: The kind of failure - C(program failed), C(program missing), C(timeout), C(not run).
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


def main():
    spec = dict(ARGUMENT_SPEC, public_key=dict(type="path", required=True), dest=dict(type="path", default="request.txt"))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    chdir = module.params["chdir"]
    dest = os.path.join(chdir, module.params["dest"])
    timeout = checked_timeout(module)
    if module.check_mode:
        module.exit_json(changed=True, dest=dest, timed_out=False, msg="would ask the module for a key-load request")
    request = run(module.params["bin_dir"], "merik-keyreq", [module.params["public_key"]], chdir, timeout)
    if not request.ok:
        fail_run(module, request, dest=dest)
    if not request.stdout.startswith(BEGIN):
        module.fail_json(msg="merik-keyreq printed no VKLOAD.REQ.1 record", rc=request.rc, timed_out=False,
                         reason="program failed", dest=dest)
    text = request.stdout.encode("utf-8")
    if same_content(dest, text):
        module.exit_json(changed=False, dest=dest, rc=0, timed_out=False)
    try:
        keep(dest, text)
    except OSError as err:
        module.fail_json(msg="cannot write the request %s: %s" % (dest, err.strerror or err), rc=0,
                         timed_out=False, reason="not written", dest=dest)
    module.exit_json(changed=True, dest=dest, rc=0, timed_out=False)


if __name__ == "__main__":
    main()
