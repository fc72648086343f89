"""The binding with the shared cursor store (ROWPIPE_CURSOR_STORE) on a real
redis-server of the test's own: the failures that only a store gives, as
the binding raises them, and rows shared by several processes."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
import unittest
import uuid
from unittest import mock

import rowpipe

from support import EXAMPLE_CONFIG, EXAMPLE_SCRIPT, RedisServer, ScriptDir, free_port, unique_parameter

STORE_VARIABLE = "ROWPIPE_CURSOR_STORE"


def namespace() -> str:
    return "py" + uuid.uuid4().hex[:12]


class StoreTest(unittest.TestCase):
    def use_store(self, url: str) -> None:
        patcher = mock.patch.dict(os.environ, {STORE_VARIABLE: url})
        patcher.start()
        self.addCleanup(patcher.stop)

    def assert_open_failed(self, lib: rowpipe.Library, reason: str) -> rowpipe.OpenFailedError:
        with self.assertRaises(rowpipe.OpenFailedError) as caught:
            with lib:
                self.fail("opened")
        error = caught.exception
        self.assertEqual(error.code, 4002)
        self.assertEqual(error.text, lib.error_text(4002))
        # The library's text says what failed in the store.
        self.assertIn(reason, error.text)
        self.assertFalse(lib.is_open)
        return error

    def test_a_store_that_cannot_be_used_fails_open(self) -> None:
        volatile = RedisServer(self, persistent=False)
        cases = [
            ("nothing listening", f"redis://127.0.0.1:{free_port()}/0?namespace={namespace()}&timeout_ms=300", "cannot connect"),
            ("no namespace", f"redis://127.0.0.1:{volatile.port}/0", "namespace is required"),
            ("no persistence", volatile.url(namespace()), "appendonly no"),
        ]
        lib = rowpipe.Library()
        for label, url, reason in cases:
            with self.subTest(label), mock.patch.dict(os.environ, {STORE_VARIABLE: url}):
                self.assert_open_failed(lib, reason)
        # A request after the failed opening says why the library is not
        # open, not that the script service failed.
        with mock.patch.dict(os.environ, {STORE_VARIABLE: cases[0][1]}):
            with self.assertRaises(rowpipe.OpenFailedError):
                lib.open()
        with self.assertRaises(rowpipe.ServiceError) as caught:
            lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        self.assertTrue(caught.exception.text.startswith("the library is not open: its opening failed: cursor store: cannot connect"),
                        caught.exception.text)
        # Opened afterwards without the variable, it keeps its own cursors.
        self.assertNotIn(STORE_VARIABLE, os.environ)
        with lib:
            self.assertEqual(lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"], range(1, 11))

    def test_a_stopped_store_fails_the_request_and_recovers(self) -> None:
        server = RedisServer(self)
        self.use_store(server.url(namespace(), timeout_ms=200))
        with rowpipe.Library() as lib:
            self.assertEqual(lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"], range(1, 11))
            server.signal(signal.SIGSTOP)
            try:
                started = time.monotonic()
                with self.assertRaises(rowpipe.NoMemoryError) as caught:
                    lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
                waited = time.monotonic() - started
            finally:
                server.signal(signal.SIGCONT)
            self.assertEqual(caught.exception.code, 4003)
            self.assertEqual(caught.exception.text, lib.error_text(4003))
            self.assertIn("no answer within 200 ms", caught.exception.text)
            # Bounded by the store's timeout, not by the server's return.
            self.assertLess(waited, 10)
            after = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"]
        # A block the failed request may have used is a gap, never a repeat.
        self.assertGreaterEqual(after.start, 11)

    def test_a_refused_parameter_takes_no_row_of_the_others(self) -> None:
        # Shared cursors are named by the data file's name: two folders'
        # accounts.csv of different lengths meet, and the second is refused
        # as a whole: Card keeps its rows for the others.
        server = RedisServer(self)
        self.use_store(server.url(namespace()))
        files = ScriptDir(self)
        (files.path / "a").mkdir()
        (files.path / "b").mkdir()
        first = files.write(unique_parameter("Account", DataFile="a/accounts.csv", RowsPerVuser=2),
                            data={"a/accounts.csv": 100}, name="first")
        second = files.write(
            unique_parameter("Account", DataFile="b/accounts.csv", RowsPerVuser=2)
            + unique_parameter("Card", DataFile="cards.csv", RowsPerVuser=3),
            data={"b/accounts.csv": 50, "cards.csv": 30}, name="second",
        )
        with rowpipe.Library() as lib:
            self.assertEqual(lib.take("g", *first)["Account"], range(1, 3))
            with self.assertRaises(rowpipe.BadArgumentError) as caught:
                lib.take("g", *second)
        self.assertEqual(caught.exception.code, 4004)
        self.assertEqual(dict(caught.exception.rows), {})
        self.assertIn("no parameter of the request took a row", caught.exception.text)

    def test_processes_share_the_rows(self) -> None:
        server = RedisServer(self)
        self.use_store(server.url(namespace()))
        # 4 processes of 20 vusers of 10 rows: the file's 800 rows exactly,
        # each process reading the values of its own.
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", DataFile="accounts.csv"), data={"accounts.csv": 800})
        controller = (
            "import json, sys, rowpipe\n"
            "with rowpipe.Library() as lib:\n"
            "    taken = [lib.take('g', sys.argv[1], sys.argv[2]) for _ in range(20)]\n"
            "    rows = [t['Account'] for t in taken]\n"
            "    values = [record['id'] for t in taken for record in t.records('Account')]\n"
            "print(json.dumps({'rows': [[r.start, r.stop] for r in rows], 'values': values}))\n"
        )
        processes = [
            subprocess.Popen([sys.executable, "-c", controller, script, config], stdout=subprocess.PIPE, text=True)
            for _ in range(4)
        ]
        blocks = []
        values = []
        for process in processes:
            output, _ = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0)
            found = json.loads(output)
            blocks += [range(start, stop) for start, stop in found["rows"]]
            values += found["values"]
        rows = sorted(row for block in blocks for row in block)
        self.assertEqual(rows, list(range(1, 4 * 20 * 10 + 1)))
        self.assertEqual(sorted(values), sorted(f"row{n}" for n in range(1, 801)))


if __name__ == "__main__":
    unittest.main()
