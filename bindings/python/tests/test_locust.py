"""Locust itself with rowpipe.locust: real masters, workers and single
processes, each started by the test and stopped by its pid.

- The example, a master with 3 workers sharing their cursors through a
  Redis server of the test's own: no row used by two users.
- Failures that must fail the run: a worker without the store, a store
  where nothing listens, a data file out of rows, a parameter the script
  service left out. Each ends the run by itself, the master (or the single
  process) exits with rowpipe.locust's status, and its log says the cause
  once, in one line, with no traceback anywhere.

Run as a program (CTest does): exit status 77 when locust or redis-server is
not installed, which CTest reports as skipped.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Dict, List, Optional, Sequence

from support import SOURCE_DIR, RedisServer, ScriptDir, free_port, unique_parameter

sys.path.insert(0, str(SOURCE_DIR / "examples" / "locust"))
import run as example  # noqa: E402

HERE = Path(__file__).resolve().parent
USERS_FILE = HERE / "locust_users.py"

USERS = 30
WORKERS = 3
RUN_TIME = 10
CARDS_PER_USER = 5  # the example's five iterations, one card each

# rowpipe.locust.EXIT_CODE; importing the module here would patch this
# process for gevent.
ROWPIPE_EXIT_CODE = 3
# Every run of a failure case is given far longer than it needs: it must end
# by itself, well before its run time, or the test fails.
FAILING_RUN_TIME = 120
ENDS_WITHIN = 60

# A line of rowpipe.locust's log, after Locust's own prefix.
CAUSE_LINE = re.compile(r"/ERROR/rowpipe\.locust: (rowpipe: .*)$", re.MULTILINE)


class LocustProcesses:
    """Locust processes of one test, each with a log of its own, stopped by
    pid with the test."""

    def __init__(self, test: unittest.TestCase) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-locust-test-")
        test.addCleanup(self._dir.cleanup)
        test.addCleanup(self.stop_all)
        self.folder = Path(self._dir.name)
        self.started: Dict[str, subprocess.Popen] = {}

    def start(self, name: str, arguments: Sequence[str], env: Dict[str, str]) -> subprocess.Popen:
        with (self.folder / f"{name}.log").open("wb") as log:
            process = subprocess.Popen(
                [str(shutil.which("locust")), "-f", str(USERS_FILE), *arguments],
                cwd=self.folder, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            )
        self.started[name] = process
        return process

    def log(self, name: str) -> str:
        return (self.folder / f"{name}.log").read_text(errors="replace")

    def stop_all(self) -> None:
        for process in self.started.values():
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
        for process in self.started.values():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()


def environment(script: str, config: str, store: Optional[str]) -> Dict[str, str]:
    env = dict(os.environ)
    env.update({"ROWPIPE_TEST_SCRIPT": script, "ROWPIPE_TEST_CONFIG": config})
    env.pop("ROWPIPE_CURSOR_STORE", None)
    if store is not None:
        env["ROWPIPE_CURSOR_STORE"] = store
    return env


class LocustTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        missing = [program for program in ("locust", "redis-server") if shutil.which(program) is None]
        if missing:
            raise unittest.SkipTest(
                f"{' and '.join(missing)} not installed (Debian: python3-locust, redis-server); the Locust test does not run"
            )


class FailedRunTest(LocustTestCase):
    """Each failure stops the run: the first process to see it ends, with
    rowpipe's exit status and its cause in one line."""

    def script(self, parameters: str, rows: int = 100) -> tuple[str, str]:
        return ScriptDir(self).write(parameters, data={"data.csv": rows})

    def run_distributed(self, script: tuple[str, str], stores: List[Optional[str]]) -> tuple[int, str, List[str]]:
        """A master and one worker per entry of stores (its cursor store, or
        None for none); answers the master's exit status, its log and the
        workers' logs."""
        processes = LocustProcesses(self)
        port = free_port()
        master = processes.start(
            "master",
            ["--headless", "--master", "--master-bind-host", "127.0.0.1", "--master-bind-port", str(port),
             "--expect-workers", str(len(stores)), "--expect-workers-max-wait", "30", "-u", "10", "-r", "10",
             "-t", f"{FAILING_RUN_TIME}s", "--only-summary", "--stop-timeout", "2"],
            environment(*script, None),
        )
        for index, store in enumerate(stores):
            processes.start(f"worker{index + 1}",
                            ["--worker", "--master-host", "127.0.0.1", "--master-port", str(port)],
                            environment(*script, store))
        try:
            master.wait(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            self.fail(f"the master did not end within {ENDS_WITHIN} s:\n{processes.log('master')}")
        # A worker that failed ends by itself, with the master's quit or
        # without it. One still connecting when the master quit is Locust's
        # own affair (it tries for a minute) and is stopped by the test.
        for index in range(len(stores)):
            name = f"worker{index + 1}"
            worker = processes.started[name]
            if CAUSE_LINE.search(processes.log(name)) is None:
                continue
            try:
                worker.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.fail(f"{name} failed the run but did not end:\n{processes.log(name)}")
            self.assertEqual(worker.returncode, ROWPIPE_EXIT_CODE, processes.log(name))
        return master.returncode, processes.log("master"), [processes.log(f"worker{i + 1}") for i in range(len(stores))]

    def run_single(self, script: tuple[str, str], store: Optional[str] = None) -> tuple[int, str]:
        processes = LocustProcesses(self)
        process = processes.start(
            "locust", ["--headless", "-u", "10", "-r", "10", "-t", f"{FAILING_RUN_TIME}s", "--only-summary",
                       "--stop-timeout", "2"], environment(*script, store))
        try:
            process.wait(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            self.fail(f"Locust did not end within {ENDS_WITHIN} s:\n{processes.log('locust')}")
        return process.returncode, processes.log("locust")

    def assert_failed_once(self, status: int, log: str, *cause: str, others: Sequence[str] = ()) -> None:
        lines = CAUSE_LINE.findall(log)
        self.assertEqual(status, ROWPIPE_EXIT_CODE, log)
        self.assertEqual(len(lines), 1, log)
        for part in cause:
            self.assertIn(part, lines[0])
        for text in (log, *others):
            self.assertNotIn("Traceback", text)

    def test_a_worker_without_the_store_refuses_to_start(self) -> None:
        redis = RedisServer(self)
        script = self.script(unique_parameter("Id", DataFile="data.csv", GenerateNewVal="Once"))
        status, log, workers = self.run_distributed(script, [redis.url("nostore"), None])
        self.assert_failed_once(status, log, "a worker without ROWPIPE_CURSOR_STORE refuses to start",
                                "would get the same rows", others=workers)
        # The worker without the store said so itself, and ended (above).
        self.assertIsNotNone(CAUSE_LINE.search(workers[1]), workers[1])
        self.assertIn("refuses to start", workers[1])

    def test_a_store_where_nothing_listens_fails_every_worker_once(self) -> None:
        dead = f"redis://127.0.0.1:{free_port()}/0?namespace=dead&timeout_ms=200"
        script = self.script(unique_parameter("Id", DataFile="data.csv", GenerateNewVal="Once"))
        status, log, workers = self.run_distributed(script, [dead, dead])
        self.assert_failed_once(status, log, "rowpipe: the library did not open", "IS_PIPE_OPEN_FAILED", "connect",
                                others=workers)

    def test_out_of_rows_on_a_worker_ends_the_run(self) -> None:
        redis = RedisServer(self)
        # 10 users, one row each, 4 rows between both workers.
        script = self.script(unique_parameter("Id", DataFile="data.csv", GenerateNewVal="Once"), rows=4)
        status, log, workers = self.run_distributed(script, [redis.url("short"), redis.url("short")])
        self.assert_failed_once(status, log, "rows could not be taken", "IS_PIPE_OUT_OF_ROWS", others=workers)

    def test_single_process_failures(self) -> None:
        one_id = unique_parameter("Id", DataFile="data.csv", GenerateNewVal="Once")
        dead = f"redis://127.0.0.1:{free_port()}/0?namespace=dead&timeout_ms=200"
        cases = {
            "out of rows": (one_id, 4, None, ["rows could not be taken", "IS_PIPE_OUT_OF_ROWS"]),
            "a parameter left out": (one_id + unique_parameter("Typo", Type="Uniqe", DataFile="data.csv"), 100, None,
                                     ["the script service warned", "IS_PIPE_SERVICE_WARNING_2"]),
            "a store where nothing listens": (one_id, 100, dead,
                                              ["the library did not open", "IS_PIPE_OPEN_FAILED", "connect"]),
        }
        for name, (parameters, rows, store, cause) in cases.items():
            with self.subTest(name):
                status, log = self.run_single(self.script(parameters, rows), store)
                self.assert_failed_once(status, log, *cause)


class ExampleTest(LocustTestCase):
    """The example, as run.py runs it."""

    def run_example(self, store: bool) -> example.RunResult:
        started = time.monotonic()
        result = example.run(workers=WORKERS, users=USERS, run_time=RUN_TIME, store=store, quiet=True)
        print(f"run {'with' if store else 'without'} the store: {time.monotonic() - started:.1f} s", flush=True)
        return result

    def test_workers_never_share_a_row_through_the_store(self) -> None:
        result = self.run_example(store=True)
        self.assertEqual(result.problems, [])
        # One shared cursor per data file: the users' rows are the first ones
        # of each file, with no gap between processes.
        self.assertEqual(result.rows_used("account_row"), set(range(1, USERS + 1)))
        self.assertEqual(result.rows_used("card_row"), set(range(1, USERS * CARDS_PER_USER + 1)))

    def test_without_the_store_the_run_fails_before_a_row_is_shared(self) -> None:
        with self.assertRaises(example.RunFailed) as failed:
            self.run_example(store=False)
        self.assertIn("refuses to start", str(failed.exception))


if __name__ == "__main__":
    program = unittest.main(exit=False, verbosity=2)
    outcome = program.result
    if not outcome.wasSuccessful():
        sys.exit(1)
    # A skip of the whole class runs no test and is counted once.
    sys.exit(77 if outcome.skipped and outcome.testsRun <= len(outcome.skipped) else 0)
