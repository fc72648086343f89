"""The :class:`Library` object: librowpipe driven from Python."""

from __future__ import annotations

import ctypes
import os
import re
import warnings
from types import TracebackType
from typing import Dict, Iterator, Mapping, NamedTuple, Optional, Tuple, Type, Union

from . import _native
from . import errors
from .errors import RowpipeError

#: What ``iterations`` answers when no unique parameter limits the run.
UNLIMITED = 2147483647

Text = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Value = Union[range, str]

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1

# A fragment's rows, right after ` "-NAME" `, and a generated parameter's
# fragment; each must end the output or be followed by the next fragment.
_RANGE = re.compile(rb'(-?\d+)-(-?\d+)(?= "-|\Z)')
_AUTO = re.compile(rb' "-Auto([^"]*)"(?= "-|\Z)')


Record = Union[Dict[Optional[str], object], Tuple[str, ...]]


class Rows(Mapping[str, Value]):
    """A vuser's rows: parameter name -> ``range`` of row numbers of its data
    file (rows count from 1, after the header), or, for a generated (Auto)
    parameter, the text it generates its values from.

    ``output`` is the library's text itself (`` "-Account" 1-10 "-Autoaaa"``)
    and ``code`` its result code (4000, or 4007/4008 with a warning).
    :meth:`records` gives the rows' values, :meth:`data_file` the file.
    """

    def __init__(
        self,
        values: Dict[str, Value],
        output: str,
        code: int,
        parameters: Optional[Dict[str, _native.UniqueParameter]] = None,
        native: Optional[_native.Native] = None,
    ) -> None:
        self._values = values
        self.output = output
        self.code = code
        self._parameters = parameters or {}
        self._native = native
        self._records: Dict[str, Union[str, List[Record]]] = {}

    def _parameter(self, name: str) -> _native.UniqueParameter:
        parameter = self._parameters.get(name) if name in self._values else None
        if parameter is None:
            raise errors.UnknownParameterError(name, sorted(self._values))
        return parameter

    def data_file(self, name: str) -> Optional[str]:
        """The data file of parameter name, as the script service resolved
        it (absolute); None for a parameter without one (Auto). Raises
        UnknownParameterError when name is not a unique parameter of this take."""
        parameter = self._parameter(name)
        return os.fsdecode(parameter.data_file) if parameter.data_file else None

    def records(self, name: str) -> Union[str, List[Record]]:
        """The values of parameter name's rows, read from its data file by the
        rules that count its rows (docs/file-formats.md): a list with one
        record per row, in order. With a header (the parameter's ``Header``,
        on by default), each record is a dict keyed by the header's names; a
        row with more fields than the header keeps the rest as a list under
        the key None, and names it lacks fields for get None (as
        ``csv.DictReader`` does; of two equal names the later field wins).
        Without a header, each record is a tuple of the fields. Fields are
        text, decoded from UTF-8 with ``surrogateescape``.

        A generated (Auto) parameter gives its text, as ``rows[name]`` does.
        The file is read once, in one call of the script service's record
        reader; later calls give the same list.

        Raises UnknownParameterError when name is not a unique parameter of
        this take, and DataFileError when the rows cannot be read (the file
        is missing, changed while read, a row holds a NUL byte) or are not
        in the file (rows handed out with ``limit_to_rows=False`` past its
        end).
        """
        parameter = self._parameter(name)
        known = self._records.get(name)
        if known is not None:
            return known
        value = self._values[name]
        if isinstance(value, str):
            return value
        found = self._read(name, parameter, value)
        self._records[name] = found
        return found

    def _read(self, name: str, parameter: _native.UniqueParameter, rows: range) -> List[Record]:
        path = os.fsdecode(parameter.data_file)
        if not parameter.data_file:
            raise errors.DataFileError(name, path, "the parameter has no data file")
        if len(rows) == 0:
            return []
        if rows.start < 1 or rows.stop - 1 > _INT_MAX:
            raise errors.DataFileError(name, path, f"rows {rows.start}-{rows.stop - 1} are not rows of a file")
        native = self._native
        assert native is not None
        with native.lock:
            try:
                read = native.read_records(parameter.data_file, parameter.delimiter, parameter.header, rows.start, len(rows))
            except _native.RecordsFailed as failed:
                raise errors.DataFileError(name, path, str(failed)) from None
        if len(read.rows) < len(rows):
            raise errors.DataFileError(
                name,
                path,
                f"rows {rows.start}-{rows.stop - 1} were handed out, but the file has {read.file_rows} rows"
                + (" (the library hands out rows past the end with limit_to_rows=False)" if read.file_rows < rows.stop - 1 else ""),
            )
        decode = _field_text
        if not parameter.header:
            return [tuple(decode(field) for field in row) for row in read.rows]
        names = [decode(field) for field in read.header]
        return [_keyed(names, [decode(field) for field in row]) for row in read.rows]

    def __getitem__(self, name: str) -> Value:
        return self._values[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __repr__(self) -> str:
        return f"Rows({self._values!r})"


class IterationEstimate(NamedTuple):
    """The answer of :meth:`Library.iterations`.

    ``iterations`` is the smallest share of rows over the unique parameters
    that are not drawn once: ``UNLIMITED`` when there is none, 0 when the
    script's information is not available, -1 when a duration was given and
    the pacing is constant or random (the run is limited by time).
    ``parameter`` and ``rows`` name the last such parameter in the file and
    its row count (-1: not known); both are None when no parameter is named.
    """

    iterations: int
    parameter: Optional[str]
    rows: Optional[int]


def _text(value: Text, what: str) -> bytes:
    if isinstance(value, str):
        encoded = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, bytes):
        encoded = value
    elif isinstance(value, os.PathLike):
        encoded = os.fsencode(value)
    else:
        raise TypeError(f"{what} must be text or a path, not {type(value).__name__}")
    if b"\0" in encoded:
        raise ValueError(f"{what} holds a NUL character")
    return encoded


