"""Result codes of librowpipe, and the exceptions and warnings that carry them.

Every failure code of the library has an exception class of its own, all of
them subclasses of :class:`RowpipeError`; the two successes with a warning
(4007 and 4008) are :class:`ServiceWarning` subclasses, issued with
:func:`warnings.warn` while the call still returns its result.  Each carries
the result code (``code``) and the library's message text for it (``text``,
from ``IS_PIPE_Get_Error_String``).
"""

from __future__ import annotations

from typing import Dict, List, Optional, Type

#: Result codes, as ``include/is_pipe.h`` defines them.
OK = 4000
NO_RUN_LOGIC = 4001
OPEN_FAILED = 4002
NO_MEMORY = 4003
BAD_ARGUMENT = 4004
OUT_OF_ROWS = 4005
NOT_OPEN = 4006
SERVICE_WARNING_1 = 4007
SERVICE_WARNING_2 = 4008
TEST_INFO_FAILED = 4009
ALREADY_OPEN = 4010
SERVICE_FAILED = 4011
NO_PACING = 4013

CODE_NAMES: Dict[int, str] = {
    OK: "IS_PIPE_OK",
    NO_RUN_LOGIC: "IS_PIPE_NO_RUN_LOGIC",
    OPEN_FAILED: "IS_PIPE_OPEN_FAILED",
    NO_MEMORY: "IS_PIPE_NO_MEMORY",
    BAD_ARGUMENT: "IS_PIPE_BAD_ARGUMENT",
    OUT_OF_ROWS: "IS_PIPE_OUT_OF_ROWS",
    NOT_OPEN: "IS_PIPE_NOT_OPEN",
    SERVICE_WARNING_1: "IS_PIPE_SERVICE_WARNING_1",
    SERVICE_WARNING_2: "IS_PIPE_SERVICE_WARNING_2",
    TEST_INFO_FAILED: "IS_PIPE_TEST_INFO_FAILED",
    ALREADY_OPEN: "IS_PIPE_ALREADY_OPEN",
    SERVICE_FAILED: "IS_PIPE_SERVICE_FAILED",
    NO_PACING: "IS_PIPE_NO_PACING",
}


def code_name(code: int) -> str:
    """The ``IS_PIPE_*`` name of a result code, or the number as text."""
    return CODE_NAMES.get(code, str(code))


class _Answer:
    """What a call into librowpipe answered: its code, the library's text for
    it and the call, kept on the error or warning and said in its message."""

    code: int
    text: str
    call: str

    def _keep(self, code: int, text: str, call: str) -> str:
        self.code = code
        self.text = text
        self.call = call
        where = f"{call}: " if call else ""
        return f"{where}{code_name(code)} ({code}): {text}"


class RowpipeError(_Answer, Exception):
    """A call into librowpipe failed.

    ``code`` is the result code the library answered and ``text`` the
    library's message for it.  Codes without a class of their own (none of
    the library's; a message catalog's code, for instance) are raised as
    this class itself.  ``rows``: for a failed ``take``, the rows the request
    still wrote (the parameters that got their blocks; they are used up),
    else None.
    """

    #: The result code of the class; None for the base class.
    code_of_class: Optional[int] = None

    def __init__(self, code: int, text: str, call: str = "", rows: object = None) -> None:
        self.rows = rows
        super().__init__(self._keep(code, text, call))


class NoRunLogicError(RowpipeError):
    """4001: the config file names no run-logic file (iteration query)."""

    code_of_class = NO_RUN_LOGIC


class OpenFailedError(RowpipeError):
    """4002: a table of the library cannot be opened, or the configured
    cursor store cannot be used; the library stays closed."""

    code_of_class = OPEN_FAILED


class NoMemoryError(RowpipeError):
    """4003: a row cursor cannot be allocated or stored (with a shared
    cursor store: the store did not answer); the output is empty."""

    code_of_class = NO_MEMORY


class BadArgumentError(RowpipeError):
    """4004: a required argument is missing or unusable, or per-vuser-count
    planning has no vuser count for the script."""

    code_of_class = BAD_ARGUMENT


class OutOfRowsError(RowpipeError):
    """4005: with the row limit, a data file has no row left.

    ``rows`` holds the ranges the request still wrote: those of the
    parameters after the refused one (the library empties what came
    before). Every block taken is used up; the library never gives rows back.
    """

    code_of_class = OUT_OF_ROWS


