# SPDX-License-Identifier: MIT
"""Recordings of varnok-snapshot --record (docs/RECORDING.md): JSON Lines,
plain, gzip or zstd by the file's name, read back as the objects that a live
snapshot gives."""

from __future__ import annotations

import dataclasses
import json
import re
import warnings
from typing import Any, Iterator, List, Optional, Tuple, Union

from ._line_reader import Damage, LineReader

from .records import (LEVEL_HYPERVISOR, LEVEL_SYSTEM, Cpu, Guest, Snapshot, System,
                      ZvmSnapshot)

FORMAT = "varnok-recording"
VERSION = 1
_TEXT_LIMIT = 260
_NESTING_LIMIT = 64
_UNREADABLE = 2**64 - 1
_ESCAPE = re.compile(r"\\x([0-9a-f]{2})")
TIME_MAX = 253402300799
"""The last second of the year 9999: times of a recording lie in 0 to it."""
DAMAGE_TOLD = 20


class RecordingError(ValueError):
    """A recording that is not of the format: the message names the file
    and the line."""


class RecordingWarning(UserWarning):
    """Damage passed over, or what a cut-off end of a recording lost (the
    last line, dropped): the message names the file and where."""


@dataclasses.dataclass(frozen=True, slots=True)
class RecordedFailure:
    """A snapshot that could not be taken, as recorded."""

    time: int
    """The clock, in seconds, when the snapshot was given up."""
    message: str
    """The cause, as the recording tool said it."""


Entry = Union[Snapshot, ZvmSnapshot, RecordedFailure]


class _Malformed(Exception):
    pass


class _NotJson(_Malformed):
    """A line that is no JSON object: damage, after a header."""


def _member(item: Any, key: str) -> Any:
    if not isinstance(item, dict) or key not in item:
        raise _Malformed(f'no "{key}"')
    return item[key]


def _text(item: Any, key: str) -> str:
    value = _member(item, key)
    if not isinstance(value, str):
        raise _Malformed(f'"{key}" is no text')
    try:
        raw = _ESCAPE.sub(lambda match: chr(int(match.group(1), 16) + 0xDC00)
                          if int(match.group(1), 16) >= 0x80 else chr(int(match.group(1), 16)),
                          value)
        data = raw.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        raise _Malformed(f'"{key}" is no text') from None
    if len(data) > _TEXT_LIMIT or b"\0" in data:
        raise _Malformed(f'"{key}" is longer than a record holds')
    return data.decode("utf-8", "surrogateescape")


