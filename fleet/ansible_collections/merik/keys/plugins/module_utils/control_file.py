# Files on the control host, written by the action plugins: a request fetched
# from a host, read back to tell whether it changed. Written to a name of this
# run's own beside the file and renamed into place, so a reader never sees
# half a file and two runs never remove each other's file.

from __future__ import annotations

import os
import tempfile


def read_limited(path, limit):
    """The file's bytes, or None when there is none; ValueError when it is
    longer than `limit`."""
    try:
        with open(path, "rb") as source:
            data = source.read(limit + 1)
    except FileNotFoundError:
        return None
    if len(data) > limit:
        raise ValueError("%s is longer than %d bytes" % (path, limit))
    return data


def replace(path, data, mode=0o640, dir_mode=0o750):
    """Writes `data` to `path` unless it holds that already; True when it
    changed. Makes the directory when missing."""
    directory = os.path.dirname(path) or "."
    os.makedirs(directory, mode=dir_mode, exist_ok=True)
    try:
        if read_limited(path, len(data)) == data:
            return False
    except ValueError:
        pass
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    try:
        with os.fdopen(fd, "wb") as new:
            new.write(data)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    return True


def remove(path):
    """Removes the file if it is there; True when it was."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        return False
    return True
