#!/usr/bin/python
# Lists the vending keys a host's security module holds, as facts.
# Copyright: the merik developers
# SPDX-License-Identifier: MIT (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: key_list
short_description: List the vending keys a security module holds
description:
  - Runs C(merik-keyprn) in the module's working directory and reads its key table into records.
  - A table that does not read exactly as C(merik-keyprn) prints it is refused with the line it
    was found on, never misread.
  - Read-only, so it runs in check mode too and never reports a change.
version_added: 1.0.0
author: merik developers (@merik)
extends_documentation_fragment: merik.keys.program
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
    details: Lists in check mode as in a real run, since listing changes nothing.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: none
    details: Nothing changes, so there is nothing to show.
"""

EXAMPLES = r"""
- name: List the keys of the host's module
  merik.keys.key_list:
    chdir: /srv/merik
  register: listing

- name: Count them
  ansible.builtin.debug:
    msg: "{{ listing.vending_keys | length }} keys"
"""

RETURN = r"""
vending_keys:
  description: The keys, in the table's order.
  returned: success
  type: list
  elements: dict
  sample: [{number: 1, sgc: 600727, version: 6, type: 2, krn: 1, ken: 255, base_date: "2014-01-01 00:00:00 +0000 UTC"}]
  contains:
    number:
      description: The key number.
      type: int
    sgc:
      description: The supply group code.
      type: int
    version:
      description: The key version, 4 or 6.
      type: int
    type:
      description: The key type, 1 (VDDK), 2 (VUDK) or 3 (VCDK).
      type: int
    krn:
      description: The key revision number.
      type: int
    ken:
      description: The key expiry number.
      type: int
    base_date:
      description: The base date as printed.
      type: str
keys:
  description:
    - The same records as C(vending_keys), under the name that versions before 1.1.0 returned.
    - Deprecated, to be removed in 2.0.0 - C(keys) is also the name of a dictionary's method, so
      C(listing.keys) in a template is that method, not this list; use C(vending_keys).
  returned: success
  type: list
  elements: dict
rc:
  description: The exit status of merik-keyprn (negative for the signal that ended it).
  returned: when it ran
  type: int
timed_out:
  description: Whether merik-keyprn ran out of time and was stopped.
  returned: always
  type: bool
reason:
  description:
    - The kind of failure, for the reports - C(program failed), C(program missing), C(timeout),
      C(not run), C(unreadable table), C(line locked) or C(owed mark).
  returned: failure
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.merik.keys.plugins.module_utils.key_table import TableError, read_table
from ansible_collections.merik.keys.plugins.module_utils.program import ARGUMENT_SPEC, checked_timeout, fail_run, run


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    listing = run(module.params["bin_dir"], "merik-keyprn", [], module.params["chdir"], checked_timeout(module))
    if not listing.ok:
        fail_run(module, listing)
    try:
        keys = read_table(listing.stdout)
    except TableError as err:
        module.fail_json(msg=str(err), rc=listing.rc, timed_out=False, reason="unreadable table")
    module.exit_json(changed=False, vending_keys=keys, keys=keys, rc=listing.rc, timed_out=False)


if __name__ == "__main__":
    main()
