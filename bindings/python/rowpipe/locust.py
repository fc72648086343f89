"""rowpipe for Locust: users whose rows are their own, in one process or on
every worker of a distributed run, and a run that stops at rowpipe's first
failure.

    from locust import HttpUser, task
    from rowpipe.locust import RowpipeUser

    class BankUser(RowpipeUser, HttpUser):
        rowpipe_script = "script.ini"
        rowpipe_config = "config.ini"

        def on_start(self):
            account = self.rows["Account"][0]   # this user's first Account row, as values
            ...

Each process that runs users (a single Locust process, or each ``--worker``)
opens the library once, when Locust starts (``events.init``), with the row
limit on, and closes it when Locust quits. Each user takes its rows before
its ``on_start``: ``self.rows`` maps every unique parameter to its rows as
values (``Rows.records``), ``self.row_ranges`` holds the row numbers.

Any failure of rowpipe fails the whole run: the library not opening, a
request refused (out of rows, the store out of reach, ...), the script
service's warning that it left parameters out or could not read a data
file, and a worker without ``ROWPIPE_CURSOR_STORE`` (its users would get the
rows that every other worker's users get). The failure is logged once, as
one line that leads with its cause; the users of the failing process stop;
a worker tells the master (a message of Locust's own); and the run ends
with exit status ``EXIT_CODE`` on the master (``environment.process_exit_code``).

Importing the module also makes Debian's python3-locust, which is built
without its version, usable for distributed runs (see ``_UNVERSIONED``).
"""

from __future__ import annotations

import logging
import os
import sys
import warnings
from typing import Any, ClassVar, Dict, Optional, Set

import gevent
import locust
import locust.runners
from locust import User, events
from locust.env import Environment

from . import errors
from .errors import RowpipeError, ServiceWarning
from .library import Library, Rows

__all__ = ["EXIT_CODE", "RowpipeUser", "fail_run", "library"]

#: The master's (or the single process's) exit status after a rowpipe failure.
#: Locust itself exits 1 when a request failed and 2 on an unhandled error.
EXIT_CODE = 3

#: The environment variable that names the shared cursor store.
STORE_VARIABLE = "ROWPIPE_CURSOR_STORE"

# Debian's python3-locust is built without its version: locust.__version__
# is "", and a master takes a worker that reports an empty version for one
# from before 2.0 and refuses it ("An old (pre 2.0) worker tried to
# connect"). Master and workers import this module alike, so all of them
# report the same stand-in and the master accepts its workers.
_UNVERSIONED = "0+debian-unversioned"
if not locust.runners.__version__:
    locust.__version__ = locust.runners.__version__ = _UNVERSIONED

# The worker-to-master message that carries a failure.
_FAILURE_MESSAGE = "rowpipe_failure"

# Seconds that Locust's own shutdown gets after the runner quit, before the
# run is ended here (a master still waiting for its workers, with
# --expect-workers, never reaches that shutdown by itself); and that a
# failed worker waits for its master's quit before it quits by itself.
_SHUTDOWN_GRACE = 3.0
_GATHER_SECONDS = 1.0

log = logging.getLogger("rowpipe.locust")


class _ProcessState:
    """What this process knows: its library, and whether the run failed."""

    def __init__(self) -> None:
        self.library: Optional[Library] = None
        self.failure: Optional[str] = None  # the first cause, once failed
        self.reported: Set[str] = set()  # causes the master logged
        self.stopping = False


_state = _ProcessState()


def library() -> Optional[Library]:
    """This process's open library, or None (a master, or it did not open)."""
    lib = _state.library
    return lib if lib is not None and lib.is_open else None


def _node(environment: Environment) -> str:
    """Which process failed, as the end of its line ("" for a single process)."""
    runner = environment.runner
    if isinstance(runner, locust.runners.WorkerRunner):
        return f" (worker {runner.client_id})"
    return ""


def _said(code: int, text: str) -> str:
    """A result code and the library's text for it, the code named once."""
    name = errors.code_name(code)
    return text if text.startswith(name) else f"{name} ({code}): {text}"


def fail_run(environment: Environment, cause: str) -> None:
    """Fails the run for cause (one line that leads with it): logged once in
    this process; a worker tells the master, which logs it and ends the run;
    a single process ends its run. Later failures of the same process are
    not logged again, their users just stop."""
    if _state.failure is not None:
        return
    _state.failure = cause
    node = _node(environment)
    log.error("%s%s", cause, node)
    environment.process_exit_code = EXIT_CODE
    runner = environment.runner
    if isinstance(runner, locust.runners.WorkerRunner):
        # The master quits the run, and with it this worker; a worker whose
        # master is gone already (it quit for another worker's failure)
        # ends by itself.
        runner.send_message(_FAILURE_MESSAGE, {"cause": cause, "node": node})
        _end_run(environment, delay=_SHUTDOWN_GRACE)
    else:
        _end_run(environment)


