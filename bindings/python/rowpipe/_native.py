"""ctypes declarations of librowpipe's twelve exports and of libscriptsvc's
describe call and record reader, and the loading of both.

Nothing here is public: :mod:`rowpipe.library` wraps it.
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import POINTER, Structure, c_char_p, c_int, c_size_t, c_ulonglong, c_void_p
from typing import Dict, List, Optional, Sequence, Tuple

# Room the header asks for: IS_PIPE_ERROR_TEXT_SIZE, IS_PIPE_PARAM_NAME_SIZE.
ERROR_TEXT_SIZE = 1024
PARAM_NAME_SIZE = 100
FLAG_LIMIT_TO_ROWS = 0x40

# An index request's output, as the header's IS_PIPE_OUTPUT_SIZE counts it:
# per unique parameter ` "-NAME" FIRST-LAST` is 6 characters, the name and two
# numbers of up to 11 characters (a sign and ten digits); then the terminator.
FRAGMENT_FIXED = 6
NUMBER_MAX = 11

# scriptsvc's answers that the binding tells apart (scriptsvc.h,
# scriptsvc_records.h).
TSVC_ERR_DATA_FILE = -81005

PARAM_TYPE_UNIQUE = 2
PARAM_SOURCE_FILE = 0
PARAM_SOURCE_AUTO = 1

#: The environment variable that names librowpipe when no path is given.
LIBRARY_VARIABLE = "ROWPIPE_LIBRARY"

_LIBRARY_NAMES = ("librowpipe.so.1", "librowpipe.so")
_SCRIPTSVC_NAMES = ("libscriptsvc.so.1", "libscriptsvc.so")


class TsvcSetting(Structure):
    _fields_ = [("section", c_char_p), ("key", c_char_p), ("value", c_char_p)]


class TsvcFileDescription(Structure):
    _fields_ = [
        ("path", c_char_p),
        ("named", c_int),
        ("readable", c_int),
        ("reason", c_char_p),
        ("setting_count", c_size_t),
        ("settings", POINTER(TsvcSetting)),
    ]


class TsvcParamDescription(Structure):
    _fields_ = [
        ("name", c_char_p),
        ("section", c_char_p),
        ("delivered", c_int),
        ("param_type", c_int),
        ("source_kind", c_int),
        ("data_file", c_char_p),
        ("data_file_read", c_int),
        ("row_count", c_int),
        ("row_count_given", c_int),
        ("file_rows", c_int),
        ("first_row", c_int),
        ("fixed_allocation", c_int),
        ("reason", c_char_p),
        ("reason_file", c_char_p),
        ("reason_key", c_char_p),
        ("reason_value", c_char_p),
    ]


class TsvcDataFormat(Structure):
    _fields_ = [("delimiter", c_int), ("header", c_int)]


class TsvcScriptDescription(Structure):
    _fields_ = [
        ("script", TsvcFileDescription),
        ("parameter", TsvcFileDescription),
        ("config", TsvcFileDescription),
        ("run_logic", TsvcFileDescription),
        ("param_count", c_size_t),
        ("params", POINTER(TsvcParamDescription)),
        ("test_info_result", c_int),
        ("formats", POINTER(TsvcDataFormat)),
    ]


class TsvcField(Structure):
    _fields_ = [("text", c_void_p), ("size", c_size_t)]


class TsvcRecord(Structure):
    _fields_ = [("field_count", c_size_t), ("fields", POINTER(TsvcField))]


class TsvcRecords(Structure):
    _fields_ = [
        ("header", TsvcRecord),
        ("file_rows", c_ulonglong),
        ("record_count", c_size_t),
        ("records", POINTER(TsvcRecord)),
        ("reason", c_char_p),
    ]


class UniqueParameter:
    """What the binding needs of one unique parameter a request serves: its
    name, its kind, and how its rows are read (the data file as the service
    resolved it, "" for none; the delimiter byte; the header flag)."""

    __slots__ = ("name", "source_kind", "data_file", "delimiter", "header")

    def __init__(self, name: bytes, source_kind: int, data_file: bytes = b"", delimiter: int = 44, header: bool = True) -> None:
        self.name = name
        self.source_kind = source_kind
        self.data_file = data_file
        self.delimiter = delimiter
        self.header = header


class RecordsRead:
    """Rows of a data file as the record reader gave them: the header's
    fields (empty without a header), the rows (each a list of fields, as
    bytes) and the rows the whole file holds."""

    __slots__ = ("header", "rows", "file_rows")

    def __init__(self, header: List[bytes], rows: List[List[bytes]], file_rows: int) -> None:
        self.header = header
        self.rows = rows
        self.file_rows = file_rows


class RecordsFailed(Exception):
    """The record reader answered TSVC_ERR_DATA_FILE; the argument is its reason."""


class ScriptShape:
    """The unique parameters of a script, in order, and the room its index
    requests need."""

    __slots__ = ("parameters", "output_size")

    def __init__(self, parameters: List[UniqueParameter], output_size: int) -> None:
        self.parameters = parameters
        self.output_size = output_size


def output_size(names: Sequence[bytes]) -> int:
    """Room for one index request whose unique parameters have these names."""
    return sum(FRAGMENT_FIXED + len(name) + 2 * NUMBER_MAX for name in names) + 1


def _package_library_dir() -> str:
    # The package is installed as <lib>/python/rowpipe/, and laid out the same
    # way in the build tree: the libraries are two levels up.
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_library(path: Optional[os.PathLike | str] = None) -> str:
    """The file of librowpipe to load: path when given, else the environment
    variable ROWPIPE_LIBRARY, else the library beside the installed package.
    Raises FileNotFoundError naming what was tried."""
    if path is not None:
        candidate = os.fspath(path)
        if not os.path.exists(candidate):
            raise FileNotFoundError(f"librowpipe not found: {candidate}")
        return candidate
    from_environment = os.environ.get(LIBRARY_VARIABLE)
    if from_environment:
        if not os.path.exists(from_environment):
            raise FileNotFoundError(f"librowpipe not found: {from_environment} (from {LIBRARY_VARIABLE})")
        return from_environment
    tried = []
    directory = _package_library_dir()
    for name in _LIBRARY_NAMES:
        candidate = os.path.join(directory, name)
        if os.path.exists(candidate):
            return candidate
        tried.append(candidate)
    raise FileNotFoundError(
        "librowpipe not found beside the rowpipe package (tried " + ", ".join(tried) + f"); pass its path or set {LIBRARY_VARIABLE}"
    )


def _declare(lib: ctypes.CDLL) -> None:
    c_char_p_ = c_char_p
    int_p = POINTER(c_int)
    signatures = {
        "IS_PIPE_init": (c_int, [c_int, c_int]),
        "IS_PIPE_close": (c_int, []),
        "IS_PIPE_Reset": (c_int, [c_int]),
        "IS_PIPE_Set_Gos": (None, [c_int]),
        "IS_PIPE_set_user_iterations": (c_int, [c_int]),
        "IS_PIPE_Reset_Scheduler_Type": (c_int, []),
        "IS_PIPE_Return_Indexes": (c_int, []),
        "IS_PIPE_Get_Error_String": (c_int, [c_int, c_char_p_]),
        "IS_PIPE_Get_Indexes": (c_int, [c_char_p_, c_char_p_, c_char_p_, c_char_p_]),
        "IS_PIPE_Get_Indexes_With_Time": (c_int, [c_char_p_, c_char_p_, c_char_p_, c_char_p_, c_int]),
        "IS_PIPE_Is_Unique_Param": (c_int, [c_char_p_, c_char_p_]),
        "IS_PIPE_Get_Unique_Param_Iteration_Num": (
            c_int,
            [c_char_p_, c_char_p_, c_int, c_int, int_p, c_char_p_, int_p],
        ),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


class Native:
    """One loaded librowpipe file with its libscriptsvc, shared by every
    Library object of the process that names the same file: the library keeps
    one state per process, so they share the lock and what is known of that
    state too."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.lib = ctypes.CDLL(path)
        _declare(self.lib)
        self.scriptsvc = self._load_scriptsvc(path)
        # One caller at a time, as the library requires.
        self.lock = threading.RLock()
        self.is_open = False
        # Why the last open() failed, until an open() succeeds: a request
        # made after it is refused for that, not for the script service.
        self.open_failure: Optional[str] = None
        self.gos: Optional[int] = None
        self.user_iterations: Optional[int] = None
        # (script, config) -> shape, learned before the library first read
        # the script; valid while the library is open (it caches the same
        # way).
        self.shapes: Dict[Tuple[bytes, bytes], ScriptShape] = {}

    @staticmethod
    def _load_scriptsvc(library_path: str) -> ctypes.CDLL:
        # The same file that librowpipe loaded (it finds its services in its
        # own folder), so the describe call sees the service's cache too.
        directory = os.path.dirname(os.path.realpath(library_path))
        for name in _SCRIPTSVC_NAMES:
            candidate = os.path.join(directory, name)
            if os.path.exists(candidate):
                svc = ctypes.CDLL(candidate)
                break
        else:
            raise FileNotFoundError(f"libscriptsvc not found beside {library_path}")
        try:
            describe = svc.tsvc_describe_script
            free = svc.tsvc_free_description
        except AttributeError as missing:
            raise OSError(f"{candidate} has no describe call (tsvc_describe_script): too old for this binding") from missing
        describe.restype = c_int
        describe.argtypes = [c_char_p, c_char_p, POINTER(POINTER(TsvcScriptDescription))]
        free.restype = None
        free.argtypes = [POINTER(TsvcScriptDescription)]
        try:
            read = svc.tsvc_read_records
            free_records = svc.tsvc_free_records
        except AttributeError as missing:
            raise OSError(f"{candidate} has no record reader (tsvc_read_records): too old for this binding") from missing
        read.restype = c_int
        read.argtypes = [c_char_p, c_int, c_int, c_int, c_int, POINTER(POINTER(TsvcRecords))]
        free_records.restype = None
        free_records.argtypes = [POINTER(TsvcRecords)]
        return svc

    def error_text(self, code: int) -> str:
        buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
        self.lib.IS_PIPE_Get_Error_String(code, buffer)
        return buffer.value.decode("utf-8", "replace")

    def describe(self, script: bytes, config: bytes) -> ScriptShape:
        """The unique parameters the library will serve for the script, and
        the output room their requests need."""
        description = POINTER(TsvcScriptDescription)()
        code = self.scriptsvc.tsvc_describe_script(script, config, ctypes.byref(description))
        if code != 0:
            raise MemoryError(f"the script service could not describe the script ({code})")
        try:
            found = description.contents
            parameters: List[UniqueParameter] = []
            names: List[bytes] = []
            for index in range(found.param_count):
                param = found.params[index]
                data_format = found.formats[index]
                if param.param_type != PARAM_TYPE_UNIQUE:
                    continue
                name = param.name or b""
                # A section left out gets no fragment, but room costs little
                # and is never too small.
                names.append(name)
                if param.delivered:
                    parameters.append(
                        UniqueParameter(name, param.source_kind, param.data_file or b"", data_format.delimiter, bool(data_format.header))
                    )
            return ScriptShape(parameters, output_size(names))
        finally:
            self.scriptsvc.tsvc_free_description(description)


    def read_records(self, data_file: bytes, delimiter: int, header: bool, first_row: int, count: int) -> RecordsRead:
        """count rows from first_row on of data_file, in one call of the
        record reader. Raises RecordsFailed with the reader's reason, or
        MemoryError. The caller holds the lock."""
        found = POINTER(TsvcRecords)()
        code = self.scriptsvc.tsvc_read_records(data_file, delimiter, 1 if header else 0, first_row, count, ctypes.byref(found))
        if code not in (0, TSVC_ERR_DATA_FILE):
            raise MemoryError(f"the script service could not read the rows ({code})")
        try:
            records = found.contents
            if code == TSVC_ERR_DATA_FILE:
                raise RecordsFailed((records.reason or b"").decode("utf-8", "surrogateescape"))
            return RecordsRead(
                _fields(records.header),
                [_fields(records.records[index]) for index in range(records.record_count)],
                records.file_rows,
            )
        finally:
            self.scriptsvc.tsvc_free_records(found)


def _fields(record: TsvcRecord) -> List[bytes]:
    return [ctypes.string_at(record.fields[index].text, record.fields[index].size) for index in range(record.field_count)]


_loaded: Dict[str, Native] = {}
_loaded_lock = threading.Lock()


def load(path: str) -> Native:
    """The Native of a librowpipe file, loaded once per process."""
    key = os.path.realpath(path)
    with _loaded_lock:
        native = _loaded.get(key)
        if native is None:
            native = Native(path)
            _loaded[key] = native
        return native

