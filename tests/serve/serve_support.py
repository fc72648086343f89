"""Fixtures of the rowpipe serve tests: a `rowpipe serve` of the test's own
on a free loopback port, requests over real HTTP (http.client), script
folders written for a test, and a redis-server of the test's own. Every
process is stopped by its pid with the test."""

from __future__ import annotations

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Dict, List, Optional, Tuple

PROGRAM = os.environ.get("ROWPIPE_PROGRAM", "")
SOURCE_DIR = Path(os.environ.get("ROWPIPE_SOURCE_DIR") or Path(__file__).resolve().parents[2])
EXAMPLE = SOURCE_DIR / "examples" / "money_transfer"
BANK = f"bank={EXAMPLE / 'script.ini'},{EXAMPLE / 'config.ini'}"


class Serve:
    """`rowpipe serve ARGS --port 0`; the port is read from the line it
    prints once it listens."""

    def __init__(self, test: unittest.TestCase, *args: str, env: Optional[Dict[str, str]] = None,
                 listen: str = "127.0.0.1") -> None:
        if not PROGRAM:
            raise unittest.SkipTest("ROWPIPE_PROGRAM is not set")
        self.listen = listen
        self._err_dir = tempfile.TemporaryDirectory(prefix="rowpipe-serve-")
        test.addCleanup(self._err_dir.cleanup)
        self.err_path = Path(self._err_dir.name) / "stderr"
        environment = {k: v for k, v in os.environ.items() if k != "ROWPIPE_CURSOR_STORE"}
        environment.update(env or {})
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [PROGRAM, "serve", "--listen", listen, "--port", "0", *args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, env=environment)
        test.addCleanup(self.kill)
        line = self._first_line(10)
        if not line.startswith("rowpipe serve: listening on http://"):
            self.kill()
            raise AssertionError(f"rowpipe serve did not start: {line!r}; stderr: {self.stderr()!r}")
        self.port = int(line.rsplit(":", 1)[1])

    def _first_line(self, seconds: float) -> str:
        result: List[bytes] = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(seconds)
        return result[0].decode().strip() if result else ""

    def stderr(self) -> str:
        return self.err_path.read_text(errors="replace")

    def connection(self, timeout: float = 10) -> http.client.HTTPConnection:
        return http.client.HTTPConnection(self.listen, self.port, timeout=timeout)

    def request(self, method: str, path: str, body: object = None, headers: Optional[Dict[str, str]] = None,
                connection: Optional[http.client.HTTPConnection] = None) -> Tuple[int, object]:
        """One request; the answer's status and its body (parsed when JSON)."""
        own = connection is None
        conn = connection or self.connection()
        try:
            data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
            conn.request(method, path, body=data, headers=headers or {})
            response = conn.getresponse()
            raw = response.read()
            if response.getheader("Content-Type", "").startswith("application/json"):
                return response.status, json.loads(raw)
            return response.status, raw.decode()
        finally:
            if own:
                conn.close()

    def take(self, connection: Optional[http.client.HTTPConnection] = None, **fields: object) -> Tuple[int, dict]:
        status, body = self.request("POST", "/v1/take", {"script": "bank", **fields}, connection=connection)
        assert isinstance(body, dict), body
        return status, body

    def metrics(self) -> str:
        status, body = self.request("GET", "/metrics")
        assert status == 200 and isinstance(body, str)
        return body

    def stop(self, sig: int = signal.SIGTERM, seconds: float = 20) -> int:
        """Signals the service and waits for its exit; its exit status."""
        self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("rowpipe serve did not stop")

    def kill(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()


def run_serve(*args: str, env: Optional[Dict[str, str]] = None, seconds: float = 20) -> subprocess.CompletedProcess:
    """`rowpipe serve ARGS` expected to refuse to start: its exit and output."""
    environment = {k: v for k, v in os.environ.items() if k != "ROWPIPE_CURSOR_STORE"}
    environment.update(env or {})
    return subprocess.run([PROGRAM, "serve", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=environment, timeout=seconds)


def metric(text: str, name: str, **labels: str) -> Optional[float]:
    """The value of one sample of the Prometheus text, or None."""
    wanted = name + ("{" + ",".join(f'{k}="{v}"' for k, v in labels.items()) + "}" if labels else "")
    for line in text.splitlines():
        if line.startswith(wanted + " "):
            return float(line.split()[-1])
    return None


class ScriptDir:
    """A script with one unique parameter on a data file of `rows` rows
    under a header, `per_vuser` rows per vuser, in a folder of its own."""

    def __init__(self, test: unittest.TestCase, rows: int, per_vuser: int, name: str = "Id") -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-serve-script-")
        test.addCleanup(self._dir.cleanup)
        path = Path(self._dir.name)
        (path / "data.csv").write_text("id\n" + "".join(f"{n}\n" for n in range(1, rows + 1)))
        (path / "params.ini").write_text(
            f"[parameter:{name}]\nType=Unique\nDataFile=data.csv\nGenerateNewVal=EachIteration\n")
        (path / "script.ini").write_text("[General]\nParameterFile=params.ini\n")
        (path / "config.ini").write_text(
            f"[Iterations]\nNumOfIterations={per_vuser}\nIterationPace=IterationMinWait\nStartEvery=1\n")
        self.path = path
        self.spec = f"{path / 'script.ini'},{path / 'config.ini'}"


class RedisServer:
    """A redis-server of the test's own on a free port of 127.0.0.1, in a
    folder of its own, with the append-only file written through (the store
    refuses a server that would lose its cursors); stopped by its pid with
    the test."""

    def __init__(self, test: unittest.TestCase) -> None:
        program = shutil.which("redis-server")
        if program is None:
            raise unittest.SkipTest("redis-server not installed (Debian: redis-server)")
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-serve-redis-")
        test.addCleanup(self._dir.cleanup)
        self.process: Optional[subprocess.Popen] = None
        for _ in range(5):  # a port found free may be taken before the server binds it
            self.port = free_port()
            with open(Path(self._dir.name) / "redis.log", "wb") as log:
                self.process = subprocess.Popen(
                    [program, "--bind", "127.0.0.1", "--port", str(self.port), "--dir", self._dir.name, "--save", "",
                     "--appendonly", "yes", "--appendfsync", "always"], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            test.addCleanup(self.stop)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline and not self.answers():
                time.sleep(0.02)
            if self.answers():
                # As an operator does once per server, through the command.
                self.namespaces: set = set()
                self.administer("install")
                return
            self.stop()
        raise RuntimeError("redis-server did not start")

    def administer(self, *action: str) -> None:
        """`rowpipe store ACTION... --store` this server; fails the test when
        the command fails."""
        if not PROGRAM:
            raise unittest.SkipTest("ROWPIPE_PROGRAM is not set")
        done = subprocess.run([PROGRAM, "store", *action, "--store", f"redis://127.0.0.1:{self.port}/0"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"rowpipe store {' '.join(action)} failed: {done.stderr.strip() or done.stdout.strip()}")

    def answers(self) -> bool:
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as connection:
                connection.sendall(b"PING\r\n")
                return connection.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    def url(self, namespace: str) -> str:
        """The address of namespace, created (as an operator does before a
        run) the first time it is asked for."""
        if namespace not in self.namespaces:
            self.administer("create", namespace)
            self.namespaces.add(namespace)
        return f"redis://127.0.0.1:{self.port}/0?namespace={namespace}&timeout_ms=500"

    def stop(self) -> None:
        process = self.process
        if process is None or process.poll() is not None:
            return
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
