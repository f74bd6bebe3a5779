#!/usr/bin/python
# The documentation of the fleet_report action; it runs on the control host only.
# Copyright: the merik developers
# SPDX-License-Identifier: MIT (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: fleet_report
short_description: Write a fleet report on the control host
description:
  - Writes I(rows) as CSV to I(dest) on the control host - a header line of I(columns), then one
    line per row, every value on one printable line - by a name of its own renamed into place.
  - The file gets mode 0640, a directory it needs 0750. Reports a change only when the text differs.
  - Runs on the control host whatever the host of the task. In check mode it writes nothing, as any
    module; the playbooks write their check run's report (C(check.csv)) with the task keyword C(check_mode) set to false on
    the task, since that report is the check run's result.
version_added: 1.0.0
author: merik developers (@merik)
options:
  dest:
    description: The report file on the control host.
    type: path
    required: true
  rows:
    description: The rows, as mappings from column to value; each row has a C(host).
    type: list
    elements: dict
    required: true
  columns:
    description: The columns, in order.
    type: list
    elements: str
    required: true
  keep_hosts:
    description:
      - Hosts whose rows already in I(dest) are kept when I(rows) has none for them, in their place.
        A run with C(--limit) then updates the rows of its hosts and leaves the others'.
      - Rows of hosts not named here are dropped (a host gone from the inventory).
      - Without it the report holds I(rows) only.
    type: list
    elements: str
    version_added: 1.1.0
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying target.
    support: full
    details: Writes nothing in check mode; tells whether the report would change.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: none
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
    details: Runs entirely on the control host.
"""

EXAMPLES = r"""
- name: Write the summary
  merik.keys.fleet_report:
    dest: /srv/merik-fleet/inventory/summary.csv
    rows: "{{ ansible_play_hosts_all | merik.keys.inventory_rows(hostvars, 'merik_listing') }}"
    columns: [host, result, keys, exit_status, reason, message]
  run_once: true
"""

RETURN = r"""
dest:
  description: The report file.
  returned: always
  type: str
rows:
  description: How many rows it holds.
  returned: always
  type: int
"""
