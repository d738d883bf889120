# SPDX-License-Identifier: MIT
"""The lines of a recording file, decompressed as its name says (".gz":
gzip, ".zst": zstd, else plain), read past damage as the tools read them:
a damaged gzip member or zstd frame is passed over to the next one that
starts, a line longer than LINE_LIMIT is passed over as it is read, and
each is said with where it is. No more than LINE_LIMIT of a line and a
chunk of the file are held, however the file is made."""

from __future__ import annotations

import zlib
from typing import IO, Iterator, List, Optional, Tuple, Union

LINE_LIMIT = 8 << 20
"""The longest line, its line end included."""
_CHUNK = 1 << 16
_GZIP_MAGIC = b"\x1f\x8b"
_ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
_ZSTD_BLOCK_LIMIT = 128 << 10


class Damage:
    """A stretch of the file passed over: what and where."""

    __slots__ = ("message",)

    def __init__(self, message: str) -> None:
        self.message = message


class _Damaged(Exception):
    """A member or frame that cannot be decoded: its cause."""


class _CutShort(Exception):
    """The file ends inside a member or frame."""


class _Input:
    """The compressed bytes of a file, a chunk at a time, each known by its
    offset in the file."""

    def __init__(self, file: IO[bytes]) -> None:
        self.file = file
        self.held = b""
        self.position = 0  # in held: the next byte
        self.offset = 0  # in the file: of held[0]
        self.ended = False

    def left(self) -> int:
        return len(self.held) - self.position

    def at(self) -> int:
        """The offset of the next byte in the file."""
        return self.offset + self.position

    def view(self, size: Optional[int] = None) -> memoryview:
        end = len(self.held) if size is None else self.position + size
        return memoryview(self.held)[self.position:end]

    def more(self) -> bool:
        """Reads a chunk more; False at the end of the file."""
        chunk = self.file.read(_CHUNK) if not self.ended else b""
        if not chunk:
            self.ended = True
            return False
        self.offset += self.position
        self.held = self.held[self.position:] + chunk
        self.position = 0
        return True

    def need(self, size: int) -> memoryview:
        """The next size bytes; _CutShort where the file ends before."""
        while self.left() < size:
            if not self.more():
                raise _CutShort()
        return self.view(size)

    def consume(self, size: int) -> None:
        self.position += size

    def go_to(self, offset: int) -> None:
        self.file.seek(offset)
        self.held, self.position, self.offset, self.ended = b"", 0, offset, False


def _gzip_member(source: _Input) -> Iterator[bytes]:
    """The decompressed bytes of the member that starts at source."""
    member = zlib.decompressobj(31)
    while True:
        if source.left() == 0 and not source.more():
            raise _CutShort()
        given = source.view()
        before = member.copy()
        try:
            out = member.decompress(given, _CHUNK)
        except zlib.error as error:
            # The failed call gives nothing: what comes before the damage
            # is decoded again, a little at a time.
            yield from _up_to_damage(before, given)
            raise _Damaged(str(error).split(": ", 1)[-1]) from None
        # At the member's end what follows it is unused_data (and may be
        # unconsumed_tail as well); before it, what output's limit left.
        used = len(given) - len(member.unused_data if member.eof else member.unconsumed_tail)
        source.consume(used)
        if out:
            yield out
        if member.eof:
            return
        if not out and used == 0 and not source.more():
            raise _CutShort()


def _up_to_damage(member, given: memoryview) -> Iterator[bytes]:
    """What member gives of given before the error in it."""
    for start in range(0, len(given), 16):
        try:
            out = member.decompress(given[start:start + 16])
        except zlib.error:
            return
        if out:
            yield out


def _zstd_frame(source: _Input) -> Iterator[bytes]:
    """The decompressed bytes of the frame that starts at source, fed to
    the decompressor a block at a time: no more than a block's bytes come
    of one feed."""
    import zstandard  # pylint: disable=import-outside-toplevel
    frame = zstandard.ZstdDecompressor().decompressobj()

    def feed(size: int) -> bytes:
        data = bytes(source.need(size))
        try:
            out = frame.decompress(data)
        except zstandard.ZstdError as error:
            raise _Damaged(str(error).split(": ", 1)[-1]) from None
        source.consume(size)
        return out

    descriptor = source.need(5)[4]
    single = descriptor >> 5 & 1
    if descriptor & 0x08:
        raise _Damaged("a reserved bit is set in the frame header")
    header = (5 + (1 - single) + (0, 1, 2, 4)[descriptor & 3]
              + (single, 2, 4, 8)[descriptor >> 6])
    feed(header)
    while True:
        block = int.from_bytes(source.need(3), "little")
        kind, size = block >> 1 & 3, block >> 3
        if kind == 3 or size > _ZSTD_BLOCK_LIMIT:
            raise _Damaged("a block header that no block has")
        out = feed(3 + (1 if kind == 1 else size))
        if out:
            yield out
        if block & 1:
            break
    if descriptor & 0x04:
        feed(4)


