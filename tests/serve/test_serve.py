"""rowpipe serve through real HTTP: a `rowpipe serve` started by each test
on a free loopback port, driven with http.client and raw sockets."""

from __future__ import annotations

import concurrent.futures
import csv
import os
import re
import signal
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path

from serve_support import BANK, EXAMPLE, RedisServer, ScriptDir, Serve, metric, run_serve


def rows_of(body: dict) -> dict:
    return {name: (block["first"], block["last"]) for name, block in body["rows"].items()}


class TakeTest(unittest.TestCase):
    def test_money_transfer_blocks(self) -> None:
        serve = Serve(self, "--script", BANK)
        for vuser in range(3):
            status, body = serve.take()
            self.assertEqual(status, 200, body)
            self.assertEqual(body["code"], 4000)
            self.assertEqual(body["result"], "IS_PIPE_OK")
            account = (vuser * 10 + 1, vuser * 10 + 10)
            card = (vuser * 20 + 1, vuser * 20 + 20)
            self.assertEqual(rows_of(body), {"Account": account, "Card": card})
            self.assertEqual(body["auto"], ["aaa"])
            self.assertEqual(body["output"], f' "-Account" {account[0]}-{account[1]} "-Card" {card[0]}-{card[1]} "-Autoaaa"')
        # A scope has cursors of its own; a duration of 90 at a pace of 30 is 3 iterations.
        status, body = serve.take(scope="other", duration=90)
        self.assertEqual(status, 200, body)
        self.assertEqual(rows_of(body), {"Account": (1, 3), "Card": (1, 6)})

    def test_money_transfer_values(self) -> None:
        serve = Serve(self, "--script", BANK)
        with open(EXAMPLE / "data" / "accounts.csv", newline="") as f:
            accounts = list(csv.DictReader(f))
        with open(EXAMPLE / "data" / "cards.csv", newline="") as f:
            cards = list(csv.DictReader(f))
        for vuser in range(2):
            status, body = serve.take(values=True)
            self.assertEqual(status, 200, body)
            self.assertEqual(body["rows"]["Account"]["values"], accounts[vuser * 10:vuser * 10 + 10])
            self.assertEqual(body["rows"]["Card"]["values"], cards[vuser * 20:vuser * 20 + 20])
        # Without "values" the rows come as numbers alone.
        self.assertNotIn("values", serve.take()[1]["rows"]["Account"])

    def test_values_by_the_data_file_rules(self) -> None:
        # No header, ';' between fields, quotes holding the delimiter, a
        # doubled quote and a line end, CRLF record ends.
        scripts = ScriptDir(self, rows=1, per_vuser=2)
        (scripts.path / "data.csv").write_bytes(
            b'a;"b;c"\r\n"say ""hi""";"two\nlines"\r\n\r\nlast;x\r\n')
        (scripts.path / "params.ini").write_text(
            "[parameter:Id]\nType=Unique\nDataFile=data.csv\nGenerateNewVal=EachIteration\n"
            "Header=no\nDelimiter=;\n")
        serve = Serve(self, "--script", f"raw={scripts.spec}")
        status, body = serve.request("POST", "/v1/take", {"script": "raw", "values": True})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["rows"]["Id"], {"first": 1, "last": 2,
                                              "values": [["a", "b;c"], ['say "hi"', "two\nlines"]]})
        status, body = serve.request("POST", "/v1/take", {"script": "raw", "values": True})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["rows"]["Id"]["values"], [["last", "x"]])  # the row limit clips the block to row 3
        self.assertEqual((body["rows"]["Id"]["first"], body["rows"]["Id"]["last"]), (3, 3))

    def test_scripts_file_registers_by_name_with_relative_paths(self) -> None:
        scripts = ScriptDir(self, rows=10, per_vuser=2)
        listing = scripts.path / "scripts.txt"
        listing.write_text(f"# served scripts\n\nids = script.ini, config.ini\nbank={EXAMPLE}/script.ini,"
                           f"{EXAMPLE}/config.ini\n")
        serve = Serve(self, "--scripts-file", str(listing))
        self.assertEqual(serve.request("POST", "/v1/take", {"script": "ids"})[1]["rows"], {"Id": {"first": 1, "last": 2}})
        self.assertEqual(serve.take()[1]["rows"]["Account"], {"first": 1, "last": 10})
        listing.write_text("ids=script.ini,config.ini\nids script.ini\n")
        result = run_serve("--scripts-file", str(listing))
        self.assertEqual(result.returncode, 2)
        self.assertIn("scripts.txt:2: not NAME=SCRIPT,CONFIG", result.stderr)

    def test_queries_and_reset(self) -> None:
        serve = Serve(self, "--script", BANK)
        self.assertEqual(serve.request("GET", "/v1/unique?script=bank"), (200, {"script": "bank", "unique": True}))
        status, body = serve.request("GET", "/v1/iterations?script=bank&vusers=10")
        self.assertEqual(status, 200, body)
        self.assertEqual((body["code"], body["iterations"], body["parameter"], body["row_count"]),
                         (4000, 20, "Card", 200))
        # The query divides each file among 10 vusers from now on, until the planning is reset.
        self.assertEqual(rows_of(serve.take()[1]), {"Account": (1, 100), "Card": (1, 20)})
        self.assertEqual(serve.request("POST", "/v1/reset", {"planning": True}),
                         (200, {"code": 4000, "result": "IS_PIPE_OK"}))
        self.assertEqual(rows_of(serve.take()[1]), {"Account": (1, 10), "Card": (1, 20)})
        self.assertEqual(serve.request("GET", "/healthz"), (200, {"status": "ok", "scripts": 1}))

    def test_rows_left_count_again_after_a_reset(self) -> None:
        serve = Serve(self, "--script", BANK)
        for _ in range(3):
            self.assertEqual(serve.take()[0], 200)
        text = serve.metrics()
        self.assertEqual(metric(text, "rowpipe_rows_left", script="bank", parameter="Card"), 200 - 60)
        self.assertEqual(serve.request("POST", "/v1/reset", {}), (200, {"code": 4000, "result": "IS_PIPE_OK"}))
        text = serve.metrics()
        self.assertEqual(metric(text, "rowpipe_rows_left", script="bank", parameter="Card"), 200)
        self.assertEqual(metric(text, "rowpipe_rows_handed_out_total", script="bank", parameter="Card"), 60)
        self.assertEqual(rows_of(serve.take()[1])["Card"], (1, 20))

    def test_the_access_log_shows_client_text_escaped(self) -> None:
        serve = Serve(self, "--script", BANK, "--log")
        # The server decodes %HH: a path could carry a line end and a forged line.
        self.assertEqual(serve.request("GET", "/x%0Arowpipe%20serve:%20forged%1b[2J")[0], 404)
        self.assertEqual(serve.stop(), 0)
        lines = serve.stderr().splitlines()
        self.assertFalse([line for line in lines if line.startswith("rowpipe serve: forged")], lines)
        self.assertIn("GET /x\\x0arowpipe serve: forged\\x1b[2J 404", serve.stderr())
        self.assertNotIn("\x1b", serve.stderr())

    def test_check_reports_the_dry_run_and_takes_nothing(self) -> None:
        serve = Serve(self, "--script", BANK)
        status, body = serve.request("GET", "/v1/check?script=bank&vusers=11")
        self.assertEqual(status, 200, body)
        self.assertEqual((body["script"], body["lasts"], body["exit_status"], body["first_vuser_affected"]),
                         ("bank", False, 3, 11))
        self.assertIn("past_end", [f["kind"] for f in body["findings"]])
        status, body = serve.request("GET", "/v1/check?script=bank&vusers=10")
        self.assertEqual((status, body["lasts"], body["exit_status"]), (200, True, 0))
        # The dry runs ran elsewhere: this service's cursors are untouched.
        self.assertEqual(rows_of(serve.take()[1]), {"Account": (1, 10), "Card": (1, 20)})


