"""The k6, JMeter and Gatling examples' take requests, read out of the
examples' own files (method, path, headers, body) and sent to a real
`rowpipe serve` with the bank script: each gets rows of its own, the next
take gets the next rows, and every path the example extracts from the answer
finds the values of those rows of the data. The tools themselves are not
installed here; what they would send is."""

from __future__ import annotations

import http.client
import json
import re
import unittest
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Tuple, Union

from fixtures import EXAMPLES, Serve, data_rows

BANK = EXAMPLES / "bank"
SCRIPT = "transfer"  # the name the examples' READMEs register the bank script under
ACCOUNTS = data_rows(BANK / "data" / "accounts.csv")
CARDS = data_rows(BANK / "data" / "cards.csv")


@dataclass
class TakeRequest:
    method: str
    path: str
    headers: Dict[str, str]
    body: str
    # What the example reads out of the answer, as key paths (see key_path).
    extracts: List[str] = field(default_factory=list)


def one(pattern: str, text: str, what: str, flags: int = 0) -> re.Match:
    found = list(re.finditer(pattern, text, flags))
    if len(found) != 1:
        raise AssertionError(f"{what}: {len(found)} matches of {pattern!r}, one expected")
    return found[0]


def k6_request() -> TakeRequest:
    text = (EXAMPLES / "k6" / "transfer.js").read_text()
    call = one(r"http\.(\w+)\(`\$\{SERVE_URL\}\$\{TAKE_PATH\}`,\s*JSON\.stringify\(TAKE_BODY\),\s*\{\s*headers: TAKE_HEADERS",
               text, "k6 take call")
    take = one(r"^function takeRows\(\) \{\n(.*?)^\}", text, "k6 takeRows", re.S | re.M).group(1)
    return TakeRequest(
        method=call.group(1).upper(),
        path=one(r"^const TAKE_PATH = '([^']*)';", text, "TAKE_PATH", re.M).group(1),
        headers=json.loads(one(r"^const TAKE_HEADERS = (\{.*?\});", text, "TAKE_HEADERS", re.M).group(1)),
        # JSON.stringify of the object: the same JSON text, re-serialized.
        body=json.dumps(json.loads(one(r"^const TAKE_BODY = (\{.*?\});", text, "TAKE_BODY", re.M).group(1))),
        extracts=[m.group(1) for m in re.finditer(r"res\.json\('([^']*)'\)", take)])


def jmx_children(tree: ElementTree.Element) -> Iterator[Tuple[ElementTree.Element, ElementTree.Element]]:
    """The (element, its hashTree) pairs of a JMeter hashTree."""
    items = list(tree)
    for element, subtree in zip(items[::2], items[1::2]):
        assert subtree.tag == "hashTree", f"{element.tag} has no hashTree after it"
        yield element, subtree


def jmx_walk(tree: ElementTree.Element) -> Iterator[Tuple[ElementTree.Element, ElementTree.Element]]:
    for element, subtree in jmx_children(tree):
        yield element, subtree
        yield from jmx_walk(subtree)


def prop(element: ElementTree.Element, name: str) -> str:
    found = element.find(f"./*[@name='{name}']")
    if found is None:
        raise AssertionError(f"{element.tag} {element.get('testname')!r} has no {name}")
    return found.text or ""


