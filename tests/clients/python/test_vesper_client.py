"""The Python client: its pure parts, and the client against a loopback stand-in."""

import re
import threading
import time

import pytest

from conftest import wait_until
from fake_server import is_question, rows_but_questions, texts_of
from vesper_client import (
    SERVER_PAUSE_MARK,
    Command,
    CommandParser,
    Refusal,
    SendQueue,
    VesperClient,
    build_row,
    clean_cell,
    format_row_date_time,
    truncate_row,
)


def client_for(server, client_no=3, **options):
    options.setdefault("reconnect_min", 0.02)
    options.setdefault("reconnect_max", 0.2)
    return VesperClient(client_no, server.port, **options)


# -- pure parts ---------------------------------------------------------------


@pytest.mark.parametrize(
    "text, cell",
    [
        ("plain", b"plain"),
        ("", b""),
        ("a\tb", b"a b"),
        ("l1\r\nl2", b"l1  l2"),
        ("lone\rcr and lone\nlf", b"lone cr and lone lf"),
        ("nul\0x", b"nul x"),
        ("\t\r\n\0", b"    "),
        (b"raw\tbytes", b"raw bytes"),
        (b"raw\rcr\x00nul", b"raw cr nul"),
        ("\u00e4", "\u00e4".encode()),
        (42, b"42"),
    ],
)
def test_clean_cell_turns_every_row_breaker_into_a_blank(text, cell):
    assert clean_cell(text) == cell


def test_build_row_and_date_time():
    assert build_row(3, b"WrToLog", "dt", ["disk full", "a\tb", ""]) == b"3\tWrToLog\t0\tdt\tdisk full\ta b\t"
    assert build_row(49, b"LifeSign", "dt") == b"49\tLifeSign\t0\tdt"
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}", format_row_date_time())
    assert format_row_date_time(1_700_000_000.007).endswith(".007")


def test_truncate_row_never_splits_a_character():
    text = "a\u00e4\u20ac".encode()  # 1 + 2 + 3 bytes
    assert [truncate_row(text, n) for n in range(1, 7)] == [
        b"a", b"a", "a\u00e4".encode(), "a\u00e4".encode(), "a\u00e4".encode(), text,
    ]


def test_command_parser_reads_commands_cut_anywhere_and_skips_the_rest():
    wire = (
        b"3\tCmdOfCons\t0\t06-02-03 14:05:09\tlist\r\n\r\n"
        b"3\tCmdOfCons\t0\tdt\tset\tlevel 2\r\n\r\n"
        b"3\tCmdOfCons\t0\tdt\r\n"  # no text cell
        b"3\tWrToCons\t0\tdt\tnot ours\r\n"
        b"x\tCmdOfCons\t0\tdt\tone\nx\tCmdOfCons\t0\tdt\ttwo\0gone\r\n"
    )
    expected = [
        Command(3, "06-02-03 14:05:09", "list"),
        Command(3, "dt", "set\tlevel 2"),
        Command(-1, "dt", "one"),
        Command(-1, "dt", "two"),
    ]
    for cut in range(len(wire) + 1):
        parser = CommandParser()
        assert parser.feed(wire[:cut]) + parser.feed(wire[cut:]) == expected, cut
        assert parser.pending_bytes == 0


