"""Rows as values: Rows.records and Rows.data_file through the script
service's record reader, and the reader's agreement with the row count and
with Python's csv module wherever csv and the documented rules agree."""

from __future__ import annotations

import csv
import io
import os
import random
import unittest
from pathlib import Path
from typing import List

import rowpipe
from rowpipe import _native

from support import EXAMPLE, EXAMPLE_CONFIG, EXAMPLE_SCRIPT, SOURCE_DIR, ScriptDir, unique_parameter

BOM = b"\xef\xbb\xbf"


def csv_rows(data: bytes, delimiter: str) -> List[List[str]]:
    """Python's csv reading of the bytes, each byte a character (latin-1),
    the byte-order mark skipped as utf-8-sig does; the rows [] of empty
    lines, which the documented rules do not count, left out."""
    if data.startswith(BOM):
        data = data[len(BOM) :]
    reader = csv.reader(io.StringIO(data.decode("latin-1"), newline=""), delimiter=delimiter)
    return [row for row in reader if row != []]


def reader_rows(native: _native.Native, path: Path, delimiter: str) -> _native.RecordsRead:
    """Every row of the file (no header) as the record reader gives it."""
    with native.lock:
        return native.read_records(os.fsencode(path), ord(delimiter), False, 1, 2**31 - 1)


class RecordsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.lib = rowpipe.Library()

    def test_example_rows_as_values(self) -> None:
        with self.lib as lib:
            lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            rows = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        accounts = EXAMPLE / "data" / "accounts.csv"
        with open(accounts, newline="", encoding="utf-8-sig") as file:
            expected = list(csv.DictReader(file))[10:20]
        self.assertEqual(rows["Account"], range(11, 21))
        self.assertEqual(rows.records("Account"), expected)
        self.assertEqual(len(rows.records("Card")), 20)
        self.assertEqual(rows.records("TransferId"), "aaa")
        self.assertEqual(Path(rows.data_file("Account")), accounts.resolve())
        self.assertIsNone(rows.data_file("TransferId"))
        # Read once: the same list again, even with the library closed.
        self.assertIs(rows.records("Account"), rows.records("Account"))

    def test_names_that_are_no_unique_parameter_of_the_take(self) -> None:
        with self.lib as lib:
            rows = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
        for name in ("Branch", "account", "Nobody"):
            for call in (rows.records, rows.data_file):
                with self.subTest(name=name, call=call.__name__):
                    with self.assertRaises(rowpipe.UnknownParameterError) as caught:
                        call(name)
                    self.assertIsInstance(caught.exception, KeyError)
                    self.assertEqual(
                        str(caught.exception),
                        f"{name!r} is not a unique parameter of this take (its unique parameters: Account, Card, TransferId)",
                    )

    def test_header_delimiter_and_row_shapes(self) -> None:
        files = ScriptDir(self)
        (files.path / "semi.csv").write_bytes(BOM + b'id;name;note\r\n1;"a;b";x\r\n2;short\r\n3;c;y;extra;more\r\n')
        (files.path / "tabs.csv").write_bytes(b'1\t"say ""hi"""\n2\t"two\nlines"\n')
        script, config = files.write(
            unique_parameter("Semi", DataFile="semi.csv", Delimiter=";", RowsPerVuser=3)
            + unique_parameter("Tabs", DataFile="tabs.csv", Delimiter="tab", Header="no", RowsPerVuser=2)
        )
        with self.lib as lib:
            rows = lib.take("g", script, config)
        self.assertEqual(
            rows.records("Semi"),
            [
                {"id": "1", "name": "a;b", "note": "x"},
                {"id": "2", "name": "short", "note": None},
                {"id": "3", "name": "c", "note": "y", None: ["extra", "more"]},
            ],
        )
        self.assertEqual(rows.records("Tabs"), [("1", 'say "hi"'), ("2", "two\nlines")])

    def test_limit_to_rows_is_the_default(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", DataFile="a.csv"), data={"a.csv": 15})
        self.assertTrue(self.lib.limit_to_rows)
        with self.lib as lib:
            lib.take("g", script, config)
            last = lib.take("g", script, config)
            self.assertEqual(last["Account"], range(11, 16))
            self.assertEqual([r["id"] for r in last.records("Account")], [f"row{n}" for n in range(11, 16)])
            with self.assertRaises(rowpipe.OutOfRowsError):
                lib.take("g", script, config)
        # Without the limit, rows that do not exist are handed out; their
        # values are refused, naming the file's rows.
        with rowpipe.Library(limit_to_rows=False) as lib:
            lib.take("g", script, config)
            past = lib.take("g", script, config)
        self.assertEqual(past["Account"], range(11, 21))
        with self.assertRaises(rowpipe.DataFileError) as caught:
            past.records("Account")
        error = caught.exception
        self.assertIsInstance(error, rowpipe.RowpipeError)
        self.assertEqual((error.parameter, Path(error.path)), ("Account", (files.path / "a.csv").resolve()))
        self.assertIn("rows 11-20 were handed out, but the file has 15 rows", str(error))

    def test_rows_that_cannot_be_read(self) -> None:
        files = ScriptDir(self)
        script, config = files.write(unique_parameter("Account", DataFile="a.csv", RowsPerVuser=2), data={"a.csv": 10})
        data = files.path / "a.csv"
        with self.lib as lib:
            first, second = lib.take("g", script, config), lib.take("g", script, config)
            data.write_bytes(b"id\nrow1\nrow2\nrow\x003\nrow4\n")
            self.assertEqual(first.records("Account"), [{"id": "row1"}, {"id": "row2"}])
            with self.assertRaises(rowpipe.DataFileError) as caught:
                second.records("Account")
            self.assertEqual(caught.exception.reason, "row 3 holds a NUL byte")
            data.unlink()
            third = lib.take("g", script, config)
            with self.assertRaises(rowpipe.DataFileError) as caught:
                third.records("Account")
            self.assertEqual(caught.exception.reason, "missing")
            self.assertIn(str(data.resolve()), str(caught.exception))


class AgreementTest(unittest.TestCase):
    """Records read from row 1 to the end number what the counter counts,
    and are the fields Python's csv module reads, on the tests' data files
    and on random ones."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.native = _native.load(rowpipe.Library().path)

    def assert_agrees(self, path: Path, delimiter: str) -> None:
        data = path.read_bytes()
        read = reader_rows(self.native, path, delimiter)
        self.assertEqual(len(read.rows), read.file_rows, "rows read from row 1 to the end against the count")
        got = [[field.decode("latin-1") for field in row] for row in read.rows]
        self.assertEqual(got, csv_rows(data, delimiter))

    def test_data_files_of_the_tree(self) -> None:
        fixtures = sorted(
            path for path in SOURCE_DIR.glob("**/*.csv") if not any(part.startswith("build") for part in path.relative_to(SOURCE_DIR).parts)
        )
        self.assertGreater(len(fixtures), 0)
        for path in fixtures:
            with self.subTest(path=str(path.relative_to(SOURCE_DIR))):
                self.assert_agrees(path, ",")

    def test_random_files(self) -> None:
        rng = random.Random(20261218)
        pieces = ['"', '""', ",", ";", "\n", "\r\n", "\r", "a", "bc", " ", "x" * 70, '"q\r\nq"', "\xe9"]
        directory = ScriptDir(self)
        for round_ in range(300):
            text = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 400)))
            data = (BOM if rng.random() < 0.2 else b"") + text.encode("latin-1")
            delimiter = rng.choice([",", ";", "\t"])
            path = directory.path / f"r{round_}.csv"
            path.write_bytes(data)
            with self.subTest(round=round_, data=data, delimiter=delimiter):
                self.assert_agrees(path, delimiter)


if __name__ == "__main__":
    unittest.main()
