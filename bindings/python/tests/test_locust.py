"""Locust itself, distributed, against the example's test bank: a master with
3 workers and 30 users for 10 seconds, with and without the shared cursor
store in a Redis server of the test's own.

Run as a program (CTest does): exit status 77 when locust or redis-server is
not installed, which CTest reports as skipped.
"""

from __future__ import annotations

import shutil
import sys
import time
import unittest

from support import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "examples" / "locust"))
import run as example  # noqa: E402

USERS = 30
WORKERS = 3
RUN_TIME = 10
CARDS_PER_USER = 5  # the example's five iterations, one card each


class DistributedLocustTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        missing = [program for program in ("locust", "redis-server") if shutil.which(program) is None]
        if missing:
            raise unittest.SkipTest(
                f"{' and '.join(missing)} not installed (Debian: python3-locust, redis-server); the Locust test does not run"
            )

    def run_example(self, store: bool) -> example.RunResult:
        started = time.monotonic()
        result = example.run(workers=WORKERS, users=USERS, run_time=RUN_TIME, store=store)
        print(f"run {'with' if store else 'without'} the store: {time.monotonic() - started:.1f} s", flush=True)
        return result

    def test_workers_never_share_a_row_through_the_store(self) -> None:
        result = self.run_example(store=True)
        self.assertEqual(result.problems, [])
        # One shared cursor per data file: the users' rows are the first ones
        # of each file, with no gap between processes.
        self.assertEqual(result.rows_used("account_row"), set(range(1, USERS + 1)))
        self.assertEqual(result.rows_used("card_row"), set(range(1, USERS * CARDS_PER_USER + 1)))

    def test_without_the_store_every_worker_hands_out_the_same_rows(self) -> None:
        result = self.run_example(store=False)
        shared = [problem for problem in result.problems if " used by " in problem]
        # Each worker's cursors start at row 1 of their own.
        self.assertIn(f"Account row 1 used by {WORKERS} users", "\n".join(shared))
        self.assertEqual(result.rows_used("account_row"), set(range(1, USERS // WORKERS + 1)))


if __name__ == "__main__":
    program = unittest.main(exit=False, verbosity=2)
    outcome = program.result
    if not outcome.wasSuccessful():
        sys.exit(1)
    # A skip of the whole class runs no test and is counted once.
    sys.exit(77 if outcome.skipped and outcome.testsRun <= len(outcome.skipped) else 0)
