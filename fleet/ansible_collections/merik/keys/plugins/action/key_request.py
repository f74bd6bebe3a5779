# The request module's control-host side: the centre's public key is read on
# the control host and handed to the module, and the request the module
# returns is written to the control host (changed only when it differs). One
# task per host does the whole job, where a copy, the module and a fetch took
# five module runs. A host whose request fails, or that cannot be reached,
# keeps no request on the control host, so an earlier one never passes for a
# new one. With --diff the fetched request's change is shown (a request holds
# no secret).

from __future__ import annotations

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.plugins.action import ActionBase
from ansible_collections.merik.keys.plugins.module_utils import control_file

MAX_PUBLIC_KEY = 64 * 1024
MAX_REQUEST = 1024 * 1024


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        public_key, fetch_to = args.pop("public_key", None), args.pop("fetch_to", None)
        if not public_key:
            raise AnsibleActionFail("public_key is required: the centre's public key file on the control host")
        try:
            text = control_file.read_limited(public_key, MAX_PUBLIC_KEY)
        except (OSError, ValueError) as err:
            raise AnsibleActionFail("cannot read the public key %s: %s" % (public_key, getattr(err, "strerror", None) or err))
        if text is None:
            raise AnsibleActionFail("no public key file %s on the control host" % public_key)
        args["public_key_text"] = text.decode("utf-8", "replace")
        try:
            result.update(self._execute_module(module_name="merik.keys.key_request", module_args=args, task_vars=task_vars))
        except AnsibleConnectionFailure:
            if fetch_to and not self._task.check_mode:
                control_file.remove(fetch_to)
            raise  # the host is unreachable
        if not fetch_to or self._task.check_mode:
            return result
        if result.get("failed") or result.get("unreachable"):
            control_file.remove(fetch_to)
            return result
        request = result.pop("request", "").encode("utf-8")
        if not request or len(request) > MAX_REQUEST:
            control_file.remove(fetch_to)
            return dict(result, failed=True, reason="program failed", msg="merik-keyreq printed no request")
        try:
            before = control_file.read_limited(fetch_to, MAX_REQUEST) or b""
        except (OSError, ValueError):
            before = b""
        try:
            fetched = control_file.replace(fetch_to, request, mode=0o644)
        except OSError as err:
            raise AnsibleActionFail("cannot write the request %s: %s" % (fetch_to, err.strerror or err))
        result.pop("diff", None)
        if fetched:
            result["result"] = "requested"
            if self._task.diff:
                result["diff"] = dict(before_header=fetch_to, after_header=fetch_to,
                                      before=before.decode("utf-8", "replace"), after=request.decode("utf-8", "replace"))
        result["changed"] = result.get("changed", False) or fetched
        result["fetched"] = fetch_to
        return result
