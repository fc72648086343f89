"""Artillery for real: two `artillery run` processes, each with its worker
threads, run examples/artillery's scenario and processor against two
`rowpipe serve` instances and the test's bank, which records every value
used. With the instances on one Redis store, no row is used by two virtual
users, each user used the rows of its blocks, and the data is handed out
to its end and no further; without the store, the two instances hand out
the same rows, and the same check finds it.

Exit status 77 (skipped) only where Artillery is not installed and the npm
registry does not answer. Run as a program (CTest does)."""

from __future__ import annotations

import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import target
from fixtures import EXAMPLES, RedisServer, Serve, data_rows

EXAMPLE = EXAMPLES / "artillery"
BANK = EXAMPLES / "bank"  # the script and data the load-tool examples share
ARTILLERY_DIR = Path(os.environ.get("ROWPIPE_ARTILLERY_DIR", ""))
ARTILLERY = ARTILLERY_DIR / "node_modules" / ".bin" / "artillery"

# Per process: ARRIVAL_RATE users a second for SECONDS. Two processes start
# more users than the data serves (1,000 accounts, 2,400 cards, 3 cards a
# user: 800 users), so that the end of the data is reached.
ARRIVAL_RATE = 150
SECONDS = 3
RUN_TIMEOUT = 120  # seconds for one artillery process, start to end
SCRIPT = "transfer"


