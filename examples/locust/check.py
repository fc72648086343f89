"""Checks a test server's record: no account row or card row used by two
users, and every user used exactly the rows its ranges name.

    python3 check.py record.jsonl [--users N]

Exit status 0 when the record is sound, 1 with the problems listed.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections import defaultdict
from pathlib import Path
from typing import Dict, List, Optional, Set


def read_record(path: Path) -> List[dict]:
    with path.open(encoding="utf-8") as file:
        return [json.loads(line) for line in file if line.strip()]


def problems(entries: List[dict], users: Optional[int] = None) -> List[str]:
    """What is wrong with a run, as sentences; empty when nothing is."""
    found: List[str] = []
    used_by: Dict[str, Dict[int, Set[str]]] = {"Account": defaultdict(set), "Card": defaultdict(set)}
    used: Dict[str, Dict[str, Set[int]]] = {"Account": defaultdict(set), "Card": defaultdict(set)}
    claimed: Dict[str, dict] = {}
    for entry in entries:
        user = entry.get("user") or "?"
        if entry.get("status") != 200:
            found.append(f"user {user}: {entry.get('path')} answered {entry.get('status')}")
        if entry.get("rows") is not None:
            claimed.setdefault(user, entry["rows"])
        for parameter, key in (("Account", "account_row"), ("Card", "card_row")):
            row = entry.get(key)
            if row is not None:
                used_by[parameter][row].add(user)
                used[parameter][user].add(row)
    for parameter, rows in used_by.items():
        shared = {row: sorted(names) for row, names in rows.items() if len(names) > 1}
        for row in sorted(shared):
            found.append(f"{parameter} row {row} used by {len(shared[row])} users: {', '.join(shared[row])}")
    for user in sorted(claimed):
        for parameter in ("Account", "Card"):
            first, last = claimed[user].get(parameter, (1, 0))
            named = set(range(first, last + 1))
            if used[parameter][user] != named:
                found.append(
                    f"user {user}: {parameter} rows used {sorted(used[parameter][user])}, its range names {first}-{last}"
                )
    if users is not None and len(claimed) != users:
        found.append(f"{len(claimed)} users seen, {users} expected")
    return found


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("record", type=Path)
    parser.add_argument("--users", type=int, help="the number of users the run started")
    args = parser.parse_args(argv)
    entries = read_record(args.record)
    found = problems(entries, args.users)
    for line in found:
        print(line)
    print(f"{len(entries)} requests; " + ("rows unique to each user" if not found else f"{len(found)} problems"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