def test_command_parser_drops_an_oversize_message_and_resumes():
    parser = CommandParser()
    junk = b"x" * (CommandParser.MAX_PENDING_BYTES // 2 + 1)
    parser.feed(junk)
    parser.feed(junk + b"\r")
    assert parser.pending_bytes <= 1
    assert parser.feed(b"\n3\tCmdOfCons\t0\tdt\tafter\r\n") == [Command(3, "dt", "after")]


REASON = "no client 7 in /etc/vesper/VesperProperties.txt"


@pytest.mark.parametrize(
    "wire, refusals",
    [
        (b"7\tRefused\t12\t2025-01-02 03:04:05.006\t" + REASON.encode() + b"\r\n",
         [Refusal(7, 12, "2025-01-02 03:04:05.006", REASON)]),
        (b"7\tRefused\t1\tdt\tsee\tthis\r\n", [Refusal(7, 1, "dt", "see\tthis")]),  # the reason keeps its tabs
        (b"7\tRefused\t5\tdt\r\n", [Refusal(7, 5, "dt", "")]),  # no reason: the count still counts
        (b"7\tRefused\t0\tdt\twhy\r\n", [Refusal(7, 0, "dt", "why")]),
        (b"x\tRefused\t2\tdt\twhy\r\n", [Refusal(-1, 2, "dt", "why")]),
        (b"7\tRefused\t18446744073709551615\tdt\tr\r\n", [Refusal(7, (1 << 64) - 1, "dt", "r")]),
        # Several in one message and across messages, in order.
        (b"7\tRefused\t2\tdt\ta\n7\tRefused\t3\tdt\tb\r\n7\tRefused\t4\tdt\tc\r\n",
         [Refusal(7, 2, "dt", "a"), Refusal(7, 3, "dt", "b"), Refusal(7, 4, "dt", "c")]),
        # Not a count the server writes.
        (b"7\tRefused\t-1\tdt\tr\r\n", []),
        (b"7\tRefused\t+1\tdt\tr\r\n", []),
        (b"7\tRefused\t\tdt\tr\r\n", []),
        (b"7\tRefused\t 3\tdt\tr\r\n", []),
        (b"7\tRefused\t3x\tdt\tr\r\n", []),
        (b"7\tRefused\t18446744073709551616\tdt\tr\r\n", []),
        # Not a whole header, another word, another letter case.
        (b"7\tRefused\t3\r\n", []),
        (b"7\trefused\t3\tdt\tr\r\n", []),
        (b"7\tRefusedRows\t3\tdt\tr\r\n", []),
        (b"7\tRefused\t3\tdt\tr\0\n7\tRefused\t4\tdt\tafter nul\r\n", [Refusal(7, 3, "dt", "r")]),
    ],
)
def test_refused_rows_give_their_count_and_reason_and_are_never_commands(wire, refusals):
    found = []
    assert CommandParser().feed(wire, found) == []
    assert found == refusals


def test_commands_and_refused_rows_together_cut_anywhere():
    wire = (
        b"3\tCmdOfCons\t0\tdt\tfirst\r\n\r\n"
        b"3\tRefused\t2\tdt\tno client 3\n3\tCmdOfCons\t0\tdt\tRefused\t9\r\n\r\n"
        b"3\tRefused\t1\tdt\tagain\r\n"
    )
    # A command whose text begins with the word is still a command.
    commands = [Command(3, "dt", "first"), Command(3, "dt", "Refused\t9")]
    refusals = [Refusal(3, 2, "dt", "no client 3"), Refusal(3, 1, "dt", "again")]
    for cut in range(len(wire) + 1):
        parser, found = CommandParser(), []
        assert parser.feed(wire[:cut], found) + parser.feed(wire[cut:], found) == commands, cut
        assert found == refusals, cut
    # Without a place for them, refused rows are passed over as before.
    assert CommandParser().feed(wire) == commands


def test_send_queue_batches_drops_and_reports_where_rows_went_missing():
    q = SendQueue(3, 1 << 20, lambda n: b"dropped %d" % n)
    assert q.push(b"r1") and q.push(b"r2") and q.push(b"r3")
    assert not q.push(b"lost1") and not q.push(b"lost2")
    message, rows = q.take_batch(1000, b"life")
    assert message == b"life\nr1\nr2\nr3\r\n" and rows == [b"r1", b"r2", b"r3"]
    assert q.push(b"r4")
    message, rows = q.take_batch(1000)
    assert rows == [b"dropped 2", b"r4"]
    assert q.dropped_total == 2 and q.pushed_total == 5

    q.push(b"123456789")
    q.push(b"abc")
    message, rows = q.take_batch(5)  # the first row always goes
    assert rows == [b"123456789"]
    q.give_back(rows)
    assert q.take_batch(1000)[1] == [b"123456789", b"abc"]

    # A row asked after the rows goes last and takes its room, LF included:
    # "ab", two rows of 9 and "xyz" make 3 + 20 + 3 + 2 = 28.
    for i in range(3):
        q.push(b"%d" % i * 9)
    assert q.take_batch(27, b"ab", b"xyz") == (b"ab\n000000000\nxyz\r\n", [b"000000000"])
    assert q.take_batch(28, b"ab", b"xyz")[1] == [b"111111111", b"222222222"]
    assert q.take_batch(1000, b"", b"ask") == (b"ask\r\n", [])
    assert q.take_batch(1000, b"life", b"ask") == (b"life\nask\r\n", [])


# -- against a loopback stand-in ----------------------------------------------


def test_asks_for_refused_rows_says_life_sign_first_and_sends_clean_rows_of_its_number(server):
    with client_for(server, 7) as client:
        client.log("disk full", "a\tb\r\nc\0d", "lone\rcr")
        client.console("hello\nworld")
        client.log()
        assert wait_until(lambda: len(server.rows()) >= 5)
    rows = server.rows()
    assert [texts_of(r) for r in rows] == [
        ["TellRefused"],
        ["LifeSign"],
        ["WrToLog", "disk full", "a b  c d", "lone cr"],
        ["WrToCons", "hello world"],
        ["WrToLog"],
        ["TellRefused"],
    ]
    assert len(rows[0].split(b"\t")) == 4
    for row in rows:
        cells = row.split(b"\t")
        assert cells[0] == b"7" and cells[2] == b"0"
        assert re.fullmatch(rb"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}", cells[3])


def test_batches_rows_into_paced_messages_below_the_limit(server):
    with client_for(server, max_message_bytes=1024, message_interval=0.05) as client:
        assert client.wait_connected(5)
        for i in range(300):
            assert client.log("row %d" % i)
        assert wait_until(lambda: len(rows_but_questions(server)) >= 301)
    assert rows_but_questions(server)[1:] == [["WrToLog", "row %d" % i] for i in range(300)]
    messages = server.messages()
    assert 5 < len(messages) < 60
    assert all(len(text) + 2 <= 1024 for _, text, _ in messages)
    # At most one message per interval (a bound on the rate, never on speed).
    assert messages[-1][2] - messages[0][2] + 0.05 >= (len(messages) - 1) * 0.05


def test_reconnects_after_the_server_went_away_and_says_life_sign_again(server):
    with client_for(server) as client:
        client.log("before")
        assert wait_until(lambda: len(server.rows()) >= 3)
        server.stop()
        assert wait_until(lambda: not client.connected)
        client.log("while away")
        server.restart()
        assert wait_until(lambda: client.connected)
        client.log("after")
        assert wait_until(lambda: len(server.rows()) >= 7)
        stats = client.stats()
    assert [texts_of(r) for r in server.rows()] == [
        ["TellRefused"], ["LifeSign"], ["WrToLog", "before"],
        ["TellRefused"], ["LifeSign"], ["WrToLog", "while away"], ["WrToLog", "after"], ["TellRefused"],
    ]
    assert server.messages()[-1][0] == 1
    assert stats["connects"] == 2 and stats["rows_dropped"] == 0


def test_counts_dropped_rows_and_reports_them_where_they_went_missing(server):
    server.stop()
    with client_for(server, max_queued_rows=5) as client:
        assert wait_until(lambda: client.stats()["connect_failures"] > 0)
        assert "refused" in client.stats()["last_error"]
        assert sum(client.log("r%d" % i) for i in range(8)) == 5
        assert client.stats()["rows_dropped"] == 3
        server.restart()
        assert wait_until(lambda: len(server.rows()) >= 7)
        client.log("after the gap")
        assert wait_until(lambda: len(server.rows()) >= 9)
    rows = rows_but_questions(server)
    assert rows[5] == ["WrToLog", "r4"]
    assert rows[6][0] == "WrToLog" and "3 rows dropped" in rows[6][1]
    assert rows[7] == ["WrToLog", "after the gap"]


def test_a_full_queue_never_holds_the_caller_back(server):
    server.set_reading(False)
    client = client_for(server, max_queued_rows=1000)
    assert client.wait_connected(5)
    text = "x" * 1000
    for _ in range(20_000):  # with a blocking call this would never end
        client.log(text)
    stats = client.stats()
    assert stats["rows_dropped"] > 0
    assert stats["rows_accepted"] + stats["rows_dropped"] == 20_000
    client.close(0)


def test_a_batch_cut_short_by_the_server_goes_again_whole(server):
    server.set_reading(False)
    with client_for(server) as client:
        assert client.wait_connected(5)
        pad = "." * 1000
        rows = 12_000  # more than the kernel buffers hold
        for i in range(rows):
            assert client.log(str(i), pad)
        assert wait_until(lambda: client.stats()["bytes_unwritten"] > 0 and client.stats()["messages_sent"] > 1)
        server.reset_connections()  # what the server's kernel held is lost
        server.set_reading(True)
        assert wait_until(lambda: client.stats()["connects"] == 2)
        assert client.flush(30)
        assert client.stats()["rows_dropped"] == 0
    received = server.rows()
    assert texts_of(received[0]) == ["TellRefused"]
    numbers = [int(texts_of(r)[1]) for r in received if texts_of(r)[0] == "WrToLog"]
    assert numbers[0] > 0, "the first rows were in flight and are lost with the server's kernel"
    assert numbers == list(range(numbers[0], rows)), "no gap and nothing twice"


def test_hands_commands_to_poll_or_to_the_handler(server):
    with client_for(server) as client:
        assert wait_until(lambda: server.open_connections() == 1)
        # A "Refused" row between them is counted, never taken for a command.
        server.send_to(
            0,
            b"3\tCmdOfCons\t0\t26-01-02 10:11:12\tfirst\r\n\r\n3\tRefused\t2\tdt\tno client 3\r\n"
            b"3\tCmdOfCons\t0\tdt\tsecond\r\n\r\n",
        )
        first = wait_until(client.poll_command)
        assert first == Command(3, "26-01-02 10:11:12", "first")
        assert wait_until(client.poll_command).text == "second"
        assert client.poll_command() is None
        assert client.stats()["rows_refused"] == 2

        handled = []
        got = threading.Event()
        client.set_command_handler(lambda c: (handled.append(c.text), got.set()))
        server.send_to(0, b"3\tCmdOfCons\t0\tdt\tset\tlevel 2\r\n\r\n")
        assert got.wait(10)
        assert handled == ["set\tlevel 2"]
        assert client.poll_command() is None


def test_flush_and_close_hand_everything_queued_to_the_server(server):
    client = client_for(server)
    for i in range(50):
        client.log("a%d" % i)
    assert client.flush(10)
    assert client.stats()["rows_sent"] == 50
    for i in range(50):
        client.log("b%d" % i)
    client.close(5)
    # The server had read everything before close returned: it waits for the
    # answer to the question after the last row.
    rows = rows_but_questions(server)
    assert len(rows) == 101
    assert rows[50] == ["WrToLog", "a49"] and rows[100] == ["WrToLog", "b49"]
    assert is_question(server.rows()[-1])
    assert not client.log("after close")


@pytest.mark.parametrize("report", [True, False])
def test_unreachable_server_is_reported_and_does_not_hold_up_close(server, capsys, report):
    server.stop()
    client = client_for(server, report_on_close=report)
    assert not client.wait_connected(0.2)
    assert client.log("queued while the server is away")
    assert str(server.port) in client.stats()["last_error"]
    capsys.readouterr()
    client.close(0.3)
    stats = client.stats()
    assert stats["rows_dropped"] == 1
    said = capsys.readouterr().err
    if report:
        assert said == "vesper_client: client 3: 1 rows could not be delivered (%s)\n" % stats["last_error"]
        assert "cannot connect to 127.0.0.1:%d" % server.port in said
    else:
        assert said == ""


def test_learns_the_rows_the_server_refused_while_it_runs_and_at_close(server, capsys):
    """A client that runs for long asks again with its rows, at most once a
    second; at close it asks after the last row, and close() returns as soon
    as that is answered."""
    reason = "no client 3 in /etc/vesper/VesperProperties.txt"
    server.refuse_client(3, reason)
    client = client_for(server, close_timeout=20)
    for i in range(5):
        client.log("first %d" % i)
    # LifeSign and the five rows; a question is no row to refuse.
    assert wait_until(lambda: client.stats()["rows_refused"] == 6)
    assert client.stats()["last_refused_reason"] == reason
    asked = [at for _, text, at in server.messages() if b"\tTellRefused\t" in text]
    assert len(asked) >= 2
    assert all(b - a >= 0.9 for a, b in zip(asked, asked[1:])), "at most one question a second"

    for i in range(4):
        client.log("second %d" % i)
    capsys.readouterr()
    start = time.monotonic()
    client.close()
    assert time.monotonic() - start < 10
    stats = client.stats()
    assert stats["rows_refused"] == 10 and stats["last_refused_reason"] == reason
    assert stats["rows_dropped"] == 0 and stats["rows_sent"] == 9
    assert capsys.readouterr().err == "vesper_client: client 3: 10 rows refused by the server: %s\n" % reason
    assert is_question(server.rows()[-1])


def test_close_ends_its_side_only_once_the_last_question_is_answered(server):
    """The server closes as soon as it reads the client's end, and an answer it
    has not sent by then is lost."""
    server.refuse_client(3, "not taken")
    client = client_for(server)
    assert wait_until(lambda: server.answers_sent() == 1)
    server.hold_answers(True)
    for i in range(4):
        client.log("row %d" % i)
    closing = threading.Thread(target=client.close, args=(20,))
    closing.start()
    # The question follows the rows, in the same message or alone.
    assert wait_until(lambda: len(server.rows()) >= 7 and is_question(server.rows()[-1]))
    assert server.ends_seen() == 0
    server.hold_answers(False)
    closing.join()
    assert server.ends_seen() == 1
    # LifeSign and the four rows, all in the last answer.
    assert client.stats()["rows_refused"] == 5
    assert client.stats()["last_error"] == "", "an end of stream asked for is no failure"


@pytest.mark.parametrize(
    "kind, timeout, at_least, below",
    [
        ("answers", 20, 0, 5),
        ("old", 20, 0.5, 5),
        ("never closes", 0.3, 0.3, 5),
        ("holds the last answer", 1.5, 1.5, 6.5),
        ("old after reconnecting", 20, 0.5, 5),
    ],
)
def test_close_waits_for_the_answers_and_the_servers_end_within_their_bounds(server, capsys, kind, timeout, at_least, below):
    """For the answers: within the close timeout on a connection that has
    answered before, half a second on one that has not (a server of before
    never answers; each connection counts on its own). Then for the server's
    end, within the close timeout."""
    server.refuse_client(4, "rows of another client")  # not ours: nothing to tell
    server.set_answering(kind != "old")
    server.set_closing_at_end(kind != "never closes")
    client = client_for(server)
    if kind in ("holds the last answer", "old after reconnecting"):
        assert wait_until(lambda: server.answers_sent() == 1)
        server.hold_answers(kind == "holds the last answer")
    if kind == "old after reconnecting":
        server.set_answering(False)
        server.reset_connections()
        assert wait_until(lambda: client.stats()["connects"] == 2 and len(server.rows()) >= 4)
    for i in range(20):
        client.log("row %d" % i)
    capsys.readouterr()
    start = time.monotonic()
    client.close(timeout)
    took = time.monotonic() - start
    assert at_least <= took < below
    assert wait_until(lambda: rows_but_questions(server).count(["WrToLog", "row 19"]) == 1)
    assert is_question(server.rows()[-1])
    stats = client.stats()
    assert stats["rows_refused"] == 0 and stats["rows_dropped"] == 0 and stats["rows_sent"] == 20
    assert not stats["connected"]
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize(
    "client_no, port, message_bytes",
    [(-1, 4800, 4096), (50, 4800, 4096), (3, 0, 4096), (3, 65536, 4096), (3, 4800, 1023), (3, 4800, SERVER_PAUSE_MARK + 1)],
)
def test_rejects_what_no_server_can_have(client_no, port, message_bytes):
    with pytest.raises(ValueError):
        VesperClient(client_no, port, max_message_bytes=message_bytes)
