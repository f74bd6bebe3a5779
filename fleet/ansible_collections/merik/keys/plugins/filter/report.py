# The fleet reports, built on the control host from every host's registered
# results: one row per host of the play, with its outcome and, for a host
# that failed, why (unreachable, a variable missing, a timeout, the
# program's message). A host that has no result at all still gets its row.

from __future__ import annotations

# Each filter's documentation is in the YAML file of its name beside this one.

import csv
import io
import re

from ansible.errors import AnsibleFilterError
from ansible_collections.merik.keys.plugins.module_utils.key_table import KEY_TYPES, one_line

UNDEFINED = re.compile(r"'([A-Za-z_][A-Za-z0-9_]*)' is undefined")
INVENTORY_COLUMNS = ["host", "result", "keys", "exit_status", "reason", "message"]
KEY_COLUMNS = ["host", "number", "sgc", "version", "type", "krn", "ken", "base_date"]
LOAD_COLUMNS = ["host", "result", "keys", "exit_status", "reason", "message"]


def _get(hostvars, host, name):
    try:
        value = hostvars[host].get(name)
    except (KeyError, AttributeError):
        return None
    return value if isinstance(value, dict) else None


def failure(result):
    """(reason, exit status, message) of a failed, unreachable or absent
    result; None for a result that succeeded."""
    if result is None:
        return ("no result", None, "the host stopped before this step: see the play's recap")
    message = one_line(result.get("msg", ""))
    if result.get("unreachable"):
        return ("unreachable", None, message)
    if not result.get("failed"):
        return None
    missing = UNDEFINED.search(str(result.get("msg", "")))
    if missing and "reason" not in result:
        return ("variable missing", None, "set %s for this host" % missing.group(1))
    if "assertion" in result:  # a playbook's own check of what a step needs
        return ("missing", None, message)
    return (result.get("reason") or "failed", result.get("rc"), message)


def listed_keys(result):
    """A key_list result's records (under their name before 1.1.0 too)."""
    keys = result.get("vending_keys", result.get("keys"))
    return keys if isinstance(keys, list) else []


def _failed_row(host, what):
    reason, status, message = what
    return {"host": host, "result": "failed", "keys": "", "exit_status": status, "reason": reason, "message": message}


def _wanted(sgc, krn, key_type):
    if all(v in (None, "") for v in (sgc, krn, key_type)):
        return None
    if sgc in (None, "") or krn in (None, ""):
        raise AnsibleFilterError("a wanted key needs both merik_wanted_sgc and merik_wanted_krn")
    try:
        sgc, krn = int(str(sgc), 10), int(str(krn), 10)
        if key_type in (None, ""):
            key_type = None
        elif str(key_type).strip().upper() in KEY_TYPES:
            key_type = KEY_TYPES[str(key_type).strip().upper()]
        else:
            key_type = int(str(key_type), 10)
    except ValueError:
        raise AnsibleFilterError("merik_wanted_sgc, merik_wanted_krn and merik_wanted_type must be whole "
                                 "numbers (the type may be VDDK, VUDK or VCDK)") from None
    return sgc, krn, key_type


def inventory_rows(hosts, hostvars, result_var, sgc=None, krn=None, key_type=None):
    """One summary row per host: holds, lacks or listed (with the matching
    key numbers, or the number of keys), or failed with its reason."""
    wanted = _wanted(sgc, krn, key_type)
    rows = []
    for host in hosts:
        result = _get(hostvars, host, result_var)
        what = failure(result)
        if what:
            rows.append(_failed_row(host, what))
            continue
        keys = listed_keys(result)
        row = {"host": host, "exit_status": result.get("rc"), "reason": "", "message": ""}
        if wanted is None:
            row.update(result="listed", keys=str(len(keys)))
        else:
            numbers = [k["number"] for k in keys if k["sgc"] == wanted[0] and k["krn"] == wanted[1]
                       and wanted[2] in (None, k["type"])]
            row.update(result="holds" if numbers else "lacks", keys=" ".join(str(n) for n in numbers))
        rows.append(row)
    return rows


def key_rows(hosts, hostvars, result_var):
    """One row per host and key of the hosts that were listed."""
    rows = []
    for host in hosts:
        result = _get(hostvars, host, result_var)
        if result is not None and failure(result) is None:
            rows.extend(dict(host=host, **key) for key in listed_keys(result))
    return rows


def load_rows(hosts, hostvars, result_vars, stopped_hosts=()):
    """One load row per host: the first failure among its steps
    (`result_vars`, in order), else the load's result; "not reached" for a
    host the rollout did not come to. A host of `stopped_hosts` (failed
    before its steps) with no result is "failed", not "not reached"."""
    stopped = set(stopped_hosts or ())
    rows = []
    for host in hosts:
        results = [_get(hostvars, host, name) for name in result_vars]
        if all(r is None for r in results):
            rows.append(_failed_row(host, failure(None)) if host in stopped else
                        {"host": host, "result": "not reached", "keys": "", "exit_status": None, "reason": "",
                         "message": "the rollout stopped before this host"})
            continue
        what = next((f for f in (failure(r) for r in results) if f), None)
        if what:
            rows.append(_failed_row(host, what))
            continue
        last = results[-1]
        rows.append({"host": host, "result": last.get("result"), "keys": last.get("key_lines", last.get("keys")),
                     "exit_status": last.get("rc"), "reason": "", "message": ""})
    return rows


def request_rows(hosts, hostvars, result_var):
    """One request row per host: requested (a new or different request on
    the control host), unchanged, would request (check mode), or failed with
    its reason; the file on the control host is named in the message."""
    rows = []
    for host in hosts:
        result = _get(hostvars, host, result_var)
        what = failure(result)
        if what:
            rows.append(_failed_row(host, what))
            continue
        rows.append({"host": host, "result": result.get("result") or ("requested" if result.get("changed") else "unchanged"),
                     "keys": "", "exit_status": result.get("rc"), "reason": "", "message": result.get("fetched", "")})
    return rows


def kept_rows(old_text, columns, rows, keep_hosts):
    """`rows`, with the rows of `old_text` (an earlier report) of the hosts in
    `keep_hosts` that `rows` lacks put back: in the old report's order, the
    new hosts after them. Rows of other hosts, or of a report with other
    columns, are dropped."""
    new = {row.get("host"): row for row in rows}
    keep = set(keep_hosts)
    old = list(csv.reader(io.StringIO(old_text))) if old_text else []
    merged, seen = [], set()
    if old and old[0] == list(columns):
        for values in old[1:]:
            row = dict(zip(columns, values))
            host = row.get("host")
            if host in seen:
                continue
            if host in new:
                merged.append(new[host])
            elif host in keep:
                merged.append(row)
            else:
                continue
            seen.add(host)
    merged.extend(row for row in rows if row.get("host") not in seen)
    return merged


def to_csv(rows, columns):
    """`rows` as CSV text in `columns`, header first, every value one line."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(columns)
    for row in rows:
        writer.writerow(["" if row.get(c) is None else one_line(str(row.get(c))) for c in columns])
    return out.getvalue()


class FilterModule(object):
    def filters(self):
        return {
            "inventory_rows": inventory_rows,
            "key_rows": key_rows,
            "load_rows": load_rows,
            "request_rows": request_rows,
            "csv": to_csv,
        }
