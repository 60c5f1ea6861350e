"""The Python client's protocol words and limits are the server's.

The C++ headers are the one source: the words in transport/ProtocolWords.h,
the receive limits in transport/BacklogLimits.h. This reads them as text, so a
word changed or added there fails here until vesper_client follows.
"""

import codecs
import os
import re

import pytest

import vesper_client

TRANSPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "transport")

_WORD = re.compile(
    r"^inline\s+constexpr\s+(?:char|std::string_view)\s+(?P<name>\w+)\s*=\s*"
    r"(?P<quote>['\"])(?P<body>(?:[^\\'\"]|\\.)*)(?P=quote);$"
)
_LIMIT = re.compile(r"^inline\s+constexpr\s+std::size_t\s+(?P<name>\w+)\s*=\s*(?P<value>[^;]+);$")


def _lines(header):
    with open(os.path.join(TRANSPORT, header), encoding="utf-8") as f:
        return [line.strip() for line in f]


def _python_name(cpp_name):
    """cmdOfCons -> CMD_OF_CONS."""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", cpp_name).upper()


def _protocol_words():
    words = {}
    for line in _lines("ProtocolWords.h"):
        if not line.startswith("inline"):
            continue
        match = _WORD.match(line)
        # A word written some other way would be skipped without a word here.
        assert match, f"cannot read this line of ProtocolWords.h: {line}"
        words[match["name"]] = codecs.decode(match["body"], "unicode_escape").encode("latin-1")
    return words


PROTOCOL_WORDS = _protocol_words()


def test_the_header_holds_the_command_words():
    assert {"lifeSign", "wrToCons", "wrToLog", "cmdOfCons"} <= PROTOCOL_WORDS.keys()


@pytest.mark.parametrize("cpp_name", sorted(PROTOCOL_WORDS))
def test_word_equals_the_servers(cpp_name):
    python_name = _python_name(cpp_name)
    assert hasattr(vesper_client, python_name), f"vesper_client has no {python_name} for {cpp_name}"
    assert getattr(vesper_client, python_name) == PROTOCOL_WORDS[cpp_name]


def _size_value(expression):
    """The value of a limit written as `std::size_t { 256 } << 10` or a plain number."""
    plain = re.sub(r"std::size_t\s*\{\s*(\d+)\s*\}", r"\1", expression).strip()
    assert re.fullmatch(r"\d+(\s*<<\s*\d+)?", plain), f"cannot read the limit {expression!r}"
    value, _, shift = plain.partition("<<")
    return int(value) << int(shift or 0)


@pytest.mark.parametrize(
    "cpp_name, python_name",
    [("kBacklogPauseMark", "SERVER_PAUSE_MARK"), ("kBacklogHardLimit", "SERVER_HARD_LIMIT")],
)
def test_receive_limit_equals_the_servers(cpp_name, python_name):
    limits = {m["name"]: m["value"] for m in map(_LIMIT.match, _lines("BacklogLimits.h")) if m}
    assert cpp_name in limits, f"BacklogLimits.h has no {cpp_name}"
    assert getattr(vesper_client, python_name) == _size_value(limits[cpp_name])
