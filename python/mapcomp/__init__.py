"""Compresses and decompresses game map cache files with libmapcomp, the library the mapcomp
command line is made of: every map gets the command line's bytes and lines exactly, and a map it
refuses is refused here with the same line.

    import mapcomp
    out = mapcomp.compress(data, name="a.map")         # bytes in, bytes out
    back = mapcomp.decompress(out, name="a.map", progress=lambda done, total: ...)
    mapcomp.convert_file("compress", "a.map")           # in place, with the tool's safety
    mapcomp.convert_file("decompress", "a.map", "b.map")
    info = mapcomp.inspect(data)  # .layout, .cache_version, .compressed, .uncompressed_size,
                                  # .lua_scripts

Every refusal raises MapError: .status is the C library's name of it (e.g. "already_compressed"),
.lines the lines the command line prints for the map, str(error) the refusal line. The command line's warnings (embedded Lua scripts) are given to warnings.warn as
MapWarning. `progress(done, total)` is called on the calling thread. A KeyboardInterrupt during a
conversion on the main thread cancels it cleanly and is raised once the library has stopped.
Conversions on several threads run at the same time: the library is called without the
interpreter lock.
"""

import ctypes
import os
import pathlib
import signal
import sys
import threading
import warnings
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple, Union

__all__ = ["compress", "decompress", "convert_file", "inspect", "MapError", "MapWarning",
           "MapInfo", "__version__"]

# ---- the library ------------------------------------------------------------------------------

_LIBRARY_NAMES = ("mapcomp.dll",) if sys.platform == "win32" else ("libmapcomp.so.1",)


def _load():
    here = pathlib.Path(__file__).resolve().parent
    for name in _LIBRARY_NAMES:
        if (here / name).exists():
            # CDLL: each call lets go of the interpreter lock, so threads convert side by side.
            return ctypes.CDLL(str(here / name))
    raise ImportError(f"mapcomp: the library ({' or '.join(_LIBRARY_NAMES)}) is missing from "
                      f"{here}; install the wheel made for this system")


_lib = _load()

_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
_CANCELLED = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
_LINE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)


class _Callbacks(ctypes.Structure):
    _fields_ = [("user", ctypes.c_void_p), ("progress", _PROGRESS), ("cancelled", _CANCELLED),
                ("line", _LINE)]


class _Info(ctypes.Structure):
    _fields_ = [("layout", ctypes.c_int), ("cache_version", ctypes.c_uint32),
                ("compressed", ctypes.c_int), ("uncompressed_size", ctypes.c_uint64),
                ("lua_scripts", ctypes.c_int), ("version_field", ctypes.c_uint32)]


_lib.mapcomp_status_name.argtypes = [ctypes.c_int]
_lib.mapcomp_status_name.restype = ctypes.c_char_p
_lib.mapcomp_version.argtypes = []
_lib.mapcomp_version.restype = ctypes.c_char_p
_lib.mapcomp_convert.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                 ctypes.POINTER(ctypes.c_void_p),
                                 ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(_Callbacks)]
_lib.mapcomp_convert.restype = ctypes.c_int
_lib.mapcomp_free.argtypes = [ctypes.c_void_p]
_lib.mapcomp_free.restype = None
_lib.mapcomp_convert_file.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                      ctypes.POINTER(_Callbacks)]
_lib.mapcomp_convert_file.restype = ctypes.c_int
_lib.mapcomp_inspect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(_Info)]
_lib.mapcomp_inspect.restype = ctypes.c_int

_OK = 0
_OPERATIONS = {"compress": 1, "decompress": 2}  # MAPCOMP_COMPRESS, MAPCOMP_DECOMPRESS
_LAYOUTS = {1: "standard", 2: "demo"}  # MAPCOMP_LAYOUT_STANDARD, MAPCOMP_LAYOUT_DEMO

__version__: str = _lib.mapcomp_version().decode()


def _status_name(status: int) -> str:
    return _lib.mapcomp_status_name(status).decode()


# ---- results ----------------------------------------------------------------------------------

class MapError(Exception):
    """A map the command line would refuse.

    status: the C library's name of the refusal, e.g. "already_compressed" or "not_a_cache_file".
    lines:  every line the command line prints for this map, in order, newlines removed.
    str(error) is the refusal line.
    """

    def __init__(self, status: str, lines: List[str], refusal: str):
        super().__init__(refusal)
        self.status = status
        self.lines = lines


class MapWarning(UserWarning):
    """A line the command line prints as a warning (embedded Lua scripts), given to
    warnings.warn with that line as its text."""


@dataclass(frozen=True)
class MapInfo:
    """What a map's header says (inspect)."""
    layout: str             # "standard" or "demo"
    cache_version: int      # as the command line's messages show it: 7, 609 or 6
    compressed: bool
    uncompressed_size: int  # as recorded in the header, header included
    lua_scripts: bool       # the command line would warn about embedded Lua scripts


# ---- one call of the library ------------------------------------------------------------------