def _unsigned(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _counter(item: Any, key: str) -> Optional[int]:
    value = _member(item, key)
    if value is None:
        return None
    if not _unsigned(value) or value >= _UNREADABLE:
        raise _Malformed(f'"{key}" is no counter')
    return int(value)


def _count(item: Any, key: str) -> Optional[int]:
    value = _member(item, key)
    if value is None:
        return None
    if not _unsigned(value) or value > 2**31 - 1:
        raise _Malformed(f'"{key}" is no count')
    return int(value)


def _stamp(item: Any, key: str) -> int:
    value = _member(item, key)
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= TIME_MAX:
        raise _Malformed(f'"{key}" is no time in seconds from 0 to {TIME_MAX}')
    return value


def _list(item: Any, key: str) -> Optional[list]:
    value = _member(item, key)
    if value is not None and not isinstance(value, list):
        raise _Malformed(f'"{key}" is no list')
    return value


def _level(item: Any, path: str, level: int, name: str, depth: int) -> System:
    if not isinstance(item, dict):
        raise _Malformed("a system is no object")
    if depth > _NESTING_LIMIT:
        raise _Malformed("systems nested too deep")
    listed = _list(item, "cpus")
    cpus: Optional[Tuple[Cpu, ...]] = None
    directory = "/".join("systems/" + part for part in path.split("/")) if path else ""
    prefix = directory + "/cpus/" if directory else "cpus/"
    if listed is not None:
        made = []
        for cpu in listed:
            if not isinstance(cpu, dict):
                raise _Malformed("a CPU is no object")
            cpu_name = _text(cpu, "name")
            made.append(Cpu(prefix + cpu_name, level, cpu_name, _text(cpu, "type"),
                            _counter(cpu, "mgmtime"), _counter(cpu, "cputime"),
                            _counter(cpu, "onlinetime")))
        cpus = tuple(made)
    nested = _list(item, "systems")
    systems: Optional[Tuple[System, ...]] = None
    if nested is not None:
        below = []
        for system in nested:
            if not isinstance(system, dict):
                raise _Malformed("a system is no object")
            system_name = _text(system, "name")
            below.append(_level(system, path + "/" + system_name if path else system_name,
                                LEVEL_SYSTEM, system_name, depth + 1))
        systems = tuple(below)
    return System(path, level, name, cpus, systems)


_GUEST_COUNTERS = Guest._fields[5:]


def _guest(item: Any) -> Guest:
    if not isinstance(item, dict) or not isinstance(item.get("incomplete"), bool):
        raise _Malformed('a guest is no object with "incomplete" true or false')
    return Guest(_text(item, "name"), item["incomplete"], _count(item, "cpu_count"),
                 _count(item, "capped"), _count(item, "dedicated"),
                 *[_counter(item, key) for key in _GUEST_COUNTERS])


def _snapshot(item: dict) -> Union[Snapshot, ZvmSnapshot]:
    if "zvm" in item:
        zvm = item["zvm"]
        guests = zvm.get("guests") if isinstance(zvm, dict) else None
        if not isinstance(guests, list):
            raise _Malformed('"zvm" is no object with a list of guests')
        return ZvmSnapshot(_text(zvm, "type"), _stamp(zvm, "stamp"), _count(zvm, "cpu_count"),
                           tuple(_guest(guest) for guest in guests))
    level = _text(item, "level")
    if level not in ("hypervisor", "system"):
        raise _Malformed('"level" is neither "hypervisor" nor "system"')
    stamp = _stamp(item, "stamp")
    root = _level(item, "", LEVEL_HYPERVISOR if level == "hypervisor" else LEVEL_SYSTEM,
                  _text(item, "hypervisor"), 0)
    return Snapshot(stamp, root)


def _header(item: dict) -> None:
    if item.get("format") != FORMAT:
        raise _Malformed(f'no recording: "format" is not "{FORMAT}"')
    version = item.get("version")
    if not _unsigned(version) or version < 1:
        raise _Malformed('"version" is no version number')
    if version > VERSION:
        raise _Malformed(f"format version {version} is newer than this program reads "
                         f"(up to {VERSION})")
    for key in ("host", "tool", "tool_version"):
        _text(item, key)


def parse_line(line: bytes) -> Optional[Entry]:
    """The entry of one line; None for a header. Raises _Malformed."""
    try:
        item = json.loads(line)
    except (ValueError, RecursionError):
        raise _NotJson("not a JSON object") from None
    if not isinstance(item, dict):
        raise _NotJson("not a JSON object")
    if "format" in item:
        _header(item)
        return None
    if "failed" in item:
        return RecordedFailure(_stamp(item, "time"), _text(item, "failed"))
    return _snapshot(item)


def read_recording(path: str) -> Iterator[Entry]:
    """The snapshots (Snapshot, ZvmSnapshot) and failures (RecordedFailure)
    of the recording at path, in order, read as they are iterated. Headers
    are checked, not given. Damage is passed over as the tools pass it over,
    each place said in a RecordingWarning with where it is, and reading goes
    on at the next whole line, gzip member or zstd frame: lines that are no
    JSON (the rest of a line a crash cut off), a damaged member or frame, a
    line longer than 8 MiB (never held whole). A last line cut off by a
    crash is dropped with a RecordingWarning. A file that does not start
    with a header, and a line of JSON not of the format, raise
    RecordingError with the line's number."""
    reader = LineReader(path)
    damage = _DamageTold(path)
    number = 0
    headers = 0
    for line in reader:
        if isinstance(line, Damage):
            if headers == 0:
                raise RecordingError(f"{path}:{number + 1}: no recording: {line.message}")
            damage.say(f"{path}: after line {number}: {line.message}")
            continue
        number += 1
        try:
            entry = parse_line(line)
        except _NotJson as malformed:
            if headers == 0:
                raise RecordingError(f"{path}:{number}: {malformed}") from None
            damage.bad_line(number)
            continue
        except _Malformed as malformed:
            damage.end()
            raise RecordingError(f"{path}:{number}: {malformed}") from None
        damage.lines_done()
        if entry is None:
            headers += 1
            continue
        if headers == 0:
            raise RecordingError(f"{path}:{number}: no recording: the first line is no "
                                 f"header")
        yield entry
    damage.end()
    if reader.tail_bytes or reader.cut_short:
        _warn_tail(path, number, reader.tail_bytes, reader.cut_short)
    if number == 0:
        raise RecordingError(f"{path}: no recording: it holds no whole line")


class _DamageTold:
    """Says the places of damage: runs of lines that are no JSON as one,
    the first DAMAGE_TOLD one by one and the others counted at the end."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.told = 0
        self.untold = 0
        self.bad: Optional[List[int]] = None  # the first and last of a run of lines

    def bad_line(self, number: int) -> None:
        if self.bad is None:
            self.bad = [number, number]
        self.bad[1] = number

    def lines_done(self) -> None:
        if self.bad is None:
            return
        first, last = self.bad
        self.bad = None
        self.say(f"{self.path}:{first}: no JSON (a damaged line): passed over" if first == last
                 else f"{self.path}: lines {first} to {last}: no JSON (damaged lines): "
                      f"passed over")

    def say(self, message: str) -> None:
        self.lines_done()
        if self.told < DAMAGE_TOLD:
            self.told += 1
            warnings.warn(RecordingWarning(message), stacklevel=4)
        else:
            self.untold += 1

    def end(self) -> None:
        self.lines_done()
        if self.untold:
            places = "place" if self.untold == 1 else "places"
            warnings.warn(RecordingWarning(f"{self.path}: {self.untold} more {places} of "
                                           f"damage passed over"), stacklevel=4)
            self.untold = 0


def _warn_tail(path: str, whole_lines: int, tail: int, cut_short: bool) -> None:
    after = "at its start" if whole_lines == 0 else f"after line {whole_lines}"
    if tail:
        message = (f"{path}: the last line is cut off {after} ({tail} bytes without a line "
                   f"end): dropped")
    else:
        message = f"{path}: the compressed stream ends early, {after}: no whole line lost"
    warnings.warn(RecordingWarning(message), stacklevel=3)



__all__: List[str] = ["RecordedFailure", "RecordingError", "RecordingWarning", "read_recording"]
