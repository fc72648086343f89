"""The binding against the real librowpipe of this build tree."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import unittest
import warnings
from pathlib import Path
from unittest import mock

import rowpipe
from rowpipe import library as library_module

from support import EXAMPLE_CONFIG, EXAMPLE_SCRIPT, ScriptDir, guarded_buffer, unique_parameter


class LibraryTest(unittest.TestCase):
    def setUp(self) -> None:
        self.lib = rowpipe.Library()
        # Planning settings are process-wide and outlive close.
        self.addCleanup(self._restore)
        # Every request writes into a buffer that ends at a guard page.
        patcher = mock.patch.object(library_module, "_output_buffer", guarded_buffer)
        patcher.start()
        self.addCleanup(patcher.stop)

    def _restore(self) -> None:
        if self.lib.is_open:
            self.lib.close()
        self.lib.gos = None
        self.lib.user_iterations = None


class MoneyTransferTest(LibraryTest):
    def test_vusers_take_consecutive_blocks(self) -> None:
        with self.lib as lib:
            first = lib.take("group1", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            second = lib.take("group1", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            other_scope = lib.take("group2", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        # 10 iterations: one account and two cards each; the transfer prefix
        # is generated; the sequential branch is none of rowpipe's business.
        self.assertEqual(dict(first), {"Account": range(1, 11), "Card": range(1, 21), "TransferId": "aaa"})
        self.assertEqual(first.output, ' "-Account" 1-10 "-Card" 1-20 "-Autoaaa"')
        self.assertEqual(first.code, 4000)
        self.assertEqual(dict(second), {"Account": range(11, 21), "Card": range(21, 41), "TransferId": "aaa"})
        self.assertEqual(other_scope["Account"], range(1, 11))

    def test_planning_settings(self) -> None:
        # (what is set, Account rows, Card rows) of the first vuser.
        cases = [
            ("duration 90 at a pace of 30", lambda lib: lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG, duration=90), 3, 6),
            ("user iterations 4", lambda lib: self._with_user_iterations(lib, 4), 4, 8),
        ]
        for label, request, accounts, cards in cases:
            with self.subTest(label), self.lib as lib:
                rows = request(lib)
                self.assertEqual((rows["Account"], rows["Card"]), (range(1, 1 + accounts), range(1, 1 + cards)))

    def _with_user_iterations(self, lib: rowpipe.Library, count: int) -> rowpipe.Rows:
        lib.user_iterations = count
        self.assertEqual(lib.user_iterations, count)
        try:
            return lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        finally:
            lib.user_iterations = None

    def test_iterations_then_division_among_vusers_until_reset_scheduler(self) -> None:
        with self.lib as lib:
            self.assertTrue(lib.is_unique(EXAMPLE_SCRIPT, EXAMPLE_CONFIG))
            # 200 cards among 8 vusers is the smallest share; 1000 accounts / 8.
            self.assertEqual(lib.iterations(EXAMPLE_SCRIPT, EXAMPLE_CONFIG, 8), (25, "Card", 200))
            divided = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            self.assertEqual((divided["Account"], divided["Card"]), (range(1, 126), range(1, 26)))
            lib.reset_scheduler()
            planned = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            self.assertEqual((planned["Account"], planned["Card"]), (range(126, 136), range(26, 46)))
            # Limited by time with constant pacing: the library answers -1.
            self.assertEqual(lib.iterations(EXAMPLE_SCRIPT, EXAMPLE_CONFIG, 8, duration=60), (-1, None, None))

    def test_reset_rewinds_and_close_forgets(self) -> None:
        with self.lib as lib:
            lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            lib.reset()
            self.assertEqual(lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"], range(1, 11))
            lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        with self.lib as lib:
            self.assertEqual(lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"], range(1, 11))

    def test_gos_divides_when_no_iteration_count_applies(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", DataFile="accounts.csv"), config="", data={"accounts.csv": 100})
        self.lib.gos = 4
        self.assertEqual(self.lib.gos, 4)
        with self.lib as lib:
            self.assertEqual(lib.take("g", script, config)["Account"], range(1, 26))
        self.lib.gos = None
        self.assertIsNone(self.lib.gos)

    def test_script_without_unique_parameters(self) -> None:
        files = ScriptDir(self)
        script, config = files.write("[parameter:Branch]\nType=Sequential\n", run_logic="[RunLogicRunRoot]\n")
        with self.lib as lib:
            self.assertFalse(lib.is_unique(script, config))
            rows = lib.take("g", script, config)
            self.assertEqual((dict(rows), rows.output), ({}, ""))
            self.assertEqual(lib.iterations(script, config, 5), (rowpipe.UNLIMITED, None, None))


class ErrorTest(LibraryTest):
    def assert_error(self, cls: type, code: int, call, *args, **kwargs) -> rowpipe.RowpipeError:
        with self.assertRaises(cls) as caught:
            call(*args, **kwargs)
        error = caught.exception
        self.assertIsInstance(error, rowpipe.RowpipeError)
        self.assertEqual((error.code, cls.code_of_class), (code, code))
        self.assertEqual(error.text, self.lib.error_text(code))
        if self.lib.is_open:
            # The catalog's text, not the built-in one that names the code.
            self.assertNotIn(str(code), error.text)
        self.assertIn(error.text, str(error))
        return error

    def test_each_failure_family(self) -> None:
        files = ScriptDir(self)
        asap = "[Iterations]\nNumOfIterations=10\nIterationPace=IterationASAP\n"
        no_pace_script, no_pace_config = files.write(
            unique_parameter("Account", DataFile="a.csv"), config=asap, data={"a.csv": 50}, name="asap"
        )
        plain_script, plain_config = files.write(unique_parameter("Account", DataFile="a.csv"), name="plain")
        missing = str(files.path / "missing.ini")
        lib = self.lib

        self.assert_error(rowpipe.NotOpenError, 4006, lib.close)
        self.assert_error(rowpipe.ServiceError, 4011, lib.take, "g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        with lib:
            self.assert_error(rowpipe.AlreadyOpenError, 4010, lib.open)
            self.assert_error(rowpipe.TestInfoError, 4009, lib.take, "g", missing, EXAMPLE_CONFIG)
            self.assert_error(rowpipe.BadArgumentError, 4004, lib.iterations, EXAMPLE_SCRIPT, EXAMPLE_CONFIG, 0)
            self.assert_error(rowpipe.NoRunLogicError, 4001, lib.iterations, plain_script, plain_config, 5)
            self.assert_error(rowpipe.NoPacingError, 4013, lib.take, "g", no_pace_script, no_pace_config, 60)
        self.assertFalse(lib.is_open)

    def test_out_of_rows_names_the_parameter_and_keeps_the_later_rows(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(
            unique_parameter("Account", DataFile="accounts.csv") + unique_parameter("Card", DataFile="cards.csv"),
            data={"accounts.csv": 25, "cards.csv": 1000},
        )
        lib = rowpipe.Library()  # the row limit is on by default
        with lib:
            lib.take("g", script, config)
            lib.take("g", script, config)
            clipped = lib.take("g", script, config)
            self.assertEqual(clipped["Account"], range(21, 26))
            error = self.assert_error(rowpipe.OutOfRowsError, 4005, lib.take, "g", script, config)
        self.assertIn('"Account"', error.text)
        # The card block of the refused request is used up and reported.
        self.assertEqual(dict(error.rows), {"Card": range(31, 41)})

    def test_python_side_argument_checks(self) -> None:
        cases = [
            ("NUL in the scope", ValueError, lambda lib: lib.take("g\0h", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)),
            ("duration as text", TypeError, lambda lib: lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG, "90")),
            ("duration past 32 bits", ValueError, lambda lib: lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG, 2**31)),
            ("vusers as bool", TypeError, lambda lib: lib.iterations(EXAMPLE_SCRIPT, EXAMPLE_CONFIG, True)),
            ("script as a number", TypeError, lambda lib: lib.is_unique(3, EXAMPLE_CONFIG)),
        ]
        with self.lib as lib:
            for label, error, call in cases:
                with self.subTest(label), self.assertRaises(error):
                    call(lib)
            # Nothing reached the library: the first vuser still gets row 1.
            self.assertEqual(lib.take("g", Path(EXAMPLE_SCRIPT), os.fsencode(EXAMPLE_CONFIG))["Account"], range(1, 11))


class WarningTest(LibraryTest):
    def test_service_warnings_come_once_beside_the_rows(self) -> None:
        files = ScriptDir(self)
        left_out = files.write(
            unique_parameter("Account", DataFile="a.csv", RowsPerVuser=2) + unique_parameter("Card", Type="Uniqe"),
            data={"a.csv": 10},
            name="left_out",
        )
        unreadable = files.write(unique_parameter("Account", DataFile="absent.csv", RowsPerVuser=2), name="unreadable")
        cases = [
            (left_out, rowpipe.ParametersLeftOutWarning, 4008),
            (unreadable, rowpipe.DataFileWarning, 4007),
        ]
        with self.lib as lib:
            for (script, config), category, code in cases:
                with self.subTest(category.__name__):
                    with warnings.catch_warnings(record=True) as seen:
                        warnings.simplefilter("always")
                        rows = lib.take("g", script, config)
                        again = lib.take("g", script, config)
                    self.assertEqual([type(w.message) for w in seen], [category])
                    warning = seen[0].message
                    self.assertEqual((warning.code, rows.code, again.code), (code, code, 4000))
                    self.assertEqual(warning.text, lib.error_text(code))
                    self.assertEqual(seen[0].filename, __file__)
                    self.assertEqual((rows["Account"], again["Account"]), (range(1, 3), range(3, 5)))

    def test_warnings_as_errors_still_use_up_the_rows(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", DataFile="absent.csv", RowsPerVuser=2))
        with self.lib as lib, warnings.catch_warnings():
            warnings.simplefilter("error", rowpipe.ServiceWarning)
            with self.assertRaises(rowpipe.DataFileWarning):
                lib.take("g", script, config)
            self.assertEqual(lib.take("g", script, config)["Account"], range(3, 5))


class OutputRoomTest(LibraryTest):
    def test_ten_thousand_unique_parameters(self) -> None:
        files = ScriptDir(self)
        count = 10_000
        names = [f"{n:05d}" + "p" * 94 for n in range(count)]  # 99 bytes, the longest delivered
        script, config = files.write("".join(unique_parameter(name, RowCount=2_000_000_000, RowsPerVuser=99_999) for name in names))
        with self.lib as lib:
            rows = lib.take("g", script, config)
            rows = lib.take("g", script, config)
        self.assertEqual(list(rows), names)
        # One shared cursor (same first row, scope and no data file): blocks
        # follow one another over all parameters and both vusers.
        block = 99_999
        for index, name in enumerate(names):
            first = (count + index) * block + 1
            self.assertEqual(rows[name], range(first, first + block))
        self.assertGreater(len(rows.output), 1 << 20)

    def test_room_follows_the_list_the_library_cached(self) -> None:
        # The library reads a script's parameters once per open; a parameter
        # file that shrinks afterwards must not shrink the room.
        files = ScriptDir(self)
        # The parameters share one cursor (no data file): rows for every one
        # of them in both requests, under the row limit.
        many = "".join(unique_parameter(f"P{n}" + "x" * 90, RowCount=10_000, RowsPerVuser=1) for n in range(2000))
        script, config = files.write(many)
        with self.lib as lib:
            lib.take("g", script, config)
            files.write(unique_parameter("P0", RowCount=100, RowsPerVuser=1))
            self.assertEqual(len(lib.take("g", script, config)), 2000)
        with self.lib as lib:
            self.assertEqual(dict(lib.take("g", script, config)), {"P0": range(1, 2)})

    def test_scripts_whose_paths_join_to_one_text_are_two_scripts(self) -> None:
        # "ab.ini" + "c.ini" and "ab.inic" + ".ini" are one text, but two
        # scripts: each is served its own list.
        files = ScriptDir(self)
        many = "".join(unique_parameter(f"P{n}" + "x" * 90, RowCount=10_000, RowsPerVuser=1) for n in range(2000))
        files.write(many, name="many")
        files.write(unique_parameter("Q", RowCount=100, RowsPerVuser=1), name="one")
        (files.path / "ab.ini").write_text("[General]\nParameterFile=many_parameters.ini\n")
        (files.path / "ab.inic").write_text("[General]\nParameterFile=one_parameters.ini\n")
        for config in ("c.ini", ".ini"):
            (files.path / config).write_text((files.path / "many_config.ini").read_text())
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(files.path)
        with self.lib as lib:
            self.assertEqual(len(lib.take("g", "ab.ini", "c.ini")), 2000)
            second = lib.take("g", "ab.inic", ".ini")
        self.assertEqual(list(dict(second)), ["Q"])

    def test_guard_page_catches_one_byte_too_many(self) -> None:
        # The fixture itself: a write past the buffer kills the process.
        code = (
            "import ctypes, support\n"
            "b = support.guarded_buffer(10)\n"
            "ctypes.memmove(b, b'x' * 10, 10)\n"
            "print('inside', flush=True)\n"
            "ctypes.memmove(b, b'x' * 11, 11)\n"
            "print('past')\n"
        )
        result = subprocess.run(
            [sys.executable, "-c", code], cwd=os.path.dirname(__file__), capture_output=True, text=True, timeout=60
        )
        self.assertEqual(result.stdout, "inside\n")
        self.assertLess(result.returncode, 0)


class ContextManagerTest(LibraryTest):
    def test_closes_after_an_exception(self) -> None:
        lib = self.lib
        with self.assertRaises(KeyError) as caught:
            with lib:
                lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
                raise KeyError("inside")
        self.assertEqual(caught.exception.args, ("inside",))
        self.assertFalse(lib.is_open)
        # Closed in the library too: requests are refused, and it opens again
        # with fresh cursors.
        with self.assertRaises(rowpipe.ServiceError):
            lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        with lib:
            self.assertEqual(lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)["Account"], range(1, 11))

    def test_a_failed_close_does_not_hide_the_exception(self) -> None:
        lib = self.lib
        with self.assertRaises(KeyError) as caught:
            with lib:
                lib._native.lib.IS_PIPE_close()  # behind the binding's back
                raise KeyError("inside")
        self.assertIn("IS_PIPE_NOT_OPEN", " ".join(caught.exception.__notes__))
        self.assertFalse(lib.is_open)

    def test_closed_inside_the_block(self) -> None:
        with self.lib as lib:
            lib.close()
        self.assertFalse(lib.is_open)


class LoadingTest(unittest.TestCase):
    def test_library_found_beside_the_package_or_through_the_environment(self) -> None:
        package_lib = Path(rowpipe.__file__).resolve().parents[2]
        self.assertEqual(Path(rowpipe.Library().path).parent.resolve(), package_lib)
        other_name = str(package_lib / "librowpipe.so")
        with mock.patch.dict(os.environ, {"ROWPIPE_LIBRARY": other_name}):
            self.assertEqual(rowpipe.Library().path, other_name)
        with mock.patch.dict(os.environ, {"ROWPIPE_LIBRARY": "/nonexistent/librowpipe.so"}):
            with self.assertRaisesRegex(FileNotFoundError, "ROWPIPE_LIBRARY"):
                rowpipe.Library()

    def test_objects_of_one_file_share_its_state(self) -> None:
        first, second = rowpipe.Library(), rowpipe.Library()
        with first:
            self.assertTrue(second.is_open)
            with self.assertRaises(rowpipe.AlreadyOpenError):
                second.open()


class ThreadTest(LibraryTest):
    def test_threads_take_turns(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", RowCount=10**6, RowsPerVuser=3))
        taken: list[range] = []
        failures: list[BaseException] = []

        def vusers() -> None:
            try:
                for _ in range(300):
                    taken.append(self.lib.take("g", script, config)["Account"])
            except BaseException as error:  # reported by the main thread
                failures.append(error)

        with self.lib:
            threads = [threading.Thread(target=vusers) for _ in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=120)
        self.assertEqual(failures, [])
        rows = sorted(row for block in taken for row in block)
        self.assertEqual(rows, list(range(1, 8 * 300 * 3 + 1)))


if __name__ == "__main__":
    unittest.main()
