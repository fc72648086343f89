"""The system under test of the load-tool tests: a tiny bank on 127.0.0.1
that records every value a virtual user sends, one JSON line per request.

    POST /login     {"account": ID}             -> {"token": T}
    POST /transfer  {"card": NUMBER, "amount": N}, Authorization: Bearer T

Each line holds the path, the status, the user (header X-Test-User), the
blocks the user says it was given (header X-Test-Rows, JSON) and the account
and card it used. The server answers 503 and records nothing more once
max_requests requests came, so that a run gone wrong stays bounded.

    python3 target.py --record record.jsonl [--port 8080] [--max-seconds 300]
"""

from __future__ import annotations

import argparse
import json
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple


class Bank:
    def __init__(self, record: Optional[Path], max_requests: int) -> None:
        self.lock = threading.Lock()
        self.sessions: Dict[str, str] = {}  # token -> account
        self.entries: List[Dict[str, Any]] = []
        self.record = record.open("w", encoding="utf-8") if record else None
        self.requests = 0
        self.max_requests = max_requests

    def admit(self) -> bool:
        with self.lock:
            self.requests += 1
            return self.requests <= self.max_requests

    def write(self, entry: Dict[str, Any]) -> None:
        with self.lock:
            self.entries.append(entry)
            if self.record:
                self.record.write(json.dumps(entry) + "\n")
                self.record.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the load tools expect
    server_version = "rowpipe-test-bank"
    bank: Bank

    def log_message(self, format: str, *args: Any) -> None:  # quiet
        pass

    def reply(self, status: int, body: Dict[str, Any]) -> None:
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self) -> None:
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        if not self.bank.admit():
            self.reply(503, {"error": "request limit of this test server reached"})
            return
        try:
            body = json.loads(raw or b"{}")
            rows = json.loads(self.headers.get("X-Test-Rows") or "null")
        except ValueError:
            self.reply(400, {"error": "not JSON"})
            return
        entry: Dict[str, Any] = {"path": self.path, "user": self.headers.get("X-Test-User", ""), "rows": rows}
        status, answer = self.serve(body, entry)
        entry["status"] = status
        self.bank.write(entry)
        self.reply(status, answer)

    def serve(self, body: Dict[str, Any], entry: Dict[str, Any]) -> Tuple[int, Dict[str, Any]]:
        bank = self.bank
        if self.path == "/login":
            account = body.get("account")
            entry["account"] = account
            if not isinstance(account, str) or not account:
                return 400, {"error": "no account"}
            token = secrets.token_hex(16)
            with bank.lock:
                bank.sessions[token] = account
            return 200, {"token": token}
        if self.path == "/transfer":
            with bank.lock:
                account = bank.sessions.get(self.headers.get("Authorization", "").removeprefix("Bearer "))
            entry["account"] = account
            entry["card"] = body.get("card")
            if account is None:
                return 401, {"error": "not signed in"}
            if not isinstance(body.get("card"), str) or not body["card"]:
                return 400, {"error": "no card"}
            return 200, {"transfer": secrets.token_hex(8)}
        return 404, {"error": "no such path"}


class _Server(ThreadingHTTPServer):
    request_queue_size = 1024  # a few hundred users connect at once
    daemon_threads = True


def serve(record: Optional[Path] = None, port: int = 0, max_requests: int = 20_000) -> Tuple[ThreadingHTTPServer, Bank]:
    """A started server (serving on a thread of its own) on 127.0.0.1 and
    its bank, whose entries list every request recorded."""
    bank = Bank(record, max_requests)
    handler = type("BankHandler", (Handler,), {"bank": bank})
    server = _Server(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, bank


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--record", type=Path, required=True, help="file the JSON lines are written to")
    parser.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--max-requests", type=int, default=20_000)
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args(argv)
    server, _ = serve(args.record, args.port, args.max_requests)
    print(f"test bank listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        threading.Event().wait(args.max_seconds)
    except KeyboardInterrupt:
        pass
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
