#!/usr/bin/python
# The documentation of the fleet_report action; it runs on the control host only.

from __future__ import annotations

DOCUMENTATION = r"""
module: fleet_report
short_description: Write a fleet report on the control host
description:
  - Writes C(rows) as CSV (a header line of C(columns), then one line per row, every value on one
    printable line) to C(dest) on the control host, by a name of its own renamed into place.
  - The file gets mode 0640, a directory it needs 0750. Reports a change only when the text differs.
  - Runs on the control host whatever the host of the task, and writes in check mode too: a check
    run's report is its result (the load playbook names it C(load/check.csv) then).
version_added: 1.0.0
author: The merik developers
options:
  dest:
    description: The report file on the control host.
    type: path
    required: true
  rows:
    description: The rows, as mappings from column to value.
    type: list
    elements: dict
    required: true
  columns:
    description: The columns, in order.
    type: list
    elements: str
    required: true
attributes:
  check_mode:
    support: none
    details: Writes the report in check mode too.
  action:
    support: full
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
