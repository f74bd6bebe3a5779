# The load module's control-host side: the response is read on the control
# host and handed to the module (an option it never logs), so one task per
# host does the job where a copy took two module runs more, and the response
# never lies on the host longer than its load. A host without a response
# fails with that reason, before anything touches its module.

from __future__ import annotations

from ansible.plugins.action import ActionBase
from ansible_collections.merik.keys.plugins.module_utils import control_file
from ansible_collections.merik.keys.plugins.module_utils.key_response import MAX_RESPONSE


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        source = args.pop("src", None)
        if source:
            try:
                text = control_file.read_limited(source, MAX_RESPONSE)
            except (OSError, ValueError) as err:
                return dict(result, failed=True, reason="missing",
                            msg="cannot read the key-load response %s: %s" % (source, getattr(err, "strerror", None) or err))
            if text is None:
                return dict(result, failed=True, reason="missing", msg="no key-load response for this host: %s" % source)
            args["response_text"] = text.decode("utf-8", "replace")
        result.update(self._execute_module(module_name="merik.keys.key_load", module_args=args, task_vars=task_vars))
        return result
