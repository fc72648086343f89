"""Locust users that never share a row: each one takes its rows from rowpipe
when it starts, signs in with its own account and transfers money with its
own cards, one card per iteration.

    locust -f locustfile.py --headless -u 30 -r 10 -t 10s -H http://127.0.0.1:PORT

With ROWPIPE_CURSOR_STORE naming a Redis server, every process of a
distributed run (--master, and each --worker) takes its rows from the same
shared cursors, so no two users anywhere get the same row. See README.md.
"""

from __future__ import annotations

import csv
import itertools
import json
import logging
import os
from pathlib import Path
from typing import Dict, List, Optional

import locust
import locust.runners
from locust import HttpUser, events, task
from locust.exception import StopUser

import rowpipe

# Debian's python3-locust is built without its version: locust.__version__ is
# "", and a master takes a worker that reports an empty version for one from
# before 2.0 and refuses it ("An old (pre 2.0) worker tried to connect").
# Master and workers all load this file, so all of them report this stand-in.
if not locust.runners.__version__:
    locust.__version__ = locust.runners.__version__ = "0+debian-unversioned"

HERE = Path(__file__).resolve().parent
SCRIPT = str(HERE / "script.ini")
CONFIG = str(HERE / "config.ini")
# Users under one scope never share a row; a run of its own may use another.
SCOPE = os.environ.get("ROWPIPE_SCOPE", "locust")

log = logging.getLogger("rowpipe-example")


def read_rows(name: str) -> List[Dict[str, str]]:
    """The rows of a data file; rowpipe's row n is element n - 1."""
    with (HERE / "data" / name).open(newline="") as file:
        return list(csv.DictReader(file))


ACCOUNTS = read_rows("accounts.csv")
CARDS = read_rows("cards.csv")

# One library per process, opened once; it keeps one state per process.
library: Optional[rowpipe.Library] = None
user_numbers = itertools.count(1)


@events.init.add_listener
def open_rowpipe(environment: locust.env.Environment, **_: object) -> None:
    global library
    if isinstance(environment.runner, locust.runners.MasterRunner):
        return  # the master runs no users
    library = rowpipe.Library()
    library.open()


@events.quitting.add_listener
def close_rowpipe(**_: object) -> None:
    if library is not None and library.is_open:
        library.close()


class BankUser(HttpUser):
    def wait_time(self) -> float:
        # A user whose iterations are done idles until the run ends: a user
        # that stopped would be replaced by a new one with rows of its own.
        return 0.2 if self.cards else 3600.0

    def on_start(self) -> None:
        if library is None or not library.is_open:
            log.error("rowpipe is not open in this process")
            raise StopUser()
        rows = library.take(SCOPE, SCRIPT, CONFIG)
        self.account = ACCOUNTS[rows["Account"][0] - 1]
        self.cards = [CARDS[row - 1] for row in rows["Card"]]
        self.name = f"{os.getpid()}-{next(user_numbers)}"
        # Sent along so that the test server can check that every request
        # used the rows this user was given.
        claimed = {name: [block.start, block.stop - 1] for name, block in rows.items() if isinstance(block, range)}
        self.client.headers.update({"X-Test-User": self.name, "X-Test-Rows": json.dumps(claimed)})
        answer = self.client.post("/login", json={"account": self.account["account_id"], "password": self.account["password"]})
        answer.raise_for_status()
        self.client.headers["Authorization"] = "Bearer " + answer.json()["token"]

    @task
    def transfer(self) -> None:
        if not self.cards:
            return  # every iteration of this user is done
        card = self.cards.pop(0)
        self.client.post("/transfer", json={"card": card["card_number"], "amount": 25})
