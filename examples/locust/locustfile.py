"""Locust users that never share a row: each one takes its rows from rowpipe
when it starts, signs in with its own account and transfers money with its
own cards, one card per iteration.

    locust -f locustfile.py --headless -u 30 -r 10 -t 10s -H http://127.0.0.1:PORT

With ROWPIPE_CURSOR_STORE naming a Redis server, every worker of a
distributed run (each --worker) takes its rows from the same shared cursors,
so no two users anywhere get the same row; a worker without it refuses to
start. Any failure of rowpipe ends the run with exit status 3 and its cause
in one line. See README.md.
"""

from __future__ import annotations

import itertools
import json
import os
from pathlib import Path

from locust import HttpUser, task

from rowpipe.locust import RowpipeUser

HERE = Path(__file__).resolve().parent

user_numbers = itertools.count(1)


class BankUser(RowpipeUser, HttpUser):
    rowpipe_script = str(HERE / "script.ini")
    rowpipe_config = str(HERE / "config.ini")
    # Users under one scope never share a row; a run of its own may use another.
    rowpipe_scope = os.environ.get("ROWPIPE_SCOPE", "locust")

    def wait_time(self) -> float:
        # A user whose iterations are done idles until the run ends: a user
        # that stopped would be replaced by a new one with rows of its own.
        return 0.2 if self.cards else 3600.0

    def on_start(self) -> None:
        # The rows were taken before on_start, as values of the data files.
        self.account = self.rows["Account"][0]
        self.cards = list(self.rows["Card"])
        self.name = f"{os.getpid()}-{next(user_numbers)}"
        # Sent along so that the test bank can check that every request used
        # the rows this user was given; a real scenario would not.
        claimed = {name: [block.start, block.stop - 1] for name, block in self.row_ranges.items()
                   if isinstance(block, range)}
        self.client.headers.update({"X-Test-User": self.name, "X-Test-Rows": json.dumps(claimed)})
        answer = self.client.post("/login", json={"account": self.account["account_id"],
                                                  "password": self.account["password"]})
        answer.raise_for_status()
        self.client.headers["Authorization"] = "Bearer " + answer.json()["token"]

    @task
    def transfer(self) -> None:
        if not self.cards:
            return  # every iteration of this user is done
        card = self.cards.pop(0)
        self.client.post("/transfer", json={"card": card["card_number"], "amount": 25})
