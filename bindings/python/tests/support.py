"""Fixtures of the binding's tests: script files written to a temporary
folder, the money-transfer example, an output buffer that ends at an
inaccessible page, so that a request writing past it crashes at once, and a
Redis server of the test's own."""

from __future__ import annotations

import ctypes
import mmap
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Dict, Optional, Set, Tuple

SOURCE_DIR = Path(os.environ.get("ROWPIPE_SOURCE_DIR") or Path(__file__).resolve().parents[3])
EXAMPLE = SOURCE_DIR / "examples" / "money_transfer"
EXAMPLE_SCRIPT = str(EXAMPLE / "script.ini")
EXAMPLE_CONFIG = str(EXAMPLE / "config.ini")

# A config of 10 iterations, paced every 30 seconds, with no run-logic file.
PLAIN_CONFIG = "[Iterations]\nNumOfIterations=10\nIterationPace=IterationMinWait\nStartEvery=30\n"


class ScriptDir:
    """A script, its parameter file, config and data files in a folder of
    their own, removed with the test."""

    def __init__(self, test: unittest.TestCase) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-py-")
        test.addCleanup(self._dir.cleanup)
        self.path = Path(self._dir.name)

    def write(
        self,
        parameters: str,
        config: str = PLAIN_CONFIG,
        data: Optional[Dict[str, int]] = None,
        run_logic: Optional[str] = None,
        name: str = "script",
    ) -> tuple[str, str]:
        """Writes NAME.ini naming NAME_parameters.ini, NAME_config.ini and the data
        files (file name -> rows under a header); returns (script, config)."""
        for file_name, rows in (data or {}).items():
            lines = ["id"] + [f"row{n}" for n in range(1, rows + 1)]
            (self.path / file_name).write_text("\n".join(lines) + "\n")
        if run_logic is not None:
            (self.path / f"{name}_run_logic.ini").write_text(run_logic)
            config = f"[General]\nDefaultRunLogic={name}_run_logic.ini\n" + config
        (self.path / f"{name}_parameters.ini").write_text(parameters)
        (self.path / f"{name}.ini").write_text(f"[General]\nParameterFile={name}_parameters.ini\n")
        (self.path / f"{name}_config.ini").write_text(config)
        return str(self.path / f"{name}.ini"), str(self.path / f"{name}_config.ini")


def unique_parameter(name: str, **settings: object) -> str:
    """A parameter section, of type Unique unless settings say otherwise."""
    settings = {"Type": "Unique", **settings}
    lines = [f"[parameter:{name}]"] + [f"{key}={value}" for key, value in settings.items()]
    return "\n".join(lines) + "\n\n"


_libc = ctypes.CDLL(None, use_errno=True)
_libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_PROT_NONE = 0


def guarded_buffer(size: int) -> ctypes.Array:
    """A zeroed char buffer of size bytes whose last byte is followed directly
    by a page that cannot be touched: one byte written past it is a SIGSEGV."""
    page = mmap.PAGESIZE
    pages = (size + page - 1) // page + 1
    area = mmap.mmap(-1, pages * page)
    base = ctypes.addressof(ctypes.c_char.from_buffer(area))
    guard = base + (pages - 1) * page
    if _libc.mprotect(guard, page, _PROT_NONE) != 0:
        raise OSError(ctypes.get_errno(), "mprotect failed")
    # The array keeps the mapping alive (ctypes holds its source).
    return (ctypes.c_char * size).from_buffer(area, (pages - 1) * page - size)


def store_admin(url: str, action: str, namespace: Optional[str] = None) -> Tuple[int, Dict[str, object]]:
    """An administration action of the store's plug-in beside the library
    (cstore_admin_*), as the configuration's own user: "install", "create",
    "show", "reset", "check"... The code and the JSON answer."""
    import json

    import rowpipe

    plugin = ctypes.CDLL(str(Path(rowpipe.Library().path).parent / "librowpipe_store_redis.so"))
    plugin.cstore_admin_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                         ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t]
    plugin.cstore_admin_answer.argtypes = [ctypes.c_void_p]
    plugin.cstore_admin_answer.restype = ctypes.c_char_p
    plugin.cstore_admin_close.argtypes = [ctypes.c_void_p]
    handle = ctypes.c_void_p()
    error = ctypes.create_string_buffer(512)
    code = plugin.cstore_admin_open(url.encode(), None, None, None, ctypes.byref(handle), error, len(error))
    if code != 0:
        return code, {"error": error.value.decode()}
    try:
        call = getattr(plugin, "cstore_admin_" + action)
        call.argtypes = [ctypes.c_void_p] if action == "install" else [ctypes.c_void_p, ctypes.c_char_p]
        code = call(handle) if action == "install" else call(handle, namespace.encode() if namespace else None)
        return code, json.loads(plugin.cstore_admin_answer(handle).decode())
    finally:
        plugin.cstore_admin_close(handle)


class RedisServer:
    """A redis-server of the test's own: a free port of 127.0.0.1, a folder
    of its own, append-only persistence written through (unless told
    otherwise); stopped by its pid with the test."""

    def __init__(self, test: unittest.TestCase, persistent: bool = True) -> None:
        program = shutil.which("redis-server")
        if program is None:
            raise unittest.SkipTest("redis-server not installed (Debian: redis-server)")
        self._dir = tempfile.TemporaryDirectory(prefix="rowpipe-redis-")
        test.addCleanup(self._dir.cleanup)
        self.process: Optional[subprocess.Popen] = None
        self.namespaces: Set[str] = set()
        persistence = ["--appendonly", "yes", "--appendfsync", "always"] if persistent else ["--appendonly", "no"]
        # A port found free may be taken before the server binds it.
        for _ in range(5):
            self.port = free_port()
            log = open(Path(self._dir.name) / "redis.log", "wb")
            self.process = subprocess.Popen(
                [program, "--bind", "127.0.0.1", "--port", str(self.port), "--dir", self._dir.name, "--save", "",
                 *persistence],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            )
            log.close()
            test.addCleanup(self.stop)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline and not self.answers():
                time.sleep(0.02)
            if self.answers():
                # As an operator does once per server.
                code, answer = store_admin(f"redis://127.0.0.1:{self.port}/0", "install")
                if code != 0:
                    raise RuntimeError(f"the store's function library could not be installed: {answer}")
                return
            self.stop()
        raise RuntimeError("redis-server did not start")

    def answers(self) -> bool:
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as connection:
                connection.sendall(b"PING\r\n")
                return connection.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    def url(self, namespace: str, **options: object) -> str:
        """The address of namespace, which is created (as an operator does
        before a run) the first time it is asked for."""
        query = "&".join([f"namespace={namespace}"] + [f"{key}={value}" for key, value in options.items()])
        url = f"redis://127.0.0.1:{self.port}/0?{query}"
        if namespace not in self.namespaces:
            code, answer = store_admin(url, "create")
            if code != 0:
                raise RuntimeError(f"namespace {namespace} could not be created: {answer}")
            self.namespaces.add(namespace)
        return url

    def signal(self, number: int) -> None:
        assert self.process is not None
        os.kill(self.process.pid, number)

    def stop(self) -> None:
        process = self.process
        if process is None or process.poll() is not None:
            return
        os.kill(process.pid, signal.SIGCONT)  # a stopped server cannot end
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
