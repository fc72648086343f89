"""The package of an installed tree, found through PYTHONPATH alone (set to
<prefix>/lib/python by CTest), loads the library installed beside it and
serves the money-transfer example."""

from __future__ import annotations

import os
import unittest
from pathlib import Path

import rowpipe

from support import EXAMPLE_CONFIG, EXAMPLE_SCRIPT


class InstalledTreeTest(unittest.TestCase):
    def test_package_and_library_come_from_the_prefix(self) -> None:
        prefix = Path(os.environ["ROWPIPE_EXPECTED_PREFIX"]).resolve()
        self.assertEqual(Path(rowpipe.__file__).resolve().parent, prefix / "lib" / "python" / "rowpipe")
        lib = rowpipe.Library()
        self.assertEqual(Path(lib.path).resolve().parent, prefix / "lib")
        with lib:
            rows = lib.take("g", EXAMPLE_SCRIPT, EXAMPLE_CONFIG)
            # The installed catalog is found too: a text, not the built-in one.
            self.assertNotIn("4006", lib.error_text(4006))
        self.assertEqual(rows["Account"], range(1, 11))


if __name__ == "__main__":
    unittest.main()