class NotOpenError(RowpipeError):
    """4006: the library was closed while not open."""

    code_of_class = NOT_OPEN


class TestInfoError(RowpipeError):
    """4009: the script's information is not available (its script or
    parameter file cannot be read)."""

    __test__ = False  # not a test case, whatever its name says
    code_of_class = TEST_INFO_FAILED


class AlreadyOpenError(RowpipeError):
    """4010: the library was opened while open."""

    code_of_class = ALREADY_OPEN


class ServiceError(RowpipeError):
    """4011: the script service failed to start, or the library is closed."""

    code_of_class = SERVICE_FAILED


class NoPacingError(RowpipeError):
    """4013: a duration was given, but the pacing settings give no pace."""

    code_of_class = NO_PACING


class UnexpectedOutputError(RowpipeError):
    """An index request wrote text that does not match the script's unique
    parameters as the script service describes them (its files changed
    while they were read). ``code`` is the request's own answer and
    ``output`` the text; the rows in it are used up."""

    def __init__(self, code: int, text: str, call: str = "", output: str = "") -> None:
        super().__init__(code, f"{text}; unexpected output {output!r}", call)
        self.output = output


class DataFileError(RowpipeError):
    """Rows.records could not give a parameter's rows: the data file cannot
    be read (missing, not a regular file, unreadable), changed while it was
    read, a row holds a NUL byte, the rows hold more than 64 MiB, or the rows
    handed out are not in the file. ``parameter`` names the parameter,
    ``path`` the data file and ``reason`` the cause; ``code`` is the script
    service's (-81005) and ``call`` "records"."""

    def __init__(self, parameter: str, path: str, reason: str) -> None:
        Exception.__init__(self, f"records: {parameter}: {reason}: {path}")
        self.code = -81005
        self.text = reason
        self.call = "records"
        self.rows = None
        self.parameter = parameter
        self.path = path
        self.reason = reason


class UnknownParameterError(KeyError):
    """Rows.records or Rows.data_file was given a name that is not a unique
    parameter of that take. ``name`` is the name, ``known`` the take's."""

    def __init__(self, name: str, known: List[str]) -> None:
        super().__init__(name)
        self.name = name
        self.known = known

    def __str__(self) -> str:
        listed = ", ".join(self.known) if self.known else "none"
        return f"{self.name!r} is not a unique parameter of this take (its unique parameters: {listed})"


class RowpipeWarning(_Answer, UserWarning):
    """A call into librowpipe succeeded with a warning.

    ``code`` is the library's answer and ``text`` its message for it.
    """

    code_of_class: Optional[int] = None

    def __init__(self, code: int, text: str, call: str = "") -> None:
        super().__init__(self._keep(code, text, call))


class ServiceWarning(RowpipeWarning):
    """The script service warned while it read the script's parameters (only
    the first request for a script says so); the rows are handed out."""


class DataFileWarning(ServiceWarning):
    """4007: a data file could not be read, so its row count is not known."""

    code_of_class = SERVICE_WARNING_1


class ParametersLeftOutWarning(ServiceWarning):
    """4008: one or more parameter sections were left out."""

    code_of_class = SERVICE_WARNING_2


class CatalogWarning(RowpipeWarning):
    """The library opened, but its message catalog did not load: messages
    fall back to built-in texts.  ``code`` is the catalog's own code."""


_ERRORS: Dict[int, Type[RowpipeError]] = {
    cls.code_of_class: cls  # type: ignore[misc]
    for cls in (
        NoRunLogicError,
        OpenFailedError,
        NoMemoryError,
        BadArgumentError,
        OutOfRowsError,
        NotOpenError,
        TestInfoError,
        AlreadyOpenError,
        ServiceError,
        NoPacingError,
    )
}

_WARNINGS: Dict[int, Type[ServiceWarning]] = {
    SERVICE_WARNING_1: DataFileWarning,
    SERVICE_WARNING_2: ParametersLeftOutWarning,
}


def error_class(code: int) -> Type[RowpipeError]:
    """The exception class that stands for a failure code."""
    return _ERRORS.get(code, RowpipeError)


def warning_class(code: int) -> Optional[Type[ServiceWarning]]:
    """The warning class of a success-with-warning code, None for others."""
    return _WARNINGS.get(code)
