"""Runs the example in one command: the test bank on 127.0.0.1, Locust
headless (one process, or a master with workers), optionally a Redis server
of its own for the shared cursor store; then checks the bank's record.

    python3 run.py                          # one Locust process
    python3 run.py --workers 3 --store      # master + 3 workers, rows shared through Redis
    python3 run.py --workers 3              # without the store: the workers refuse to start

Every process it starts runs in a temporary folder of its own, listens on
127.0.0.1 only, and is stopped by its pid when the run ends or fails. Exit
status 0 when the record is sound, 1 when the check found problems, 2 when
the run itself failed.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Set

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import check  # noqa: E402  (beside this file)

#: Where the rowpipe package is taken from when PYTHONPATH does not say.
BUILD_PACKAGE = HERE.parent.parent / "build" / "lib" / "python"


class RunFailed(Exception):
    """The run could not be carried out (not: its check found problems).
    explained: the text says why in full, the processes' logs add nothing."""

    def __init__(self, text: str, explained: bool = False) -> None:
        super().__init__(text)
        self.explained = explained


class RunResult:
    """What a run left: the bank's record and the check's problems."""

    def __init__(self, entries: List[dict], problems: List[str]) -> None:
        self.entries = entries
        self.problems = problems

    def rows_used(self, key: str) -> Set[int]:
        """Every row of one kind ("account_row", "card_row") a request used."""
        return {entry[key] for entry in self.entries if entry.get(key) is not None}


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, seconds: float, what: str, process: Optional[subprocess.Popen] = None) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        if process is not None and process.poll() is not None:
            raise RunFailed(f"{what}: the process ended with status {process.returncode}")
        if time.monotonic() > deadline:
            raise RunFailed(f"{what}: not within {seconds:.0f} s")
        time.sleep(0.05)


