# What a key management centre's key-load response says about the keys it
# brings, without its key material: for each key line, the attributes that
# merik-keyprn's table shows too (supply group code, key revision, key type,
# version, key expiry number). A load module compares them with the keys the
# module holds, so that a response already loaded is not sent again.
#
# The response is plain text: the slot request line first, then key lines
# and "#" comment lines. A key line reads "VKL1", then ";CODEvalue" fields
# (three-letter codes), ending with ";KCV" and its check value. A key line
# that does not show its attributes is "unknown": nothing can be said about
# whether the module holds it, so it is loaded.

from __future__ import annotations

import re

# A response of a few keys is a few hundred bytes; a few thousand keys fit.
MAX_RESPONSE = 4 * 1024 * 1024
FIELD = re.compile(r"([A-Z]{3})(.*)")


class ResponseError(ValueError):
    """A text that is no key-load response."""


def key_lines(text):
    """The key lines of a response: every line after the first that is
    neither blank nor a comment."""
    if len(text) > MAX_RESPONSE:
        raise ResponseError("the key-load response is longer than %d bytes" % MAX_RESPONSE)
    lines = text.replace("\r\n", "\n").split("\n")
    return [line for line in lines[1:] if line.strip() and not line.startswith("#")]


def _attributes(line):
    if not line.startswith("VKL1;"):
        return None
    fields = {}
    for part in line.split(";")[1:]:
        match = FIELD.fullmatch(part)
        if match:
            fields.setdefault(match.group(1), match.group(2))
    try:
        return {
            "sgc": int(fields["SGC"]),
            "krn": int(fields["KRN"]),
            "type": int(fields["KTC"]),
            # The key derivation algorithm 04 is version 6, any other 4.
            "version": 6 if fields.get("DKG") == "04" else 4,
            "ken": int(fields["KEN"]) if "KEN" in fields else None,
        }
    except (KeyError, ValueError):
        return None


def response_keys(text):
    """One record per key line: its attributes, or None where the line does
    not show them."""
    return [_attributes(line) for line in key_lines(text)]


def _holds(table_keys, key):
    return any(k["sgc"] == key["sgc"] and k["krn"] == key["krn"] and k["type"] == key["type"]
               and k["version"] == key["version"] and key["ken"] in (None, k["ken"]) for k in table_keys)


def missing_keys(table_keys, keys):
    """The response's keys the module does not hold (unknown ones included:
    they cannot be told apart)."""
    return [key for key in keys if key is None or not _holds(table_keys, key)]


def hide_key_lines(text, lines):
    """`text` with every key line of the response in it replaced by its
    place ("<key line 2>"): a refused load's message quotes the line (and a
    frame log shows it in hex), and key material never goes into a result,
    a report or a log."""
    for index, line in enumerate(lines, start=1):
        printable = "".join(c for c in line if " " <= c <= "~")
        hexed = printable.encode("utf-8").hex().upper()
        for form in sorted({line, printable, hexed}, key=len, reverse=True):
            if len(form) >= 8:
                text = text.replace(form, "<key line %d>" % index)
    return text
