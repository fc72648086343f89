"""A tiny bank to load-test: sign in with an account, transfer money with a
card. It listens on 127.0.0.1 only and records, one JSON line per request,
which account row and card row each request used, and which user sent it.

    python3 server.py --record record.jsonl [--port 0] [--port-file FILE]

It stops by itself after --max-seconds, and answers 503 (recording nothing
more) once --max-requests requests came, so that a run gone wrong stays
bounded.
"""

from __future__ import annotations

import argparse
import csv
import json
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Dict, Optional, Tuple

DATA = Path(__file__).resolve().parent / "data"


def load_rows(path: Path) -> Dict[str, Tuple[int, Dict[str, str]]]:
    """First column -> (row number counted from 1 after the header, record)."""
    with path.open(newline="") as file:
        return {record[next(iter(record))]: (row, record) for row, record in enumerate(csv.DictReader(file), start=1)}


class Bank:
    def __init__(self, record: Path, max_requests: int) -> None:
        self.accounts = load_rows(DATA / "accounts.csv")
        self.cards = load_rows(DATA / "cards.csv")
        self.sessions: Dict[str, str] = {}  # token -> account
        self.lock = threading.Lock()
        # Begun afresh: a record holds one run, so that a run can follow another.
        self.record = record.open("w", encoding="utf-8")
        self.requests = 0
        self.max_requests = max_requests

    def count(self) -> bool:
        with self.lock:
            self.requests += 1
            return self.requests <= self.max_requests

    def write(self, entry: Dict[str, Any]) -> None:
        with self.lock:
            self.record.write(json.dumps(entry) + "\n")
            self.record.flush()


class Handler(BaseHTTPRequestHandler):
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
        bank = self.bank
        if not bank.count():
            self.reply(503, {"error": "request limit of this test server reached"})
            return
        try:
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        except ValueError:
            self.reply(400, {"error": "not JSON"})
            return
        entry: Dict[str, Any] = {
            "path": self.path,
            "user": self.headers.get("X-Test-User", ""),
            "rows": json.loads(self.headers.get("X-Test-Rows", "null") or "null"),
        }
        status, answer = self.serve(body, entry)
        entry["status"] = status
        bank.write(entry)
        self.reply(status, answer)

    def serve(self, body: Dict[str, Any], entry: Dict[str, Any]) -> Tuple[int, Dict[str, Any]]:
        bank = self.bank
        if self.path == "/login":
            account = bank.accounts.get(str(body.get("account")))
            entry["account"] = body.get("account")
            entry["account_row"] = account[0] if account else None
            if account is None or account[1]["password"] != body.get("password"):
                return 401, {"error": "wrong account or password"}
            token = secrets.token_hex(16)
            with bank.lock:
                bank.sessions[token] = str(body["account"])
            return 200, {"token": token}
        if self.path == "/transfer":
            with bank.lock:
                account_id = bank.sessions.get(self.headers.get("Authorization", "").removeprefix("Bearer "))
            card = bank.cards.get(str(body.get("card")))
            entry["account"] = account_id
            entry["account_row"] = bank.accounts[account_id][0] if account_id else None
            entry["card"] = body.get("card")
            entry["card_row"] = card[0] if card else None
            if account_id is None:
                return 401, {"error": "not signed in"}
            if card is None:
                return 404, {"error": "no such card"}
            return 200, {"transfer": secrets.token_hex(8)}
        return 404, {"error": "no such path"}


def serve(record: Path, port: int = 0, max_requests: int = 10_000) -> ThreadingHTTPServer:
    """A started server (serving on a thread of its own) on 127.0.0.1."""
    handler = type("BankHandler", (Handler,), {"bank": Bank(record, max_requests)})
    # A backlog of 5 (socketserver's default) resets connections when users
    # start in a burst on a busy machine.
    server_class = type("BankServer", (ThreadingHTTPServer,), {"request_queue_size": 128})
    server = server_class(("127.0.0.1", port), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--record", type=Path, required=True, help="file the JSON lines are written to (emptied first)")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--port-file", type=Path, help="file the port is written to once listening")
    parser.add_argument("--max-requests", type=int, default=10_000)
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args(argv)
    server = serve(args.record, args.port, args.max_requests)
    port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file.with_suffix(".tmp")
        temporary.write_text(f"{port}\n")
        temporary.replace(args.port_file)  # whole, or not at all
    print(f"test bank listening on http://127.0.0.1:{port}", flush=True)
    stop = threading.Event()
    try:
        stop.wait(args.max_seconds)
    except KeyboardInterrupt:
        pass
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
