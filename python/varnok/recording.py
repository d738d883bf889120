# SPDX-License-Identifier: MIT
"""Recordings of varnok-snapshot --record (docs/RECORDING.md): JSON Lines,
plain, gzip or zstd by the file's name, read back as the objects that a live
snapshot gives."""

from __future__ import annotations

import dataclasses
import gzip
import json
import re
import warnings
from typing import IO, Any, Iterator, List, Optional, Tuple, Union

from .records import (LEVEL_HYPERVISOR, LEVEL_SYSTEM, Cpu, Guest, Snapshot, System,
                      ZvmSnapshot)

FORMAT = "varnok-recording"
VERSION = 1
_TEXT_LIMIT = 260
_NESTING_LIMIT = 64
_UNREADABLE = 2**64 - 1
_ESCAPE = re.compile(r"\\x([0-9a-f]{2})")
_CHUNK = 1 << 16


class RecordingError(ValueError):
    """A recording that is not of the format: the message names the file
    and the line."""


class RecordingWarning(UserWarning):
    """What a cut-off end of a recording lost (the last line, dropped)."""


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
    if not isinstance(value, int) or isinstance(value, bool) or abs(value) > 2**63 - 1:
        raise _Malformed(f'"{key}" is no time in seconds')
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
        raise _Malformed("not a JSON object") from None
    if not isinstance(item, dict):
        raise _Malformed("not a JSON object")
    if "format" in item:
        _header(item)
        return None
    if "failed" in item:
        return RecordedFailure(_stamp(item, "time"), _text(item, "failed"))
    return _snapshot(item)


def _open(path: str) -> IO[bytes]:
    if path.endswith(".gz"):
        return gzip.open(path, "rb")
    if path.endswith(".zst"):
        import zstandard  # pylint: disable=import-outside-toplevel
        return zstandard.ZstdDecompressor().stream_reader(open(path, "rb"),
                                                          read_across_frames=True,
                                                          closefd=True)
    return open(path, "rb")


def _stream_ended_early(error: Exception) -> bool:
    """Whether error is a compressed stream's early end: gzip's EOFError,
    zstandard's error of a frame cut short."""
    return isinstance(error, EOFError) or type(error).__name__ == "ZstdError"


def _lines(stream: IO[bytes]) -> Iterator[Tuple[bytes, bool, bool]]:
    """(line, last, cut_short): the whole lines of stream (last False), then
    its rest without a line end (last True; b"" for none) with whether the
    compressed stream ended early."""
    pending = b""
    cut_short = False
    # read1: what one read of the file gives, so that a compressed stream
    # cut short still gives what came before its end.
    read = getattr(stream, "read1", stream.read)
    while True:
        try:
            chunk = read(_CHUNK)
        except Exception as error:  # pylint: disable=broad-except
            if not _stream_ended_early(error):
                raise
            cut_short = True
            chunk = b""
        if not chunk:
            break
        pending += chunk
        *whole, pending = pending.split(b"\n")
        for line in whole:
            yield line, False, False
    yield pending, True, cut_short


def read_recording(path: str) -> Iterator[Entry]:
    """The snapshots (Snapshot, ZvmSnapshot) and failures (RecordedFailure)
    of the recording at path, in order, read as they are iterated. Headers
    are checked, not given. A line not of the format raises RecordingError
    with its number; a last line cut off by a crash is dropped with a
    RecordingWarning, as the tools drop it."""
    with _open(path) as stream:
        number = 0
        headers = 0
        for line, last, cut_short in _lines(stream):
            if last:
                if line or cut_short:
                    _warn_tail(path, number, len(line), cut_short)
                break
            number += 1
            try:
                entry = parse_line(line)
            except _Malformed as malformed:
                raise RecordingError(f"{path}:{number}: {malformed}") from None
            if entry is None:
                headers += 1
                continue
            if headers == 0:
                raise RecordingError(f"{path}:{number}: no recording: the first line is no "
                                     f"header")
            yield entry
        if number == 0:
            raise RecordingError(f"{path}: no recording: it holds no whole line")


def _warn_tail(path: str, whole_lines: int, tail: int, cut_short: bool) -> None:
    after = "at its start" if whole_lines == 0 else f"after line {whole_lines}"
    if tail:
        message = (f"{path}: the last line is cut off {after} ({tail} bytes without a line "
                   f"end): dropped")
    else:
        message = f"{path}: the compressed stream ends early, {after}: no whole line lost"
    warnings.warn(RecordingWarning(message), stacklevel=3)


__all__: List[str] = ["RecordedFailure", "RecordingError", "RecordingWarning", "read_recording"]
