"""rowpipe: unique test data for virtual users, from Python.

A thin binding over librowpipe's C interface (``is_pipe.h``) with ctypes
from the standard library::

    import rowpipe

    with rowpipe.Library() as lib:
        rows = lib.take("group1", "script.ini", "config.ini")
        rows["Account"]          # range(1, 11): rows 1 to 10 are this vuser's
        rows.records("Account")  # their values: [{"account_id": "DE10000037", ...}, ...]

See docs/python.md for the whole interface.
"""

from .errors import (
    AlreadyOpenError,
    BadArgumentError,
    CatalogWarning,
    DataFileError,
    DataFileWarning,
    NoMemoryError,
    NoPacingError,
    NoRunLogicError,
    NotOpenError,
    OpenFailedError,
    OutOfRowsError,
    ParametersLeftOutWarning,
    RowpipeError,
    RowpipeWarning,
    ServiceError,
    ServiceWarning,
    TestInfoError,
    UnexpectedOutputError,
    UnknownParameterError,
)
from .library import UNLIMITED, IterationEstimate, Library, Rows

__all__ = [
    "AlreadyOpenError",
    "BadArgumentError",
    "CatalogWarning",
    "DataFileError",
    "DataFileWarning",
    "IterationEstimate",
    "Library",
    "NoMemoryError",
    "NoPacingError",
    "NoRunLogicError",
    "NotOpenError",
    "OpenFailedError",
    "OutOfRowsError",
    "ParametersLeftOutWarning",
    "RowpipeError",
    "RowpipeWarning",
    "Rows",
    "ServiceError",
    "ServiceWarning",
    "TestInfoError",
    "UNLIMITED",
    "UnexpectedOutputError",
    "UnknownParameterError",
]