def capacity() -> int:
    accounts = len(data_rows(BANK / "data" / "accounts.csv"))
    cards = len(data_rows(BANK / "data" / "cards.csv"))
    return min(accounts, cards // 3)


def run_bounded(command: List[str], seconds: float) -> subprocess.CompletedProcess:
    """command run to its end, in a process group of its own: past seconds
    the whole group (cmake, make, npm) is killed by the pid of its leader,
    so no install goes on after the test."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise RuntimeError(f"{' '.join(command)} ran past {seconds} s")
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def ensure_artillery() -> Optional[str]:
    """None when Artillery is installed as the lock file pins it (through
    the build's target, which does nothing when it is up to date), or why
    the test cannot run."""
    build_dir, cmake = os.environ.get("ROWPIPE_BUILD_DIR"), os.environ.get("ROWPIPE_CMAKE")
    if not build_dir or not cmake:
        raise RuntimeError("ROWPIPE_BUILD_DIR and ROWPIPE_CMAKE are not set: run the test through ctest")
    install = run_bounded([cmake, "--build", build_dir, "--target", "artillery_install"], 400)
    if install.returncode == 0 and ARTILLERY.exists():
        return None
    npm = shutil.which("npm")
    if npm is None:
        return "Artillery is not installed, and neither is npm (Debian: nodejs npm; ./build.sh test installs them)"
    try:
        reachable = subprocess.run([npm, "ping"], stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=60).returncode == 0
    except subprocess.TimeoutExpired:
        reachable = False
    if not reachable:
        return "Artillery is not installed and the npm registry does not answer (npm ping failed)"
    raise RuntimeError(f"installing Artillery failed although npm answers:\n{install.stdout[-3000:]}{install.stderr[-3000:]}")


class ArtilleryRun:
    """One `artillery run` of the example's scenario, against one service,
    bounded in time and stopped by pid."""

    def __init__(self, test: unittest.TestCase, folder: Path, name: str, serve_url: str, bank_url: str,
                 scope: str) -> None:
        self.report = folder / f"{name}.json"
        self.log = folder / f"{name}.log"
        overrides = {"config": {"phases": [{"duration": SECONDS, "arrivalRate": ARRIVAL_RATE}],
                                "http": {"timeout": 10}}}
        env = dict(os.environ, ROWPIPE_SERVE_URL=serve_url, ROWPIPE_SCRIPT=SCRIPT, ROWPIPE_SCOPE=scope,
                   ARTILLERY_DISABLE_TELEMETRY="true", NO_COLOR="1")
        with self.log.open("wb") as log:
            self.process = subprocess.Popen(
                [str(ARTILLERY), "run", "--target", bank_url, "--overrides", json.dumps(overrides),
                 "--output", str(self.report), str(EXAMPLE / "scenario.yml")],
                cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)

    def wait(self, deadline: float) -> int:
        try:
            return self.process.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(f"artillery ran past its time:\n{self.output()[-4000:]}")

    def stop(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def output(self) -> str:
        return self.log.read_text(errors="replace")

    def counters(self) -> Dict[str, int]:
        return json.loads(self.report.read_text())["aggregate"]["counters"]


def problems(entries: List[Dict[str, Any]]) -> List[str]:
    """What the bank's record shows wrong: a row used by two users, a value
    that is no row of the data, a row outside the user's block, a block whose
    rows were not all used, a request that failed."""
    accounts = {r["account_id"]: n for n, r in enumerate(data_rows(BANK / "data" / "accounts.csv"), 1)}
    cards = {r["card_number"]: n for n, r in enumerate(data_rows(BANK / "data" / "cards.csv"), 1)}
    found: List[str] = []
    users: Dict[str, Dict[str, Any]] = collections.defaultdict(lambda: {"account": set(), "card": []})
    for entry in entries:
        if entry["status"] != 200:
            found.append(f"{entry['path']} answered {entry['status']} for user {entry['user']}")
        user = users[entry["user"]]
        user["rows"] = entry["rows"]
        user["account"].add(entry.get("account"))
        if entry["path"] == "/transfer":
            user["card"].append(entry.get("card"))
    used_by: Dict[str, Dict[int, List[str]]] = {"Account": collections.defaultdict(list),
                                                "Card": collections.defaultdict(list)}
    for name, user in users.items():
        blocks = user.get("rows") or {}
        if set(blocks) != {"Account", "Card"}:
            found.append(f"user {name} sent no blocks")
            continue
        for parameter, values, rows in (("Account", user["account"], accounts), ("Card", user["card"], cards)):
            first, last = blocks[parameter]
            if last > len(rows):
                found.append(f"user {name} was given {parameter} rows {first}-{last}, past the data's {len(rows)}")
            numbers = []
            for value in values:
                if value not in rows:
                    found.append(f"user {name} used {parameter} {value!r}, no row of the data")
                    continue
                numbers.append(rows[value])
                used_by[parameter][rows[value]].append(name)
            if sorted(numbers) != list(range(first, last + 1)):
                found.append(f"user {name} used {parameter} rows {sorted(numbers)}, its block is {first}-{last}")
    for parameter, rows_used in used_by.items():
        for row, names in sorted(rows_used.items()):
            if len(set(names)) > 1:
                found.append(f"{parameter} row {row} used by {len(set(names))} users")
    return found


class ArtilleryTest(unittest.TestCase):
    def setUp(self) -> None:
        folder = tempfile.TemporaryDirectory(prefix="rowpipe-artillery-")
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)

    def run_two(self, env: Dict[str, str], scope: str) -> Tuple[List[Dict[str, Any]], List[Tuple[int, Dict[str, int], str]]]:
        """Two services with env, an artillery process against each, one bank;
        returns the bank's entries and each process's exit status, counters
        and output."""
        server, bank = target.serve()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        bank_url = f"http://127.0.0.1:{server.server_address[1]}"
        script = f"{SCRIPT}={BANK / 'script.ini'},{BANK / 'config.ini'}"
        serves = [Serve(self, "--script", script, env=env) for _ in range(2)]
        runs = [ArtilleryRun(self, self.folder, f"{scope}-{n}", f"http://127.0.0.1:{s.port}", bank_url, scope)
                for n, s in enumerate(serves)]
        deadline = time.monotonic() + RUN_TIMEOUT
        results = []
        for run in runs:
            status = run.wait(deadline)
            self.assertTrue(run.report.exists(), f"artillery wrote no report (exit {status}):\n{run.output()[-4000:]}")
            results.append((status, run.counters(), run.output()))
        return list(bank.entries), results

    def test_rows_are_unique_across_processes_through_the_store(self) -> None:
        redis = RedisServer(self)
        started = time.monotonic()
        entries, results = self.run_two({"ROWPIPE_CURSOR_STORE": redis.url("artillery")}, "shared")
        served = capacity()
        created = sum(c.get("vusers.created", 0) for _, c, _ in results)
        self.assertGreater(created, served, "the run must start more users than the data serves")
        self.assertEqual(problems(entries), [])
        users = {e["user"] for e in entries}
        self.assertEqual(len(users), served, "every row of the data handed out, and no more")
        for status, counters, output in results:
            refused = counters.get("errors.rowpipe_out_of_rows", 0)
            others = {k: v for k, v in counters.items() if k.startswith("errors.") and k != "errors.rowpipe_out_of_rows"}
            self.assertEqual(others, {}, output[-4000:])
            self.assertEqual(counters.get("vusers.completed", 0) + refused, counters["vusers.created"], output[-4000:])
            # Users refused for want of rows fail the run, loudly.
            if refused:
                self.assertNotEqual(status, 0, output[-4000:])
                self.assertIn("rowpipe: rows refused by rowpipe serve (HTTP 409) for script transfer: "
                              "IS_PIPE_OUT_OF_ROWS", output)
        self.assertEqual(sum(c.get("vusers.completed", 0) for _, c, _ in results), served)
        print(f"store run: {created} users started, {served} served, {time.monotonic() - started:.1f} s",
              flush=True)

    def test_without_the_store_the_instances_share_rows(self) -> None:
        entries, results = self.run_two({}, "apart")
        found = problems(entries)
        self.assertIn("Account row 1 used by 2 users", found, found[:10])
        self.assertIn("Card row 1 used by 2 users", found, found[:10])
        for status, counters, output in results:
            self.assertEqual(counters.get("errors.rowpipe_out_of_rows", 0), 0, output[-4000:])


if __name__ == "__main__":
    reason = ensure_artillery()
    if reason:
        print(f"SKIP: {reason}", flush=True)
        sys.exit(77)  # CTest's SKIP_RETURN_CODE
    unittest.main(verbosity=2)