def redis_answers(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as connection:
            connection.sendall(b"PING\r\n")
            return connection.recv(16).startswith(b"+PONG")
    except OSError:
        return False


class Processes:
    """The processes of one run, each stopped by its pid at the end."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.started: List[subprocess.Popen] = []
        self.logs: Dict[str, Path] = {}

    def start(self, name: str, command: Sequence[str], env: Dict[str, str]) -> subprocess.Popen:
        log = self.folder / f"{name}.log"
        self.logs[name] = log
        with log.open("wb") as output:
            process = subprocess.Popen(
                list(command), cwd=self.folder, env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT
            )
        self.started.append(process)
        return process

    def stop_all(self, grace: float = 10.0) -> None:
        for process in reversed(self.started):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + grace
        for process in reversed(self.started):
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def rowpipe_cause(self, name: str) -> Optional[str]:
        """The line in which rowpipe.locust said why it failed the run."""
        log = self.logs.get(name)
        if log is None or not log.exists():
            return None
        for line in log.read_text(errors="replace").splitlines():
            _, found, cause = line.partition("/ERROR/rowpipe.locust: ")
            if found:
                return cause
        return None

    def tail(self, name: str, lines: int = 30) -> str:
        log = self.logs.get(name)
        if log is None or not log.exists():
            return ""
        return "\n".join(log.read_text(errors="replace").splitlines()[-lines:])


def child_environment(store_url: Optional[str]) -> Dict[str, str]:
    env = dict(os.environ)
    if not env.get("PYTHONPATH") and BUILD_PACKAGE.is_dir():
        env["PYTHONPATH"] = str(BUILD_PACKAGE)
    env.pop("ROWPIPE_CURSOR_STORE", None)
    if store_url:
        env["ROWPIPE_CURSOR_STORE"] = store_url
    return env


def start_redis(processes: Processes) -> int:
    server = shutil.which("redis-server")
    if server is None:
        raise RunFailed("redis-server is not installed (Debian: apt-get install redis-server)")
    port = free_port()
    data = processes.folder / "redis"
    data.mkdir()
    # The store refuses a server that would lose acknowledged rows on a
    # restart: append-only, written through on every command.
    command = [server, "--bind", "127.0.0.1", "--port", str(port), "--dir", str(data), "--appendonly", "yes",
               "--appendfsync", "always", "--save", "", "--protected-mode", "yes", "--daemonize", "no"]
    process = processes.start("redis", command, dict(os.environ))
    wait_until(lambda: redis_answers(port), 20, "redis-server answering PING", process)
    return port


def rowpipe_program(env: Dict[str, str]) -> str:
    """The rowpipe command installed beside the library the package loads."""
    found = subprocess.run(
        [sys.executable, "-c", "import rowpipe; print(rowpipe.Library().path)"],
        env=env, capture_output=True, text=True, check=False,
    )
    if found.returncode != 0:
        raise RunFailed("the rowpipe package cannot be imported: " + found.stderr.strip())
    program = Path(found.stdout.strip()).parent.parent / "bin" / "rowpipe"
    if not program.exists():
        raise RunFailed(f"the rowpipe command is not beside the library ({program})")
    return str(program)


def prepare_store(env: Dict[str, str], store_url: str) -> None:
    """What an operator does once per server and once per run: install the
    store's function library, and create the run's namespace."""
    program = rowpipe_program(env)
    for action in (["install"], ["create"]):
        done = subprocess.run([program, "store", *action, "--store", store_url], env=env,
                              capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise RunFailed(f"rowpipe store {action[0]} failed: {done.stderr.strip()}")


def run(
    workers: int = 0,
    users: int = 30,
    spawn_rate: float = 10,
    run_time: int = 10,
    store: bool = False,
    store_url: Optional[str] = None,
    folder: Optional[Path] = None,
    quiet: bool = False,
) -> RunResult:
    """Carries out one run; answers its record and the check's problems.
    Raises RunFailed when the run itself could not be done."""
    locust = shutil.which("locust")
    if locust is None:
        raise RunFailed("locust is not installed (Debian: apt-get install python3-locust)")
    say = (lambda *_: None) if quiet else print
    with tempfile.TemporaryDirectory(prefix="rowpipe-locust-") as scratch:
        work = Path(folder or scratch)
        work.mkdir(parents=True, exist_ok=True)
        processes = Processes(work)
        record = work / "record.jsonl"
        try:
            if store and not store_url:
                # A namespace per run: cursors of two runs never meet.
                store_url = f"redis://127.0.0.1:{start_redis(processes)}/0?namespace=locust{uuid.uuid4().hex[:12]}"
                prepare_store(child_environment(None), store_url)
            env = child_environment(store_url if store or store_url else None)
            port_file = work / "bank.port"
            bank = processes.start(
                "bank",
                [sys.executable, str(HERE / "server.py"), "--record", str(record), "--port-file", str(port_file),
                 "--max-requests", str(users * 20), "--max-seconds", str(run_time + 120)],
                dict(os.environ),
            )
            wait_until(port_file.exists, 20, "the test bank listening", bank)
            host = f"http://127.0.0.1:{port_file.read_text().strip()}"
            common = ["-f", str(HERE / "locustfile.py"), "--headless", "-u", str(users), "-r", str(spawn_rate),
                      "-t", f"{run_time}s", "-H", host, "--only-summary", "--stop-timeout", "5"]
            say(f"bank {host}; {users} users for {run_time} s on " +
                (f"a master and {workers} workers" if workers else "one process") +
                (", rows shared through Redis" if store_url else ", rows kept per process"))
            if workers:
                master_port = free_port()
                main_process = processes.start(
                    "master",
                    [locust, *common, "--master", "--master-bind-host", "127.0.0.1", "--master-bind-port",
                     str(master_port), "--expect-workers", str(workers), "--expect-workers-max-wait", "30"],
                    env,
                )
                for index in range(workers):
                    processes.start(
                        f"worker{index + 1}",
                        [locust, "-f", str(HERE / "locustfile.py"), "--worker", "--master-host", "127.0.0.1",
                         "--master-port", str(master_port)],
                        env,
                    )
            else:
                main_process = processes.start("locust", [locust, *common], env)
            try:
                main_process.wait(timeout=run_time + 90)
            except subprocess.TimeoutExpired:
                raise RunFailed(f"Locust did not end within {run_time + 90} s") from None
            name = "master" if workers else "locust"
            # Locust exits 1 when a request failed; the check says which.
            if main_process.returncode not in (0, 1):
                cause = processes.rowpipe_cause(name)
                raise RunFailed(f"Locust ended with status {main_process.returncode}" +
                                (f": {cause}" if cause else f":\n{processes.tail(name)}"), explained=True)
            if not record.exists():
                raise RunFailed("the test bank recorded no request:\n" + processes.tail(name))
        except RunFailed as failure:
            processes.stop_all()
            if not failure.explained:
                for name in processes.logs:
                    say(f"--- {name}.log\n{processes.tail(name)}")
            raise
        finally:
            processes.stop_all()
        entries = check.read_record(record)
        found = check.problems(entries, users)
        say(f"{len(entries)} requests recorded; " + ("no row used by two users, every user used its own rows"
                                                    if not found else f"{len(found)} problems:"))
        for line in found[:20]:
            say("  " + line)
        if len(found) > 20:
            say(f"  ... and {len(found) - 20} more")
        return RunResult(entries, found)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workers", type=int, default=0, help="worker processes (0: Locust in one process)")
    parser.add_argument("--users", type=int, default=30)
    parser.add_argument("--spawn-rate", type=float, default=10)
    parser.add_argument("--run-time", type=int, default=10, help="seconds")
    parser.add_argument("--store", action="store_true", help="start a Redis server and share the row cursors in it")
    parser.add_argument("--store-url", help="share the cursors in this store instead (ROWPIPE_CURSOR_STORE's form)")
    parser.add_argument("--keep", type=Path, help="run in this folder and keep the logs and the record")
    args = parser.parse_args(argv)
    try:
        found = run(args.workers, args.users, args.spawn_rate, args.run_time, args.store, args.store_url, args.keep).problems
    except RunFailed as failure:
        print(f"run.py: {failure}", file=sys.stderr)
        return 2
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
