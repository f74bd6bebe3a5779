# Writes a fleet report on the control host, in the action itself: a copy
# task would run two modules on the control host for every report and batch.
# In check mode it writes nothing and tells whether the report would change;
# the playbooks write a check run's own report with the task's check_mode
# set to false.

from __future__ import annotations

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.merik.keys.plugins.filter.report import kept_rows, to_csv
from ansible_collections.merik.keys.plugins.module_utils import control_file

# A report of a large fleet is a few MiB.
MAX_REPORT = 64 * 1024 * 1024


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("dest", "rows", "columns", "keep_hosts"))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        dest, rows, columns, keep_hosts = (self._task.args.get(name) for name in ("dest", "rows", "columns", "keep_hosts"))
        if not dest or not isinstance(rows, list) or not isinstance(columns, list) or not columns:
            raise AnsibleActionFail("fleet_report needs dest, rows (a list) and columns (a list)")
        if keep_hosts is not None and not isinstance(keep_hosts, list):
            raise AnsibleActionFail("fleet_report's keep_hosts is a list of host names")
        try:
            if keep_hosts is not None:
                rows = kept_rows(self._read(dest, MAX_REPORT), columns, rows, keep_hosts)
            data = to_csv(rows, columns).encode("utf-8")
            if self._task.check_mode:
                changed = self._read(dest, len(data)) != data.decode("utf-8")
            else:
                changed = control_file.replace(dest, data)
        except OSError as err:
            raise AnsibleActionFail("cannot write the report %s: %s" % (dest, err.strerror or err))
        return dict(result, changed=changed, dest=dest, rows=len(rows))

    @staticmethod
    def _read(path, limit):
        """The file's text; "" when there is none or it is longer than `limit`."""
        try:
            data = control_file.read_limited(path, limit)
        except ValueError:
            return ""
        return data.decode("utf-8", "replace") if data else ""