class ErrorTest(unittest.TestCase):
    def test_every_error_family(self) -> None:
        scripts = ScriptDir(self, rows=5, per_vuser=1)
        (scripts.path / "unpaced.ini").write_text("[Iterations]\nNumOfIterations=1\n")
        serve = Serve(self, "--script", BANK, "--script", f"unpaced={scripts.path / 'script.ini'},"
                      f"{scripts.path / 'unpaced.ini'}")
        cases = [
            # method, path, body, status, error
            ("POST", "/v1/take", "{not json", 400, "bad_json"),
            ("POST", "/v1/take", "[1, 2]", 400, "bad_json"),
            ("POST", "/v1/take", "", 400, "bad_json"),
            ("POST", "/v1/take", "[" * 20 + "]" * 20, 400, "bad_json"),
            ("POST", "/v1/take", {"script": "bank", "scop": "x"}, 400, "unknown_field"),
            ("POST", "/v1/take", {"scope": "x"}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": 7}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": "bank", "duration": "90"}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": "bank", "duration": 0}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": "bank", "values": "yes"}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": "bank", "scope": "x" * 300}, 400, "bad_field"),
            ("POST", "/v1/take", {"script": "../../etc/passwd"}, 404, "unknown_script"),
            ("GET", "/v1/iterations?script=bank", None, 400, "bad_field"),
            ("GET", "/v1/iterations?script=bank&vusers=1e3", None, 400, "bad_field"),
            ("GET", "/v1/iterations?script=bank&vusers=3&path=/etc", None, 400, "unknown_field"),
            ("GET", "/v1/unique?script=nobody", None, 404, "unknown_script"),
            ("POST", "/v1/reset", {"rewind": True}, 400, "unknown_field"),
            ("GET", "/v1/take", None, 405, "method_not_allowed"),
            ("POST", "/metrics", "", 405, "method_not_allowed"),
            ("GET", "/v2/take", None, 404, "not_found"),
            ("POST", "/v1/take", "x" * (64 * 1024 + 1), 413, "body_too_large"),
        ]
        for method, path, body, status, error in cases:
            with self.subTest(method=method, path=path[:40], body=str(body)[:40]):
                got_status, got = serve.request(method, path, body)
                self.assertEqual(got_status, status, got)
                self.assertEqual(got["error"], error)
                self.assertTrue(got["message"] and "\n" not in got["message"], got)

        # The library's failures carry its code, the result's name and its text.
        status, body = serve.request("POST", "/v1/take", {"script": "unpaced", "duration": 60})
        self.assertEqual((status, body["code"], body["result"]), (500, 4013, "IS_PIPE_NO_PACING"), body)
        self.assertIn("pac", body["message"])
        for _ in range(10):
            self.assertEqual(serve.take()[0], 200)
        status, body = serve.take()
        self.assertEqual((status, body["code"], body["result"]), (409, 4005, "IS_PIPE_OUT_OF_ROWS"), body)
        self.assertIn("Card", body["message"])
        self.assertNotIn("rows", body)

    def test_unreadable_values_still_hand_over_the_rows(self) -> None:
        scripts = ScriptDir(self, rows=10, per_vuser=2)
        serve = Serve(self, "--script", f"ids={scripts.spec}")
        (scripts.path / "data.csv").rename(scripts.path / "moved.csv")
        status, body = serve.request("POST", "/v1/take", {"script": "ids", "values": True})
        self.assertEqual((status, body["error"], body["code"]), (500, "values_unreadable", 4000), body)
        self.assertIn("data.csv: missing", body["message"])
        self.assertEqual(body["rows"], {"Id": {"first": 1, "last": 2}})  # taken, so given all the same
        self.assertEqual(serve.request("POST", "/v1/take", {"script": "ids"})[1]["rows"]["Id"]["first"], 3)

    def test_refuses_to_start_with_one_line(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            not_library = Path(folder) / "librowpipe.so"
            not_library.write_text("not a library\n")
            loose_token = Path(folder) / "token"
            loose_token.write_text("0123456789abcdef0123\n")
            loose_token.chmod(0o644)
            cases = [
                ((), {}, 2, "no script registered"),
                (("--script", "bank"), {}, 2, "not NAME=SCRIPT,CONFIG"),
                (("--script", f"bank={folder}/none.ini,{folder}/none.ini"), {}, 2, "does not exist"),
                (("--script", BANK, "--script", BANK), {}, 2, "registered twice"),
                (("--script", BANK, "--listen", "127.0.0.2"), {}, 2, "needs --token-file"),
                (("--script", BANK, "--listen", "127.0.0.2", "--token-file", str(loose_token)), {}, 2,
                 "may be read or written by others"),
                (("--script", BANK, "--library", str(not_library)), {}, 1, "cannot load the library"),
                (("--script", BANK), {"ROWPIPE_CURSOR_STORE": "redis://127.0.0.1:1/0?namespace=x&timeout_ms=200"}, 1,
                 "the library did not open"),
            ]
            for args, env, status, cause in cases:
                with self.subTest(args=args, env=env):
                    result = run_serve(*args, env=env)
                    self.assertEqual(result.returncode, status, result.stderr)
                    lines = result.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(cause, lines[0])
                    self.assertEqual(result.stdout, "")


class ConcurrencyTest(unittest.TestCase):
    def test_many_clients_never_share_a_row(self) -> None:
        clients, takes_each, per_vuser = 200, 5, 3
        scripts = ScriptDir(self, rows=clients * takes_each * per_vuser, per_vuser=per_vuser)
        serve = Serve(self, "--script", f"ids={scripts.spec}", "--threads", "4")
        start = threading.Barrier(clients, timeout=30)

        def client(_: int) -> list:
            connection = serve.connection(timeout=30)  # keep-alive: one connection per client
            start.wait()
            blocks = []
            for _ in range(takes_each):
                status, body = serve.request("POST", "/v1/take", {"script": "ids"}, connection=connection)
                assert status == 200, body
                blocks.append((body["rows"]["Id"]["first"], body["rows"]["Id"]["last"]))
            connection.close()
            return blocks

        with concurrent.futures.ThreadPoolExecutor(max_workers=clients) as pool:
            blocks = [b for result in pool.map(client, range(clients), timeout=120) for b in result]
        rows = [row for first, last in blocks for row in range(first, last + 1)]
        self.assertEqual(len(blocks), clients * takes_each)
        self.assertTrue(all(last - first + 1 == per_vuser for first, last in blocks))
        self.assertEqual(len(set(rows)), len(rows), "a row was handed out twice")
        self.assertEqual(sorted(rows), list(range(1, clients * takes_each * per_vuser + 1)))
        text = serve.metrics()
        self.assertEqual(metric(text, "rowpipe_requests_total", endpoint="/v1/take", status="200",
                                result="IS_PIPE_OK"), clients * takes_each)
        self.assertEqual(metric(text, "rowpipe_rows_handed_out_total", script="ids", parameter="Id"), len(rows))
        self.assertEqual(metric(text, "rowpipe_rows_left", script="ids", parameter="Id"), 0)
        self.assertEqual(metric(text, "rowpipe_request_duration_seconds_count", endpoint="/v1/take"),
                         clients * takes_each)


def closed_within(sock: socket.socket, seconds: float) -> bool:
    """Whether the peer closes sock within seconds (anything it sends is read)."""
    sock.settimeout(seconds)
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            if not sock.recv(4096):
                return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True
    return False


class BoundsTest(unittest.TestCase):
    def test_slow_and_silent_clients_are_cut_off_and_hold_no_one_up(self) -> None:
        scripts = ScriptDir(self, rows=1000, per_vuser=1)
        serve = Serve(self, "--script", f"bank={scripts.spec}", "--request-timeout", "2", "--threads", "1")
        silent = socket.create_connection(("127.0.0.1", serve.port))
        self.addCleanup(silent.close)
        trickler = socket.create_connection(("127.0.0.1", serve.port))
        self.addCleanup(trickler.close)
        request = b'POST /v1/take HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n{"script":"bank"}'
        started = time.monotonic()
        cut_at = None
        for byte in request:  # a byte every 0.1 s: the whole request would take 7 s
            try:
                trickler.sendall(bytes([byte]))
            except OSError:
                cut_at = time.monotonic() - started
                break
            # Others are served at once meanwhile, on the one polling thread.
            before = time.monotonic()
            self.assertEqual(serve.take()[0], 200)
            self.assertLess(time.monotonic() - before, 1.0)
            time.sleep(0.1)
            if time.monotonic() - started > 3.5:
                break
        if cut_at is None:
            self.assertTrue(closed_within(trickler, 1.0), "a trickling client kept its connection")
            cut_at = time.monotonic() - started
        self.assertLess(cut_at, 4.0)
        self.assertTrue(closed_within(silent, 1.0), "a silent client kept its connection")

    def test_connections_past_the_limit_wait(self) -> None:
        serve = Serve(self, "--script", BANK, "--connections", "4")
        held = [socket.create_connection(("127.0.0.1", serve.port), timeout=5) for _ in range(4)]
        for sock in held:
            self.addCleanup(sock.close)
        time.sleep(0.2)
        # A fifth waits, unaccepted, until one of the four is gone.
        extra = socket.create_connection(("127.0.0.1", serve.port), timeout=5)
        self.addCleanup(extra.close)
        extra.sendall(b'POST /v1/take HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n{"script":"bank"}')
        extra.settimeout(1.0)
        with self.assertRaises((socket.timeout, TimeoutError)):
            extra.recv(4096)
        held.pop().close()
        extra.settimeout(5.0)
        self.assertTrue(extra.recv(4096).startswith(b"HTTP/1.1 200"))

    def test_oversized_headers_and_body_are_refused(self) -> None:
        serve = Serve(self, "--script", BANK)
        # Headers past the connection's memory: answered 431 (or 413) and
        # closed, or, when the close overtakes the answer, reset; never served.
        with socket.create_connection(("127.0.0.1", serve.port), timeout=5) as sock:
            answer = b""
            try:
                sock.sendall(b"POST /v1/take HTTP/1.1\r\nHost: x\r\nX-Big: " + b"y" * 40000 +
                             b'\r\nContent-Length: 17\r\n\r\n{"script":"bank"}')
                while chunk := sock.recv(4096):
                    answer += chunk
            except ConnectionResetError:
                pass
            self.assertFalse(answer.startswith(b"HTTP/1.1 200"), answer)
            if answer:
                self.assertRegex(answer, rb"^HTTP/1.1 (431|413) ")
        # A declared length over the bound is refused before the body is sent.
        with socket.create_connection(("127.0.0.1", serve.port), timeout=5) as sock:
            sock.sendall(b"POST /v1/take HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n")
            answer = sock.recv(4096).decode(errors="replace")
            self.assertTrue(answer.startswith("HTTP/1.1 413"), answer)
            self.assertIn("body_too_large", answer)
        self.assertEqual(serve.take()[0], 200)


class TokenTest(unittest.TestCase):
    def test_other_address_needs_the_token(self) -> None:
        token = "s3cret-token-0123456789"
        with tempfile.TemporaryDirectory() as folder:
            token_file = Path(folder) / "token"
            token_file.write_text(token + "\n")
            token_file.chmod(0o600)
            try:
                serve = Serve(self, "--script", BANK, "--token-file", str(token_file), "--log", listen="127.0.0.2")
            except AssertionError as e:
                if "Cannot assign requested address" in str(e):
                    self.skipTest("127.0.0.2 is not a loopback address here")
                raise
            answers = []
            for header in ({}, {"Authorization": "Bearer wrong-token-0123456789"},
                           {"Authorization": "Bearer " + token[:-1]}, {"Authorization": token},
                           {"Authorization": "Basic " + token}):
                with self.subTest(header=header):
                    status, body = serve.request("POST", "/v1/take", {"script": "bank"}, headers=header)
                    self.assertEqual(status, 401)
                    answers.append(body)
            # Missing or wrong, the answer is the same and never holds the token.
            self.assertTrue(all(a == answers[0] for a in answers), answers)
            self.assertNotIn(token, str(answers[0]))
            self.assertEqual(serve.request("GET", "/metrics", headers={})[0], 401)
            status, body = serve.request("POST", "/v1/take", {"script": "bank"},
                                         headers={"Authorization": "bearer " + token})
            self.assertEqual(status, 200, body)
            self.assertEqual(serve.request("GET", "/healthz")[0], 200)
            self.assertEqual(serve.stop(), 0)
            log = serve.stderr()
            self.assertIn("POST /v1/take 401 unauthorized", log)
            self.assertNotIn(token, log)
            self.assertNotIn("wrong-token", log)


class StopTest(unittest.TestCase):
    def test_stop_finishes_requests_under_way(self) -> None:
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                serve = Serve(self, "--script", BANK)
                idle = serve.connection()
                self.assertEqual(serve.take(connection=idle)[0], 200)
                # A request under way: its headers and half its body are in.
                body = b'{"script":"bank"}'
                sock = socket.create_connection(("127.0.0.1", serve.port), timeout=10)
                self.addCleanup(sock.close)
                sock.sendall(b"POST /v1/take HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:8])
                time.sleep(0.3)
                serve.process.send_signal(sig)
                time.sleep(0.3)
                with self.assertRaises(OSError):  # no new connection is accepted
                    socket.create_connection(("127.0.0.1", serve.port), timeout=2).close()
                sock.sendall(body[8:])
                answer = b""
                while b"\r\n\r\n" not in answer or not answer.rstrip().endswith(b"}"):
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)
                self.assertIn(b'"Account":{"first":11,"last":20}', answer)
                self.assertIn(b"Connection: close", answer)
                self.assertEqual(serve.process.wait(timeout=20), 0, serve.stderr())
                self.assertIn("stopped", serve.stderr())
                idle.close()


class StoreTest(unittest.TestCase):
    def test_two_instances_share_one_data_set(self) -> None:
        redis = RedisServer(self)
        scripts = ScriptDir(self, rows=400, per_vuser=2)
        env = {"ROWPIPE_CURSOR_STORE": redis.url("serve-test")}
        first = Serve(self, "--script", f"ids={scripts.spec}", env=env)
        second = Serve(self, "--script", f"ids={scripts.spec}", env=env)
        blocks = []
        for n in range(100):
            serve = first if n % 3 else second
            status, body = serve.request("POST", "/v1/take", {"script": "ids"})
            self.assertEqual(status, 200, body)
            blocks.append((body["rows"]["Id"]["first"], body["rows"]["Id"]["last"]))
        rows = [row for first_row, last in blocks for row in range(first_row, last + 1)]
        self.assertEqual(sorted(rows), list(range(1, 201)))

        # Without the store, the two would hand out the same rows.
        alone = Serve(self, "--script", f"ids={scripts.spec}")
        self.assertEqual(alone.request("POST", "/v1/take", {"script": "ids"})[1]["rows"]["Id"]["first"], 1)

        # A store outage is 503, with the library's code and the cause first.
        redis.stop()
        status, body = first.request("POST", "/v1/take", {"script": "ids"})
        self.assertEqual((status, body["code"], body["result"]), (503, 4003, "IS_PIPE_NO_MEMORY"), body)
        self.assertTrue(body["message"], body)
        self.assertEqual(metric(first.metrics(), "rowpipe_store_errors_total"), 1)
        self.assertEqual(first.stop(), 0)
        self.assertEqual(second.stop(), 0)


if __name__ == "__main__":
    unittest.main()
