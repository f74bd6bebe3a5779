# Writes a fleet report on the control host, in the action itself: a copy
# task would run two modules on the control host for every report and batch.

from __future__ import annotations

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.merik.keys.plugins.filter.report import to_csv
from ansible_collections.merik.keys.plugins.module_utils import control_file


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("dest", "rows", "columns"))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        dest, rows, columns = (self._task.args.get(name) for name in ("dest", "rows", "columns"))
        if not dest or not isinstance(rows, list) or not isinstance(columns, list) or not columns:
            raise AnsibleActionFail("fleet_report needs dest, rows (a list) and columns (a list)")
        try:
            changed = control_file.replace(dest, to_csv(rows, columns).encode("utf-8"))
        except OSError as err:
            raise AnsibleActionFail("cannot write the report %s: %s" % (dest, err.strerror or err))
        return dict(result, changed=changed, dest=dest, rows=len(rows))