def jmeter_request() -> TakeRequest:
    root = ElementTree.parse(EXAMPLES / "jmeter" / "transfer.jmx").getroot()
    once = [sub for element, sub in jmx_walk(root.find("hashTree")) if element.tag == "OnceOnlyController"]
    assert len(once) == 1, "one Once Only Controller expected"
    samplers = [(e, sub) for e, sub in jmx_children(once[0]) if e.tag == "HTTPSamplerProxy"]
    sampler, children = samplers[0]  # the first request of each thread
    assert prop(sampler, "HTTPSampler.domain") == "${ROWPIPE_HOST}", "the first request goes to rowpipe serve"
    assert prop(sampler, "HTTPSampler.postBodyRaw") == "true"
    bodies = sampler.findall(".//elementProp[@elementType='HTTPArgument']")
    assert len(bodies) == 1, "one raw body expected"
    headers: Dict[str, str] = {}
    extracts: List[str] = []
    for element, _ in jmx_children(children):
        if element.tag == "HeaderManager":
            for header in element.findall(".//elementProp[@elementType='Header']"):
                headers[prop(header, "Header.name")] = prop(header, "Header.value")
        elif element.tag == "JSONPostProcessor":
            extracts += prop(element, "JSONPostProcessor.jsonPathExprs").split(";")
    return TakeRequest(method=prop(sampler, "HTTPSampler.method"), path=prop(sampler, "HTTPSampler.path"),
                       headers=headers, body=prop(bodies[0], "Argument.value"), extracts=extracts)


def gatling_request() -> TakeRequest:
    text = (EXAMPLES / "gatling" / "TransferSimulation.java").read_text()
    chain = one(r"ChainBuilder takeRows = exec\((.*?)\);\n", text, "Gatling takeRows", re.S).group(1)
    call = one(r'\.(\w+)\(ROWPIPE_URL \+ "([^"]*)"\)', chain, "take call")
    body = one(r'StringBody\("""\n(.*?)"""\)', chain, "take body", re.S).group(1)
    return TakeRequest(
        method=call.group(1).upper(), path=call.group(2),
        headers={m.group(1): m.group(2) for m in re.finditer(r'\.header\("([^"]*)", "([^"]*)"\)', chain)},
        body=body.strip(),  # a text block's indentation and line ends are not the body's
        extracts=[m.group(1) for m in re.finditer(r'jsonPath\("([^"]*)"\)', chain)])


Key = Union[str, int]


def key_path(expression: str) -> List[Key]:
    """A JSONPath ($.a.b[0].c, [*]) or a k6/gjson selector (a.b.0.c, #) as
    keys; "*" takes every element of a list."""
    if expression.startswith("$"):
        keys: List[Key] = []
        for name, index in re.findall(r"\.([A-Za-z_]\w*)|\[(\d+|\*)\]", expression):
            keys.append(name or (index if index == "*" else int(index)))
        return keys
    return ["*" if part == "#" else int(part) if part.isdigit() else part for part in expression.split(".")]


def extract(document: Any, keys: List[Key]) -> Any:
    for n, key in enumerate(keys):
        if key == "*":
            return [extract(item, keys[n + 1:]) for item in document]
        document = document[key]
    return document


class ReplayTest(unittest.TestCase):
    def replay(self, request: TakeRequest, serve: Serve) -> Tuple[int, Any]:
        connection = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=10)
        try:
            connection.request(request.method, request.path, body=request.body.encode(), headers=request.headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def test_each_example_takes_rows_of_its_own(self) -> None:
        for tool, read in (("k6", k6_request), ("jmeter", jmeter_request), ("gatling", gatling_request)):
            with self.subTest(tool=tool):
                request = read()
                self.assertEqual(request.headers.get("Content-Type"), "application/json")
                self.assertEqual(len(request.extracts), 2, request.extracts)
                serve = Serve(self, "--script", f"{SCRIPT}={BANK / 'script.ini'},{BANK / 'config.ini'}")
                for user in range(2):
                    status, answer = self.replay(request, serve)
                    self.assertEqual(status, 200, answer)
                    self.assertEqual(answer["result"], "IS_PIPE_OK")
                    rows = answer["rows"]
                    # The next user's rows follow the last user's.
                    self.assertEqual((rows["Account"]["first"], rows["Account"]["last"]), (user + 1, user + 1))
                    self.assertEqual((rows["Card"]["first"], rows["Card"]["last"]), (3 * user + 1, 3 * user + 3))
                    account, cards = (extract(answer, key_path(e)) for e in request.extracts)
                    self.assertEqual(account, ACCOUNTS[user]["account_id"])
                    self.assertEqual(cards, [c["card_number"] for c in CARDS[3 * user:3 * user + 3]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