Progress = Callable[[int, int], None]
Line = Callable[[str, bool], None]


class _Call:
    """The callbacks of one conversion, on the calling thread. An exception in the caller's own
    callbacks, or a KeyboardInterrupt, stops the library (through `cancelled`) and is raised once
    it has returned: ctypes would otherwise print it and carry on."""

    def __init__(self, progress: Optional[Progress], on_line: Optional[Line], cancel):
        self.lines: List[Tuple[bool, str]] = []
        self.raised: Optional[BaseException] = None
        self.interrupted = False
        self._progress = progress
        self._on_line = on_line
        self._cancel = cancel
        self.callbacks = _Callbacks(None, _PROGRESS(self._report), _CANCELLED(self._cancelled),
                                    _LINE(self._line))

    def _report(self, _user, done, total):
        if self._progress is not None and self.raised is None:
            try:
                self._progress(done, total)
            except BaseException as error:  # noqa: B902 - raised again after the call
                self.raised = error

    def _cancelled(self, _user):
        try:
            stop = self.interrupted or self.raised is not None
            if not stop and self._cancel is not None:
                stop = bool(self._cancel.is_set())
            return 1 if stop else 0
        except BaseException as error:  # noqa: B902
            self.raised = error
            return 1

    def _line(self, _user, is_error, text):
        line = text.decode("utf-8", "replace").rstrip("\n")
        self.lines.append((bool(is_error), line))
        if self._on_line is not None and self.raised is None:
            try:
                self._on_line(line, bool(is_error))
            except BaseException as error:  # noqa: B902
                self.raised = error

    def run(self, function, *args):
        """Calls the library. On the main thread, Ctrl+C only raises a flag while the library
        runs (its handler sets it; `cancelled` reads it), so the library stops at its next
        question and the KeyboardInterrupt is raised here, after it has cleaned up."""
        handler_set = False
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            signal.signal(signal.SIGINT, self._interrupt)
            handler_set = True
        try:
            status = function(*args, ctypes.byref(self.callbacks))
        finally:
            if handler_set:
                signal.signal(signal.SIGINT, signal.default_int_handler)
        if self.raised is not None:
            raise self.raised
        if self.interrupted:
            raise KeyboardInterrupt
        return status

    def _interrupt(self, _signum, _frame):
        self.interrupted = True

    def refuse_or_warn(self, status: int) -> None:
        """Warns each warning line; raises MapError for a refusal."""
        errors = [text for is_error, text in self.lines if is_error]
        if status == _OK:
            refusal: List[str] = []
        elif _status_name(status) in _READ_FAILURES:
            refusal = errors  # nothing is said before the input is read
        else:
            refusal = errors[-1:]
        for text in errors[:len(errors) - len(refusal)]:
            warnings.warn(text, MapWarning, stacklevel=4)
        if status != _OK:
            name = _status_name(status)
            raise MapError(name, [text for _, text in self.lines],
                           "\n".join(refusal) or name.replace("_", " "))


# The refusals of taking the input in; their message may be more than one line.
_READ_FAILURES = {"cannot_open_input", "input_not_a_file", "input_size_unknown",
                  "input_too_large", "cannot_read_input"}

# ---- arguments --------------------------------------------------------------------------------

Bytes = Union[bytes, bytearray, memoryview]


def _map_bytes(data, caller: str):
    """The map as something ctypes passes by address, without copying bytes or a bytearray."""
    if isinstance(data, bytes):
        return data, len(data)
    if isinstance(data, bytearray):
        return (ctypes.c_char * len(data)).from_buffer(data) if data else b"", len(data)
    if isinstance(data, memoryview):
        flat = data.cast("B") if data.contiguous else memoryview(data.tobytes())
        if flat.readonly:
            copy = flat.tobytes()
            return copy, len(copy)
        return (ctypes.c_char * flat.nbytes).from_buffer(flat) if flat.nbytes else b"", flat.nbytes
    raise TypeError(f"mapcomp.{caller}() takes the map as bytes, bytearray or memoryview, "
                    f"not {type(data).__name__}" +
                    (" (open the file in binary mode, or encode the text)"
                     if isinstance(data, str) else ""))


def _name_bytes(name, caller: str, what: str = "name") -> bytes:
    if isinstance(name, (str, os.PathLike)):
        name = os.fspath(name)
    if isinstance(name, str):
        # Names are UTF-8 on every system; a POSIX name that is not keeps its own bytes.
        return name.encode("utf-8", "surrogateescape")
    if isinstance(name, bytes):
        return name
    raise TypeError(f"mapcomp.{caller}(): {what} must be a str or a path, "
                    f"not {type(name).__name__}")


def _check_callable(value, caller: str, what: str):
    if value is not None and not callable(value):
        raise TypeError(f"mapcomp.{caller}(): {what} must be callable or None, "
                        f"not {type(value).__name__}")