def _end_run(environment: Environment, delay: float = 0.0) -> None:
    if _state.stopping:
        return
    _state.stopping = True

    def end() -> None:
        gevent.sleep(delay)
        runner = environment.runner
        if runner is not None:
            runner.quit()
        gevent.sleep(_SHUTDOWN_GRACE)
        # Still here: Locust's shutdown did not run (a master waiting for
        # workers). Raised in a greenlet, SystemExit ends the process.
        environment.events.quitting.fire(environment=environment, reverse=True)
        sys.exit(environment.process_exit_code or EXIT_CODE)

    gevent.spawn(end)


def _on_failure_message(environment: Environment, msg: Any, **_: Any) -> None:
    data = msg.data if isinstance(msg.data, dict) else {}
    cause = str(data.get("cause") or "rowpipe: a worker failed without saying why")
    # Workers that fail alike (a store out of reach) say it once.
    if cause in _state.reported:
        return
    _state.reported.add(cause)
    log.error("%s%s", cause, data.get("node", ""))
    environment.process_exit_code = EXIT_CODE
    # A moment for the other workers' failures, said at the same time, to
    # come in and be told apart from this one.
    _end_run(environment, delay=_GATHER_SECONDS)


@events.init.add_listener
def _on_init(environment: Environment, **_: Any) -> None:
    runner = environment.runner
    if isinstance(runner, locust.runners.MasterRunner):
        runner.register_message(_FAILURE_MESSAGE, _on_failure_message)
        return  # the master runs no users
    if runner is None:
        return
    if isinstance(runner, locust.runners.WorkerRunner) and not os.environ.get(STORE_VARIABLE):
        fail_run(
            environment,
            f"rowpipe: a worker without {STORE_VARIABLE} refuses to start: its users would get the same rows as "
            f"every other worker's; set it on every worker to one shared store (docs/cursor-store.md)",
        )
        return
    lib = Library(limit_to_rows=True)
    try:
        with warnings.catch_warnings():
            # Only the message catalog failed: the library works, with its
            # built-in texts.
            warnings.simplefilter("ignore", errors.CatalogWarning)
            lib.open()
    except RowpipeError as error:
        fail_run(environment, f"rowpipe: the library did not open: {_said(error.code, error.text)}")
        return
    _state.library = lib


@events.quitting.add_listener
def _on_quitting(**_: Any) -> None:
    lib, _state.library = _state.library, None
    if lib is not None and lib.is_open:
        try:
            lib.close()
        except RowpipeError as error:
            log.warning("rowpipe: closing the library failed: %s", error)


class RowpipeUser(User):
    """A Locust user (mix it in before HttpUser, FastHttpUser, ...) that takes
    its rows when it starts.

    Class attributes: ``rowpipe_script`` and ``rowpipe_config`` (paths as the
    library takes them), ``rowpipe_scope`` (users under one scope never share
    a row; default "locust"), ``rowpipe_duration`` (the user's run time in the
    unit of the pacing settings, or None).

    Before ``on_start``: ``self.rows`` maps each unique parameter to its rows
    as values (a list of dicts keyed by the header's names, or tuples for a
    file without a header; a generated parameter's text), and
    ``self.row_ranges`` is the :class:`rowpipe.Rows` of row numbers. A user
    whose rows cannot be taken fails the run (see the module) and stops
    before ``on_start``.
    """

    abstract = True

    rowpipe_script: ClassVar[Optional[str]] = None
    rowpipe_config: ClassVar[Optional[str]] = None
    rowpipe_scope: ClassVar[str] = "locust"
    rowpipe_duration: ClassVar[Optional[int]] = None

    rows: Dict[str, Any]
    row_ranges: Rows

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        if not cls.__dict__.get("abstract", False) and (not cls.rowpipe_script or not cls.rowpipe_config):
            raise TypeError(f"{cls.__name__}: a RowpipeUser needs rowpipe_script and rowpipe_config")

    def run(self) -> None:
        if self._take_rows():
            super().run()

    def _take_rows(self) -> bool:
        environment = self.environment
        if _state.failure is not None:
            return False  # the run is failing; said once already
        lib = library()
        if lib is None:
            fail_run(environment, "rowpipe: the library is not open in this process (Locust's init event did not reach it)")
            return False
        script, config = str(self.rowpipe_script), str(self.rowpipe_config)
        try:
            with warnings.catch_warnings():
                # The code says it; a warning would be printed once per user.
                warnings.simplefilter("ignore", ServiceWarning)
                taken = lib.take(self.rowpipe_scope, script, config, self.rowpipe_duration)
            if taken.code != errors.OK:
                fail_run(
                    environment,
                    f"rowpipe: the script service warned of {script}: {_said(taken.code, lib.error_text(taken.code))}",
                )
                return False
            values: Dict[str, Any] = {name: taken.records(name) for name in taken}
        except errors.DataFileError as error:
            # Its own message names the parameter, the file and the cause.
            fail_run(environment, f"rowpipe: a {type(self).__name__}'s rows could not be read: {error}")
            return False
        except RowpipeError as error:
            fail_run(environment, f"rowpipe: a {type(self).__name__}'s rows could not be taken: {_said(error.code, error.text)}")
            return False
        except (OSError, ValueError, MemoryError) as error:
            fail_run(environment, f"rowpipe: a {type(self).__name__}'s rows could not be taken: {error}")
            return False
        self.row_ranges = taken
        self.rows = values
        return True
