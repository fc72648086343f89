"""What the load-tool tests share: the rowpipe serve tests' fixtures (a
`rowpipe serve` and a redis-server of the test's own, stopped by pid), the
examples' folder and their data files read as records."""

from __future__ import annotations

import csv
import os
import sys
from pathlib import Path
from typing import Dict, List

SOURCE_DIR = Path(os.environ.get("ROWPIPE_SOURCE_DIR") or Path(__file__).resolve().parents[2])
EXAMPLES = SOURCE_DIR / "examples"

sys.path.insert(0, str(SOURCE_DIR / "tests" / "serve"))
from serve_support import RedisServer, Serve  # noqa: E402  (the service's own test fixtures)

__all__ = ["RedisServer", "Serve", "data_rows", "SOURCE_DIR", "EXAMPLES"]


def data_rows(path: Path) -> List[Dict[str, str]]:
    """The records of a CSV data file with a header, row 1 first."""
    with path.open(newline="", encoding="utf-8-sig") as file:
        return list(csv.DictReader(file))