def _operation(operation, caller: str) -> int:
    if not isinstance(operation, str):
        raise TypeError(f"mapcomp.{caller}(): the operation must be 'compress' or "
                        f"'decompress', not {type(operation).__name__}")
    if operation not in _OPERATIONS:
        raise ValueError(f"mapcomp.{caller}(): unknown operation {operation!r}; use 'compress' "
                         f"or 'decompress'")
    return _OPERATIONS[operation]


# ---- the interface ----------------------------------------------------------------------------

def _convert(operation: str, data: Bytes, name, progress, on_line, cancel) -> bytes:
    caller = operation
    buffer, size = _map_bytes(data, caller)
    encoded_name = _name_bytes(name, caller)
    _check_callable(progress, caller, "progress")
    _check_callable(on_line, caller, "on_line")
    output = ctypes.c_void_p()
    output_size = ctypes.c_size_t()
    call = _Call(progress, on_line, cancel)
    status = _OK
    try:
        status = call.run(_lib.mapcomp_convert, _OPERATIONS[operation], buffer, size,
                          encoded_name, ctypes.byref(output), ctypes.byref(output_size))
        call.refuse_or_warn(status)
        return ctypes.string_at(output.value, output_size.value)
    finally:
        _lib.mapcomp_free(output)


def compress(data: Bytes, name: str = "map", progress: Optional[Progress] = None, *,
             on_line: Optional[Line] = None, cancel=None) -> bytes:
    """Compresses a map held in memory and returns exactly the bytes `mapcomp compress` writes
    for it.

    name:     the name used in the lines, as the command line uses the file's name.
    progress: called as progress(done, total) on the calling thread, rising, while the body is
              compressed.
    on_line:  called as on_line(text, is_error) with each line the command line would print.
    cancel:   an object with is_set() (a threading.Event); once set, the conversion stops soon
              and raises MapError with status "cancelled".
    Raises MapError for a refusal, TypeError for arguments of the wrong type.
    """
    return _convert("compress", data, name, progress, on_line, cancel)


def decompress(data: Bytes, name: str = "map", progress: Optional[Progress] = None, *,
               on_line: Optional[Line] = None, cancel=None) -> bytes:
    """Decompresses a map held in memory and returns exactly the bytes `mapcomp decompress`
    writes for it. The arguments are compress()'s."""
    return _convert("decompress", data, name, progress, on_line, cancel)


def convert_file(operation: str, input: Union[str, os.PathLike],
                 output: Optional[Union[str, os.PathLike]] = None,
                 progress: Optional[Progress] = None, *, on_line: Optional[Line] = None,
                 cancel=None) -> None:
    """Converts a file as `mapcomp <operation> input [output]` does, with every safety the command
    line has: the output is written beside its place and renamed over it only when whole, and
    on a refusal nothing is left behind. Without `output` the input is replaced.

    operation: "compress" or "decompress" (anything else is a ValueError).
    The other arguments are compress()'s; the lines name the files as given.
    """
    caller = "convert_file"
    code = _operation(operation, caller)
    input_name = _name_bytes(input, caller, "input")
    output_name = None if output is None else _name_bytes(output, caller, "output")
    _check_callable(progress, caller, "progress")
    _check_callable(on_line, caller, "on_line")
    call = _Call(progress, on_line, cancel)
    status = call.run(_lib.mapcomp_convert_file, code, input_name, output_name)
    call.refuse_or_warn(status)


def inspect(data: Bytes, name: str = "map") -> MapInfo:
    """Reads a map's header (its first 2048 bytes are enough) without converting anything.

    Raises MapError, with the command line's line for `name`, for a map refused whatever the
    verb: too short, not a cache file, an unsupported version. A compressed map is not refused.
    """
    buffer, size = _map_bytes(data, "inspect")
    encoded_name = _name_bytes(name, "inspect")
    info = _Info()
    status = _lib.mapcomp_inspect(buffer, size, ctypes.byref(info))
    if status != _OK:
        # The library words a refusal only while converting: the same checks, asked of the
        # header alone, give the same line.
        return _refusal_of_header(buffer, size, encoded_name, status)
    return MapInfo(layout=_LAYOUTS[info.layout], cache_version=info.cache_version,
                   compressed=bool(info.compressed), uncompressed_size=info.uncompressed_size,
                   lua_scripts=bool(info.lua_scripts))


def _refusal_of_header(buffer, size: int, name: bytes, status: int):
    """Raises the MapError of a map inspect() refused, with the line the library gives when asked
    to convert it: the same checks refuse it first, whatever the verb, before anything is
    converted. An empty map would be refused for its size before the checks, so a map of one
    byte stands for it."""
    call = _Call(None, None, None)
    output = ctypes.c_void_p()
    output_size = ctypes.c_size_t()
    try:
        call.run(_lib.mapcomp_convert, _OPERATIONS["compress"], buffer if size else b"\0",
                 size or 1, name, ctypes.byref(output), ctypes.byref(output_size))
    finally:
        _lib.mapcomp_free(output)
    lines = [text for is_error, text in call.lines if is_error]
    raise MapError(_status_name(status), lines, "\n".join(lines))