def _int32(value: Optional[int], what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not _INT_MIN <= value <= _INT_MAX:
        raise ValueError(f"{what} {value} is outside the 32-bit range of the library")
    return value


def _name(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def _field_text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def _keyed(names: List[str], fields: List[str]) -> Dict[Optional[str], object]:
    """A row keyed by the header's names, as csv.DictReader keys it."""
    record: Dict[Optional[str], object] = dict(zip(names, fields))
    if len(fields) > len(names):
        record[None] = fields[len(names) :]
    else:
        for missing in names[len(fields) :]:
            record[missing] = None
    return record


def _output_buffer(size: int) -> ctypes.Array:
    """The buffer of one index request (a seam the tests guard)."""
    return ctypes.create_string_buffer(size)


def _parse(raw: bytes, shape: _native.ScriptShape) -> Optional[Tuple[Dict[str, Value], Dict[str, _native.UniqueParameter]]]:
    """The fragments of raw, named after the script's unique parameters in
    order, with those parameters. A parameter whose fragment is not there is
    passed over (a refused request drops fragments). None when raw holds
    more than that."""
    values: Dict[str, Value] = {}
    parameters: Dict[str, _native.UniqueParameter] = {}
    pos = 0
    for parameter in shape.parameters:
        if pos == len(raw):
            break
        found = _fragment_at(raw, pos, parameter)
        if found is None:
            continue
        value, pos = found
        values[_name(parameter.name)] = value
        parameters[_name(parameter.name)] = parameter
    return (values, parameters) if pos == len(raw) else None


def _fragment_at(raw: bytes, pos: int, parameter: _native.UniqueParameter) -> Optional[Tuple[Value, int]]:
    # A cursor keeps the kind of the parameter that created it, so either form
    # may stand for either kind; a parameter's own kind is tried first.
    def rows() -> Optional[Tuple[Value, int]]:
        head = b' "-' + parameter.name + b'" '
        if not raw.startswith(head, pos):
            return None
        match = _RANGE.match(raw, pos + len(head))
        if match is None:
            return None
        return range(int(match.group(1)), int(match.group(2)) + 1), match.end()

    def generated() -> Optional[Tuple[Value, int]]:
        match = _AUTO.match(raw, pos)
        if match is None:
            return None
        return match.group(1).decode("utf-8", "surrogateescape"), match.end()

    if parameter.source_kind == _native.PARAM_SOURCE_AUTO:
        return generated() or rows()
    return rows() or generated()


class Library:
    """librowpipe, loaded from ``path``.

    Without a path, the file named by the environment variable
    ``ROWPIPE_LIBRARY`` is loaded, or else the library installed beside this
    package (``<prefix>/lib/librowpipe.so.1`` for the package in
    ``<prefix>/lib/python``). libscriptsvc is loaded from the same folder.

    The library keeps one state per process: every Library object of one
    file shares it (and one lock, so that calls from several threads take
    turns). Open it with :meth:`open` or, better, as a context manager::

        with rowpipe.Library() as lib:
            rows = lib.take("group1", "script.ini", "config.ini")

    Loading runs nothing; :meth:`open` starts the library and :meth:`close`
    (also on leaving the ``with`` block through an exception) ends it.

    limit_to_rows: hand out only rows the data files have (the library's
    ``IS_PIPE_FLAG_LIMIT_TO_ROWS``, on by default here): a request that finds
    no row left raises OutOfRowsError. ``limit_to_rows=False`` hands out rows
    that do not exist: a cursor runs on past the end of its data file
    without a word (the C library's own default), and Rows.records raises
    DataFileError for such rows.
    service_arg: passed to the script service when the library opens.
    """

    def __init__(
        self,
        path: Optional[Union[str, "os.PathLike[str]"]] = None,
        *,
        limit_to_rows: bool = True,
        service_arg: int = 0,
    ) -> None:
        self._path = _native.find_library(path)
        self._native = _native.load(self._path)
        self.limit_to_rows = limit_to_rows
        self.service_arg = _int32(service_arg, "service_arg")

    # -- lifecycle ---------------------------------------------------------

    @property
    def path(self) -> str:
        """The file of librowpipe that was loaded."""
        return self._path

    @property
    def is_open(self) -> bool:
        """Whether the library was opened through this binding and not closed."""
        return self._native.is_open

    def open(self) -> None:
        """Opens the library (``IS_PIPE_init``).

        Raises AlreadyOpenError, ServiceError or OpenFailedError (the library
        stays closed). When only the message catalog fails, the library is
        open and a CatalogWarning is issued.
        """
        native = self._native
        flags = _native.FLAG_LIMIT_TO_ROWS if self.limit_to_rows else 0
        with native.lock:
            code = native.lib.IS_PIPE_init(self.service_arg, flags)
            if code in (errors.ALREADY_OPEN, errors.SERVICE_FAILED, errors.OPEN_FAILED):
                text = native.error_text(code)
                if code != errors.ALREADY_OPEN:
                    native.open_failure = text
                raise errors.error_class(code)(code, text, "open")
            native.is_open = True
            native.open_failure = None
            native.shapes.clear()
            if code != errors.OK:
                warnings.warn(errors.CatalogWarning(code, native.error_text(code), "open"), stacklevel=2)

    def close(self) -> None:
        """Closes the library (``IS_PIPE_close``): cursors, cached script
        information and vuser counts go; gos and the user iteration count stay.
        Raises NotOpenError when it is not open."""
        native = self._native
        with native.lock:
            code = native.lib.IS_PIPE_close()
            native.is_open = False
            native.shapes.clear()
            if code != errors.OK:
                raise errors.error_class(code)(code, native.error_text(code), "close")

    def __enter__(self) -> "Library":
        self.open()
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        if not self.is_open:  # closed inside the block already
            return
        try:
            self.close()
        except RowpipeError as close_error:
            if exc is None:
                raise
            # The exception that left the block is the one to see.
            if hasattr(exc, "add_note"):
                exc.add_note(f"closing the library failed too: {close_error}")

    # -- requests ------------------------------------------------------------

    def take(self, scope: Text, script: Text, config: Text, duration: Optional[int] = None) -> Rows:
        """Serves one vuser (``IS_PIPE_Get_Indexes``, or
        ``IS_PIPE_Get_Indexes_With_Time`` with a duration): the next free
        block of rows of every unique parameter of the script under scope.

        scope is opaque text: vusers under one scope never share a row of a
        data file; another scope starts again at the first row. duration is
        how long the vuser runs, in the unit of the pacing settings.

        Returns the rows as a mapping. On 4007 or 4008 (the script service
        warned when the script was first read) a DataFileWarning or
        ParametersLeftOutWarning is issued and the rows are returned. Raises
        the RowpipeError subclass of any failure code, whose ``rows`` holds
        the rows the request still wrote.
        """
        scope_b = _text(scope, "scope")
        script_b = _text(script, "script")
        config_b = _text(config, "config")
        if duration is not None:
            duration = _int32(duration, "duration")
        native = self._native
        with native.lock:
            shape = self._shape(script_b, config_b)
            output = _output_buffer(shape.output_size)
            if duration is None:
                code = native.lib.IS_PIPE_Get_Indexes(scope_b, script_b, config_b, output)
            else:
                code = native.lib.IS_PIPE_Get_Indexes_With_Time(scope_b, script_b, config_b, output, duration)
            raw = output.value
            text = native.error_text(code) if code != errors.OK else ""
            if code == errors.SERVICE_FAILED and not native.is_open and native.open_failure:
                text = "the library is not open: its opening failed: " + native.open_failure
        parsed = _parse(raw, shape)
        shown = raw.decode("utf-8", "surrogateescape")
        if parsed is None:
            raise errors.UnexpectedOutputError(code, text or "request answered", "take", shown)
        rows = Rows(parsed[0], shown, code, parsed[1], native)
        if code == errors.OK:
            return rows
        warning = errors.warning_class(code)
        if warning is not None:
            warnings.warn(warning(code, text, "take"), stacklevel=2)
            return rows
        raise errors.error_class(code)(code, text, "take", rows)

    def is_unique(self, script: Text, config: Text) -> bool:
        """Whether the script has a unique parameter (``IS_PIPE_Is_Unique_Param``).
        False also when the library is closed or the script cannot be read."""
        script_b = _text(script, "script")
        config_b = _text(config, "config")
        native = self._native
        with native.lock:
            self._shape(script_b, config_b)
            return native.lib.IS_PIPE_Is_Unique_Param(script_b, config_b) == 1

    def iterations(self, script: Text, config: Text, vusers: int, duration: Optional[int] = None) -> IterationEstimate:
        """How many iterations the script's unique data lasts for vusers vusers
        (``IS_PIPE_Get_Unique_Param_Iteration_Num``), with the parameter
        named. Only the sign of duration counts (above 0: the run is limited
        by time); None means no duration.

        As in the library, the query also switches every later request to
        dividing each data file among the vusers (see :meth:`reset_scheduler`).
        Raises BadArgumentError (vusers or duration 0) or NoRunLogicError.
        """
        script_b = _text(script, "script")
        config_b = _text(config, "config")
        vusers = _int32(vusers, "vusers")
        duration = -1 if duration is None else _int32(duration, "duration")
        count = ctypes.c_int(0)
        rows = ctypes.c_int(0)
        name = ctypes.create_string_buffer(_native.PARAM_NAME_SIZE)
        native = self._native
        with native.lock:
            self._shape(script_b, config_b)
            code = native.lib.IS_PIPE_Get_Unique_Param_Iteration_Num(
                script_b, config_b, vusers, duration, ctypes.byref(count), name, ctypes.byref(rows)
            )
            if code != errors.OK:
                raise errors.error_class(code)(code, native.error_text(code), "iterations")
        parameter = _name(name.value) if name.value else None
        return IterationEstimate(count.value, parameter, rows.value if parameter is not None else None)

    def reset(self) -> None:
        """Rewinds every row cursor to its parameter's first row (``IS_PIPE_Reset``)."""
        with self._native.lock:
            self._native.lib.IS_PIPE_Reset(0)

    def reset_scheduler(self) -> None:
        """Switches requests back from dividing data among the vusers (turned on
        by :meth:`iterations`) to per-iteration planning
        (``IS_PIPE_Reset_Scheduler_Type``)."""
        with self._native.lock:
            self._native.lib.IS_PIPE_Reset_Scheduler_Type()

    @property
    def gos(self) -> Optional[int]:
        """The number of vusers among which data files are divided when no
        iteration count applies (``IS_PIPE_Set_Gos``); None unsets it. Kept
        through close. Reads back what was set through this binding."""
        return self._native.gos

    @gos.setter
    def gos(self, value: Optional[int]) -> None:
        number = -1 if value is None else _int32(value, "gos")
        with self._native.lock:
            self._native.lib.IS_PIPE_Set_Gos(number)
            self._native.gos = None if number == -1 else number

    @property
    def user_iterations(self) -> Optional[int]:
        """The iteration count that replaces the configured one
        (``IS_PIPE_set_user_iterations``); None unsets it. Kept through close.
        Reads back what was set through this binding."""
        return self._native.user_iterations

    @user_iterations.setter
    def user_iterations(self, value: Optional[int]) -> None:
        number = -1 if value is None else _int32(value, "user_iterations")
        with self._native.lock:
            self._native.lib.IS_PIPE_set_user_iterations(number)
            self._native.user_iterations = None if number == -1 else number

    def error_text(self, code: int) -> str:
        """The library's message text for any code (``IS_PIPE_Get_Error_String``)."""
        code = _int32(code, "code")
        with self._native.lock:
            return self._native.error_text(code)

    # -- output room -------------------------------------------------------------

    def _shape(self, script: bytes, config: bytes) -> _native.ScriptShape:
        """The shape of the list the library serves for the script.

        The library reads a script's parameters once per open and caches
        them per script and config file: the room is learned before the
        library first reads them and kept as long, so that it always fits
        the list the library uses, also when the files change."""
        native = self._native
        shape = native.shapes.get((script, config))
        if shape is None:
            shape = native.describe(script, config)
            if native.is_open:
                native.shapes[(script, config)] = shape
        return shape
