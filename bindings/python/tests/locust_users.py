"""Locust users for the integration's tests: rows from the script that
ROWPIPE_TEST_SCRIPT and ROWPIPE_TEST_CONFIG name, no requests sent. Each
user writes its row ranges, one JSON line, to a file of its process in
ROWPIPE_TEST_RECORDS, so that a test can see which user got which rows."""

from __future__ import annotations

import json
import os
from pathlib import Path

from locust import constant, task

from rowpipe.locust import RowpipeUser


class RowUser(RowpipeUser):
    rowpipe_script = os.environ["ROWPIPE_TEST_SCRIPT"]
    rowpipe_config = os.environ["ROWPIPE_TEST_CONFIG"]
    wait_time = constant(0.2)

    def on_start(self) -> None:
        folder = os.environ.get("ROWPIPE_TEST_RECORDS")
        if not folder:
            return
        ranges = {name: [value.start, value.stop - 1] for name, value in self.row_ranges.items()
                  if isinstance(value, range)}
        with (Path(folder) / f"{os.getpid()}.jsonl").open("a", encoding="utf-8") as record:
            record.write(json.dumps({"ranges": ranges, "rows": self.rows}) + "\n")

    @task
    def idle(self) -> None:
        pass