class _Units:
    """The decompressed bytes of a compressed file, member by member or
    frame by frame, and a Damage where one cannot be decoded: reading goes
    on at the next magic number after its start."""

    def __init__(self, file: IO[bytes], gzip: bool) -> None:
        self.source = _Input(file)
        self.magic = _GZIP_MAGIC if gzip else _ZSTD_MAGIC
        self.kind = "gzip member" if gzip else "zstd frame"
        self.unit = _gzip_member if gzip else _zstd_frame
        self.cut_short = False

    def __iter__(self) -> Iterator[Union[bytes, Damage]]:
        source = self.source
        while True:
            while source.left() < len(self.magic) and source.more():
                pass
            if source.left() == 0:
                return
            start = source.at()
            held = bytes(source.view(len(self.magic)))
            if not self.magic.startswith(held):
                cause = "no " + self.kind + " starts there"
            elif len(held) < len(self.magic):
                self.cut_short = True
                return
            else:
                try:
                    yield from self.unit(source)
                    continue
                except _CutShort:
                    self.cut_short = True
                    return
                except _Damaged as damaged:
                    cause = str(damaged)
            yield Damage(self.passed_over(start, cause))

    def passed_over(self, start: int, cause: str) -> str:
        """Goes on at the next magic number after start; what was passed."""
        source = self.source
        source.go_to(start + 1)
        while source.more() or source.left():
            found = bytes(source.view()).find(self.magic)
            if found >= 0:
                source.consume(found)
                break
            keep = min(source.left(), len(self.magic) - 1)
            source.consume(source.left() - keep)
            if source.ended:
                source.consume(keep)
                break
        where = (f"read on at byte {source.at()}" if source.left()
                 else "nothing whole after it")
        return f"the {self.kind} at byte {start} is damaged ({cause}): {where}"


def _plain(file: IO[bytes]) -> Iterator[Union[bytes, Damage]]:
    while True:
        chunk = file.read(_CHUNK)
        if not chunk:
            return
        yield chunk


class LineReader:
    """The lines of the file at path without their line ends, and a Damage
    for each stretch passed over (the part of a line before it dropped).
    After the last: tail_bytes, those of a last line without a line end,
    and cut_short, whether the compressed stream ended early."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.tail_bytes = 0
        self.cut_short = False

    def __iter__(self) -> Iterator[Union[bytes, Damage]]:
        with open(self.path, "rb") as file:
            units = None
            if self.path.endswith((".gz", ".zst")):
                units = _Units(file, self.path.endswith(".gz"))
            yield from self._lines(units if units is not None else _plain(file))
            self.cut_short = units is not None and units.cut_short

    def _lines(self, chunks) -> Iterator[Union[bytes, Damage]]:
        parts: List[bytes] = []  # of the line being read
        held = 0
        offset = 0  # in the decompressed bytes: of the line being read
        skipping = False  # the rest of a line too long is passed over
        for chunk in chunks:
            if isinstance(chunk, Damage):
                offset += held
                parts, held = [], 0
                yield chunk
                continue
            start = 0
            if skipping:
                end = chunk.find(b"\n")
                if end < 0:
                    offset += len(chunk)
                    continue
                offset += end + 1
                start, skipping = end + 1, False
            while True:
                end = chunk.find(b"\n", start)
                if end < 0:
                    break
                if held + end - start < LINE_LIMIT:
                    parts.append(chunk[start:end])
                    yield b"".join(parts)
                else:
                    yield Damage(self._too_long(offset))
                offset += held + end + 1 - start
                parts, held = [], 0
                start = end + 1
            rest = len(chunk) - start
            if held + rest >= LINE_LIMIT:
                yield Damage(self._too_long(offset))
                offset += held + rest
                parts, held, skipping = [], 0, True
            elif rest:
                parts.append(chunk[start:])
                held += rest
        self.tail_bytes = held

    @staticmethod
    def _too_long(offset: int) -> str:
        return (f"a line longer than {LINE_LIMIT >> 20} MiB from byte {offset} of the "
                f"decompressed file passed over")


__all__: Tuple[str, ...] = ("Damage", "LINE_LIMIT", "LineReader")
