# merik-keyprn's key table read into key records: the one reader of the
# table, used by the collection's modules on the managed host and by the key
# watch.
#
# The table is read exactly as merik-keyprn writes it: a header line and one
# row per key; every cell ends with "|"; the first cell is the value and
# padding, every later cell a blank, the value, a blank and padding; a column
# is as wide as its widest cell and at least 8 characters. The header and the
# first row are aligned together, every later row on its own, so a wide value
# shifts only its own row. Anything else is refused with the line it was
# found on: a report built from a misread table would be worse than none.
#
# Plain Python 3 and its standard library only: it runs wherever the
# programs run, with or without Ansible.

from __future__ import annotations

import re


class TableError(ValueError):
    """A text that is not merik-keyprn's table, with the line it fails on."""


LABELS = ("Number", "SGC", "Version", "Type", "KRN", "KEN", "BaseDate")
FIELDS = ("number", "sgc", "version", "type", "krn", "ken", "base_date")
MIN_WIDTH = 8
# The key types by name, as the table prints them.
KEY_TYPES = {"VDDK": 1, "VUDK": 2, "VCDK": 3}

# A listing of a million keys is a few dozen MiB; a larger text is no table.
MAX_TABLE = 64 * 1024 * 1024
# Longest message kept in a report, in characters.
MAX_MESSAGE = 500

INTEGER = re.compile(r"-?[0-9]+")
BASE_DATE = re.compile(r"-?[0-9]{4,}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)? [+-][0-9]{4} [A-Z]+")
# The standard logger's date-time prefix of every line the programs log.
LOG_PREFIX = re.compile(r"^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")


def _fail(number, problem, line):
    raise TableError(
        "merik-keyprn table, line %d: %s: %s" % (number, problem, one_line(line))
    )


def _cells(number, line):
    """The seven cells of a table line, with their padding."""
    parts = line.split("|")
    if len(parts) != len(LABELS) + 1 or parts[-1] != "":
        _fail(number, "not %d cells each ended by \"|\"" % len(LABELS), line)
    return parts[:-1]


def _inner(index, text):
    """The width of a row's cell before its padding: the first cell is the
    value and a blank, every later one a blank, the value and a blank."""
    return len(text) + (1 if index == 0 else 2)


def _value(number, index, cell, line):
    """The value of a row's cell, checked against merik-keyprn's framing."""
    lead = "" if index == 0 else " "
    text = cell[len(lead):].rstrip(" ")
    if not cell.startswith(lead) or not text or text.startswith(" ") or len(cell) < _inner(index, text):
        _fail(number, "column %s is not framed as merik-keyprn frames it" % LABELS[index], line)
    return text


def _record(number, texts, line):
    record = {}
    for index, (field, text) in enumerate(zip(FIELDS, texts)):
        if field == "base_date":
            if not BASE_DATE.fullmatch(text):
                _fail(number, "the base date %r is not a date-time" % text, line)
            record[field] = text
        elif not INTEGER.fullmatch(text):
            _fail(number, "column %s holds %r, not a number" % (LABELS[index], text), line)
        else:
            record[field] = int(text)
    return record


def read_table(table):
    """The keys of a merik-keyprn table as records: number, sgc, version,
    type, krn, ken (integers) and base_date (the text as printed). An empty
    text is an empty list: merik-keyprn prints nothing for a module without
    keys."""
    if not isinstance(table, str):
        raise TableError("merik-keyprn table: expected text, got %s" % type(table).__name__)
    if len(table) > MAX_TABLE:
        raise TableError("merik-keyprn table: longer than %d characters" % MAX_TABLE)
    lines = table.split("\n")
    if lines[-1] == "":
        lines.pop()  # the last line's line feed (Ansible strips it from stdout)
    if not lines:
        return []
    header = _cells(1, lines[0])
    if [cell.rstrip(" ") for cell in header] != list(LABELS):
        _fail(1, "not merik-keyprn's header", lines[0])
    if len(lines) == 1:
        _fail(1, "a header without rows", lines[0])
    records = []
    for number, line in enumerate(lines[1:], start=2):
        cells = _cells(number, line)
        texts = [_value(number, i, cell, line) for i, cell in enumerate(cells)]
        # The header and the first row share each column's width; every later
        # row has widths of its own.
        widths = [max(MIN_WIDTH, _inner(i, t)) for i, t in enumerate(texts)]
        if number == 2:
            widths = [max(w, len(label)) for w, label in zip(widths, LABELS)]
            aligned = [len(c) for c in header] == widths and [len(c) for c in cells] == widths
        else:
            aligned = [len(c) for c in cells] == widths
        if not aligned:
            _fail(number, "the cells are not aligned as merik-keyprn aligns them", line)
        records.append(_record(number, texts, line))
    return records


def one_line(text):
    """`text` as one printable line: the logger's date-time prefixes dropped,
    lines joined with " / ", control characters shown as \\xNN escapes, at
    most MAX_MESSAGE characters."""
    if text is None:
        return ""
    if not isinstance(text, str):
        text = str(text)
    text = text[: MAX_MESSAGE * 4]
    lines = [LOG_PREFIX.sub("", line) for line in text.replace("\r\n", "\n").split("\n")]
    joined = " / ".join(line for line in lines if line.strip())
    shown = "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 256 else "\\u%04x" % ord(c) for c in joined)
    if len(shown) > MAX_MESSAGE:
        shown = shown[: MAX_MESSAGE - 3] + "..."
    return shown
