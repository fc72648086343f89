"""What the load-tool tests share: `rowpipe serve` instances of the test's
own on free loopback ports, stopped by pid with the test; JSON over HTTP;
a Redis server (the Python binding's test helper); the example's data."""

from __future__ import annotations

import csv
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

SOURCE_DIR = Path(os.environ.get("ROWPIPE_SOURCE_DIR") or Path(__file__).resolve().parents[2])
PROGRAM = os.environ.get("ROWPIPE_PROGRAM", "")
EXAMPLES = SOURCE_DIR / "examples"

sys.path.insert(0, str(SOURCE_DIR / "bindings" / "python" / "tests"))
from support import RedisServer, free_port  # noqa: E402  (the binding's test helpers)

__all__ = ["RedisServer", "ServeInstance", "post_json", "data_rows", "SOURCE_DIR", "EXAMPLES"]


def request_json(url: str, body: Optional[bytes], method: str, headers: Mapping[str, str],
                 timeout: float = 10.0) -> Tuple[int, Any]:
    """(status, parsed body or the text when it is no JSON) of one request."""
    request = urllib.request.Request(url, data=body, method=method, headers=dict(headers))
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            status, raw = response.status, response.read()
    except urllib.error.HTTPError as error:
        status, raw = error.code, error.read()
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, raw.decode(errors="replace")


def post_json(url: str, body: Dict[str, Any]) -> Tuple[int, Any]:
    return request_json(url, json.dumps(body).encode(), "POST", {"Content-Type": "application/json"})


class ServeInstance:
    """One `rowpipe serve` on a free port of 127.0.0.1, with the scripts
    given as NAME -> (script file, config file); it answers /healthz when
    the constructor returns, and is stopped (SIGTERM, then SIGKILL) by its
    pid with the test."""

    START_SECONDS = 20.0

    def __init__(self, test: unittest.TestCase, scripts: Mapping[str, Tuple[str, str]],
                 env: Optional[Mapping[str, str]] = None, extra: Sequence[str] = ()) -> None:
        if not PROGRAM:
            raise RuntimeError("ROWPIPE_PROGRAM is not set: run the test through ctest")
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-serve-")
        test.addCleanup(self._dir.cleanup)
        self.process: Optional[subprocess.Popen] = None
        self.log = Path(self._dir.name) / "serve.log"
        environment = {k: v for k, v in os.environ.items() if k != "ROWPIPE_CURSOR_STORE"}
        environment.update(env or {})
        arguments: List[str] = []
        for name, (script, config) in scripts.items():
            arguments += ["--script", f"{name}={script},{config}"]
        # A port found free may be taken before the service binds it.
        for _ in range(5):
            self.port = free_port()
            self.url = f"http://127.0.0.1:{self.port}"
            with self.log.open("wb") as log:
                self.process = subprocess.Popen(
                    [PROGRAM, "serve", *arguments, "--listen", f"127.0.0.1:{self.port}", *extra],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=environment)
            test.addCleanup(self.stop)
            deadline = time.monotonic() + self.START_SECONDS
            while self.process.poll() is None and time.monotonic() < deadline:
                if self.healthy():
                    return
                time.sleep(0.05)
            self.stop()
            if "in use" not in self.output():
                break
        raise RuntimeError(f"rowpipe serve did not start: {self.output().strip()[-2000:]}")

    def healthy(self) -> bool:
        try:
            return request_json(self.url + "/healthz", None, "GET", {}, timeout=1)[0] == 200
        except OSError:
            return False

    def output(self) -> str:
        return self.log.read_text(errors="replace") if self.log.exists() else ""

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


def data_rows(path: Path) -> List[Dict[str, str]]:
    """The records of a CSV data file with a header, row 1 first."""
    with path.open(newline="", encoding="utf-8-sig") as file:
        return list(csv.DictReader(file))
