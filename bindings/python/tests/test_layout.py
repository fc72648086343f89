"""The binding's ctypes declarations against the C headers they stand for:
a program built from the headers prints the records' sizes and offsets, the
constants and the result codes."""

from __future__ import annotations

import ctypes
import json
import os
import subprocess
import unittest

from rowpipe import _native, errors


class LayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        output = subprocess.run([os.environ["ROWPIPE_LAYOUT_PROGRAM"]], check=True, capture_output=True, text=True, timeout=60)
        cls.c_side = json.loads(output.stdout)

    def test_service_records(self) -> None:
        records = {
            "tsvc_setting": _native.TsvcSetting,
            "tsvc_file_description": _native.TsvcFileDescription,
            "tsvc_param_description": _native.TsvcParamDescription,
            "tsvc_data_format": _native.TsvcDataFormat,
            "tsvc_script_description": _native.TsvcScriptDescription,
            "tsvc_field": _native.TsvcField,
            "tsvc_record": _native.TsvcRecord,
            "tsvc_records": _native.TsvcRecords,
        }
        self.assertEqual(set(self.c_side["records"]), set(records))
        for name, record in records.items():
            with self.subTest(name):
                c_record = self.c_side["records"][name]
                self.assertEqual(ctypes.sizeof(record), c_record["size"])
                ctypes_offsets = {field: getattr(record, field).offset for field, _ in record._fields_}
                self.assertEqual(ctypes_offsets, c_record["fields"])

    def test_constants_and_codes(self) -> None:
        constants = self.c_side["constants"]
        self.assertEqual(_native.ERROR_TEXT_SIZE, constants["IS_PIPE_ERROR_TEXT_SIZE"])
        self.assertEqual(_native.PARAM_NAME_SIZE, constants["IS_PIPE_PARAM_NAME_SIZE"])
        self.assertEqual(_native.FLAG_LIMIT_TO_ROWS, constants["IS_PIPE_FLAG_LIMIT_TO_ROWS"])
        # The room of 10,000 parameters of the longest name a script delivers
        # is what the header's macro reserves.
        longest = b"n" * (_native.PARAM_NAME_SIZE - 1)
        self.assertEqual(_native.output_size([longest]), constants["IS_PIPE_FRAGMENT_MAX"] + 1)
        self.assertEqual(_native.output_size([longest] * 10_000), constants["IS_PIPE_OUTPUT_SIZE(10000)"])
        codes = {name: code for code, name in errors.CODE_NAMES.items()}
        self.assertEqual(codes, self.c_side["codes"])
        self.assertEqual(_native.TSVC_ERR_DATA_FILE, self.c_side["scriptsvc_codes"]["TSVC_ERR_DATA_FILE"])
        kinds = self.c_side["param_types"]
        self.assertEqual(
            (_native.PARAM_TYPE_UNIQUE, _native.PARAM_SOURCE_FILE, _native.PARAM_SOURCE_AUTO),
            (kinds["PARAM_TYPE_UNIQUE"], kinds["PARAM_SOURCE_FILE"], kinds["PARAM_SOURCE_AUTO"]),
        )


if __name__ == "__main__":
    unittest.main()
