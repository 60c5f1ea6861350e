"""The web console in a browser against the real server: the client list,
live console lines, following and pausing, find and filter, commands, the
merged view, log files; and what the server refuses."""

import http.client
import json
import os
import re
import socket
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.keys import Keys
from wsproto import ConnectionType, WSConnection
from wsproto.events import AcceptConnection, CloseConnection, RejectConnection, Request, TextMessage

from conftest import TOKEN, ServerProcess, wait_until

TIME = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d$")
# The lines the server writes into a client's console about its connection.
CONNECTED = re.compile(r"^\u2014 connected \d\d:\d\d:\d\d \u2014$")
DISCONNECTED = re.compile(r"^\u2014 client disconnected \d\d:\d\d:\d\d \u2014$")


def client_texts(page, key):
    """The console's texts without the server's connection marks."""
    return [text for text in page.console_texts(key) if not (CONNECTED.match(text) or DISCONNECTED.match(text))]


def client_state(page, n):
    return page.js("""
        const item = document.querySelector(`li.client[data-n="${arguments[0]}"]`);
        return item && {connected: item.dataset.connected, state: item.querySelector('.state').textContent,
                        name: item.querySelector('.name').textContent,
                        swatch: getComputedStyle(item.querySelector('.swatch')).backgroundColor,
                        log: !item.querySelector('.open-log').hidden};
    """, n)


def test_client_list_follows_connections(page, peers, server):
    assert page.text('li.client[data-n="-1"] .name') == "server console"
    assert client_state(page, 1) == {"connected": "false", "state": "offline", "name": "Importer",
                                     "swatch": "rgb(0, 128, 0)", "log": True}
    assert client_state(page, 3)["log"] is False
    assert page.text("#status-listening") == "listening on 127.0.0.1:%d" % server.port

    importer = peers(1)
    exporter = peers(2)
    page.wait(lambda: client_state(page, 1)["connected"] == "true" and client_state(page, 2)["connected"] == "true",
              what="two clients connected")
    assert client_state(page, 1)["state"] == "connected"
    page.wait(lambda: page.text("#status-clients") == "2 of 9 clients connected", what="the status bar's count")

    importer.console("importer 1.4.2 started", "reading /srv/import/batch-0042.csv",
                     "row 1000 of 52000 imported", "slow disk: 812 ms for one write")
    exporter.console("waiting for work")
    page.open_console(1)
    page.wait(lambda: page.console_texts(1)[-1:] == ["slow disk: 812 ms for one write"], what="the importer's lines")
    if os.environ.get("VESPER_WEB_SCREENSHOT"):
        page.driver.save_screenshot(os.environ["VESPER_WEB_SCREENSHOT"])

    exporter.close()
    page.wait(lambda: [client_state(page, 2)[k] for k in ("connected", "state")] == ["false", "offline"],
              what="the exporter offline")
    page.wait(lambda: page.text("#status-clients") == "1 of 9 clients connected", what="the status bar's count")
    assert client_state(page, 1)["connected"] == "true"
    # The server's marks of the connection are lines like any other.
    page.open_console(2)
    page.wait(lambda: len(page.console_texts(2)) == 3, what="the exporter's lines and marks")
    connected, line, disconnected = page.console_texts(2)
    assert CONNECTED.match(connected) and DISCONNECTED.match(disconnected), (connected, disconnected)
    assert line == "waiting for work"


def test_console_lines_arrive_live_in_order(page, peers):
    feeder = peers(4)
    page.open_console(4)
    # Three messages of 100 rows each: the server reads one message of a
    # connection at a time, so they reach the page in separate batches.
    for batch in range(3):
        feeder.console(*["live %03d" % (batch * 100 + i) for i in range(100)])
    page.wait(lambda: page.console_texts(4)[-1:] == ["live 299"], what="the last line")
    shown = client_texts(page, 4)
    assert shown == ["live %03d" % i for i in range(300 - len(shown), 300)]
    assert page.text('.console[data-console="4"] .follow-state') == "following"
    assert page.rows_in_sight(4)[-1] == "live 299"

    times = page.texts('.console[data-console="4"] .line .time')
    assert all(TIME.match(t) for t in times), times
    page.one('.console[data-console="4"] .time-toggle').click()
    assert not page.one('.console[data-console="4"] .line .time').is_displayed()

    # The connection is lost: the page says so, connects again, subscribes
    # again and gets the console's history once more; each line shows once,
    # also one sent while it was away.
    page.js("window.__sockets.at(-1).close()")
    page.wait(lambda: page.state() == "disconnected", what="the page to notice")
    feeder.console("while away")
    page.wait(lambda: page.state() == "connected" and page.js("return window.__sockets.length") == 2,
              what="the page to connect again")
    page.wait(lambda: page.console_texts(4)[-1:] == ["while away"], what="the line sent while away")
    feeder.console("after the reconnect")
    page.wait(lambda: page.console_texts(4)[-1:] == ["after the reconnect"], what="the line after the reconnect")
    assert page.console_texts(4)[-3:] == ["live 299", "while away", "after the reconnect"]
    page.one('.console[data-console="4"] .find').send_keys("live ")
    page.wait(lambda: page.text('.console[data-console="4"] .find-count') == "300 matches", what="the count")


PAUSES = {
    "wheel": lambda page, lines: ActionChains(page.driver).scroll_from_origin(
        ScrollOrigin.from_element(lines), 0, -600).perform(),
    "PageUp": lambda page, lines: lines.send_keys(Keys.PAGE_UP),
    "Home": lambda page, lines: lines.send_keys(Keys.HOME),
}
RESUMES = {
    "new-lines button": lambda page, pane, lines: page.one(pane + ".new-lines").click(),
    "End": lambda page, pane, lines: lines.send_keys(Keys.END),
    "indicator": lambda page, pane, lines: page.one(pane + ".follow-state").click(),
}


@pytest.mark.parametrize("pause,resume", [("wheel", "new-lines button"), ("PageUp", "End"), ("Home", "indicator")])
def test_scrolling_up_pauses_until_resumed(page, peers, pause, resume):
    sorter = peers(5)
    pane = '.console[data-console="5"] '
    page.open_console(5)
    sorter.console(*["%s %03d" % (pause, i) for i in range(200)])
    page.wait(lambda: page.console_texts(5)[-1:] == ["%s 199" % pause], what="the first lines")
    lines = page.one(pane + ".lines")
    lines.click()
    PAUSES[pause](page, lines)
    page.wait(lambda: page.text(pane + ".follow-state") == "paused", what="the view to pause")
    in_sight = page.wait(lambda: "%s 199" % pause not in page.rows_in_sight(5) and page.rows_in_sight(5),
                         what="the view away from the end")
    assert not page.one(pane + ".new-lines").is_displayed()

    sorter.console(*["%s new %d" % (pause, i) for i in range(30)])
    page.wait(lambda: page.text(pane + ".new-lines") == "30 new lines" and page.one(pane + ".new-lines").is_displayed(),
              what="the count of new lines")
    assert page.rows_in_sight(5) == in_sight

    RESUMES[resume](page, pane, lines)
    page.wait(lambda: page.text(pane + ".follow-state") == "following", what="the view to follow")
    page.wait(lambda: page.rows_in_sight(5)[-1:] == ["%s new 29" % pause], what="the view at the end")
    assert not page.one(pane + ".new-lines").is_displayed()
    sorter.console("%s later" % pause)
    page.wait(lambda: page.rows_in_sight(5)[-1:] == ["%s later" % pause], what="the view following on")


SAMPLE = ["job alpha queued", "job beta queued", "ALPHA done twice: alpha", "gamma idle", "alphabet soup"]


def test_find_counts_and_steps_through_matches(page, peers):
    finder = peers(8)
    pane = '.console[data-console="8"] '
    page.open_console(8)
    finder.console(*SAMPLE)
    page.wait(lambda: client_texts(page, 8) == SAMPLE, what="the lines")
    find = page.one(pane + ".find")
    find.send_keys("alpha")
    page.wait(lambda: page.text(pane + ".find-count") == "4 matches", what="the count")

    def current():
        return page.js("""
            const mark = document.querySelector(arguments[0] + 'mark.current');
            return mark && [mark.closest('.text').textContent, [...mark.parentNode.querySelectorAll('mark')].indexOf(mark)];
        """, pane)

    steps = [
        (lambda: find.send_keys(Keys.ENTER), ["job alpha queued", 0]),
        (lambda: page.one(pane + ".find-next").click(), ["ALPHA done twice: alpha", 0]),
        (lambda: find.send_keys(Keys.ENTER), ["ALPHA done twice: alpha", 1]),
        (lambda: find.send_keys(Keys.SHIFT, Keys.ENTER), ["ALPHA done twice: alpha", 0]),
        (lambda: page.one(pane + ".find-prev").click(), ["job alpha queued", 0]),
        # Round the start to the last match.
        (lambda: page.one(pane + ".find-prev").click(), ["alphabet soup", 0]),
        (lambda: find.send_keys(Keys.ENTER), ["job alpha queued", 0]),
    ]
    for act, expected in steps:
        act()
        page.wait(lambda: current() == expected, what="the match %r" % expected)
    finder.console("one more alpha")
    page.wait(lambda: page.text(pane + ".find-count") == "5 matches", what="the count of arriving lines")
    find.send_keys(Keys.ESCAPE)
    page.wait(lambda: page.text(pane + ".find-count") == "" and not page.all(pane + "mark"), what="find cleared")


FILTERS = [
    # text, regular expression, lines shown, marked invalid
    ("queued", False, ["job alpha queued", "job beta queued"], False),
    ("ALPHA", False, ["job alpha queued", "ALPHA done twice: alpha", "alphabet soup"], False),
    (r"^(gamma|job b)", True, ["job beta queued", "gamma idle"], False),
    (r"ALPHA", True, ["ALPHA done twice: alpha"], False),
    (r"alpha (", True, SAMPLE, True),
    ("", False, SAMPLE, False),
]


def test_filter_shows_the_matching_lines(page, peers):
    filterer = peers(9)
    pane = '.console[data-console="9"] '
    page.open_console(9)
    filterer.console(*SAMPLE)
    page.wait(lambda: client_texts(page, 9) == SAMPLE, what="the lines")
    box = page.one(pane + ".filter")
    regex = page.one(pane + ".filter-regex")
    for text, is_regex, shown, invalid in FILTERS:
        box.send_keys(Keys.CONTROL, "a", Keys.DELETE)
        if regex.is_selected() != is_regex:
            regex.click()
        box.send_keys(text)
        page.wait(lambda: client_texts(page, 9) == shown, what="the lines of filter %r" % text)
        assert ("invalid" in box.get_attribute("class").split()) == invalid, text
    # A line that arrives is filtered too.
    box.send_keys("idle")
    filterer.console("still idle", "busy")
    page.wait(lambda: client_texts(page, 9) == ["gamma idle", "still idle"], what="the arriving lines filtered")


def test_typed_command_reaches_the_client_exactly(page, peers):
    exporter = peers(2)
    pane = '.console[data-console="2"] '
    page.wait(lambda: client_state(page, 2)["connected"] == "true", what="the exporter connected")
    page.open_console(2)
    command = page.one(pane + ".command")
    # Blanks at either end and inside stay as typed.
    command.send_keys(" restart  --now \u00fcber ", Keys.ENTER)
    page.wait(lambda: page.text(pane + ".answer") == "sent", what="the answer")
    pattern = re.compile(rb"^2\tCmdOfCons\t0\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t restart  --now \xc3\xbcber \r\n\r\n$")
    wait_until(lambda: exporter.got().endswith(b"\r\n\r\n"), what="the command at the client")
    assert pattern.match(exporter.got()), exporter.got()
    assert command.get_attribute("value") == ""

    command.send_keys("status", Keys.ENTER)
    wait_until(lambda: exporter.got().count(b"\tCmdOfCons\t") == 2, what="the second command")
    typed = " restart  --now \u00fcber "
    for key, expected in [(Keys.UP, "status"), (Keys.UP, typed), (Keys.UP, typed),
                          (Keys.DOWN, "status"), (Keys.DOWN, "")]:
        command.send_keys(key)
        assert command.get_attribute("value") == expected

    # Scheduler (3) is not connected.
    page.open_console(3)
    page.one('.console[data-console="3"] .command').send_keys("reload", Keys.ENTER)
    page.wait(lambda: (page.text('.console[data-console="3"] .answer') or "").startswith("cannot transmit: "),
              what="the refusal")


def test_own_console_answers_commands(page):
    page.open_console(-1)
    command = page.one('.console[data-console="-1"] .command')
    command.send_keys("?", Keys.ENTER)
    page.wait(lambda: any("sfw" in text for text in page.console_texts(-1)), what="the help lines")
    assert any(text.startswith(">> debug-options") for text in page.console_texts(-1))
    # A listing is one console line with line breaks: a row for each.
    command.send_keys("sca", Keys.ENTER)
    page.wait(lambda: "PresentOnName: Filterer" in page.console_texts(-1), what="the client listing")
    assert not any("\n" in text or "\r" in text for text in page.console_texts(-1))


def test_merged_view_interleaves_by_receive_time(page, peers):
    first, second = peers(6), peers(7)
    page.one('li.client[data-n="6"] input.merge').click()
    page.one('li.client[data-n="7"] input.merge').click()
    page.one("#open-merged").click()
    pane = '.console[data-console="merged"] '
    page.wait(lambda: page.all(pane + ".lines"), what="the merged view")
    assert page.all(pane + ".command") == []
    expected = []
    for i, peer in enumerate([first, second, second, first, second]):
        text = "step %d" % i
        peer.console(text)
        expected.append([("Merger A" if peer is first else "Merger B"), text])
        page.wait(lambda: page.console_texts("merged")[-1:] == [text], what=text)
    rows = page.js("""
        return [...document.querySelectorAll(arguments[0] + '.line')]
            .map((row) => [row.querySelector('.source').textContent, row.querySelector('.text').textContent]);
    """, pane)
    assert rows[-5:] == expected


def test_log_view_follows_the_file(page, peers, server):
    importer = peers(1)
    importer.log("log row one", "log row two")
    page.one('li.client[data-n="1"] .open-log').click()
    view = '.logview[data-log="1"] '
    link = page.one(view + "a.log-download")
    assert link.get_attribute("href") == server.base + "api/log/1/file"
    assert link.get_attribute("download") is not None
    # The server writes log files every few seconds; the view may open on a
    # file that does not exist yet.
    page.wait(lambda: "log row two" in page.text(view + "pre.log-text"), timeout=20, what="the first rows")
    # Two more rows, one flush apart: what was appended once must not come again.
    for text in ("appended \u00e9t\u00e9", "appended again"):
        importer.log(text)
        page.wait(lambda: page.text(view + "pre.log-text").endswith(text), timeout=20, what="the row %r" % text)
    with open(server.log_path("importer.log"), encoding="utf-8") as f:
        assert page.text(view + "pre.log-text") == f.read().replace("\r\n", "\n")
    assert page.text(view + "pre.log-text").split("\n")[-8:] == [
        "1", "0", "-", "appended \u00e9t\u00e9", "1", "0", "-", "appended again"]

    # Cut as a rotation by copy and truncate leaves it: the view starts over.
    os.truncate(server.log_path("importer.log"), 0)
    importer.log("after the cut")
    page.wait(lambda: page.text(view + "pre.log-text") == "1\n0\n-\nafter the cut", timeout=20,
              what="the view of the cut file")


def test_client_text_is_never_markup(page, peers):
    feeder = peers(4)
    page.open_console(4)
    hostile = "<img src=x onerror=window.__pwned=1><script>window.__pwned=2</script>"
    feeder.console(hostile)
    page.wait(lambda: page.console_texts(4)[-1:] == [hostile], what="the line")
    assert page.all(".lines img, .lines script") == []
    assert page.js("return window.__pwned === undefined")


def http_status(server, path, headers):
    host, port = server.base[len("http://"):-1].rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=5)
    try:
        connection.request("GET", "/" + path, headers=headers)
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Set-Cookie")
    finally:
        connection.close()


@pytest.mark.parametrize("path,headers,status", [
    ("", {}, 401),
    ("api/state", {}, 401),
    ("api/log/1?lines=5", {}, 401),
    ("app.js", {}, 401),
    ("?token=not-the-token", {}, 401),
    ("api/state", {"Cookie": "{cookie}=not-the-token"}, 401),
    ("api/state", {"Authorization": "Bearer not-the-token"}, 401),
    ("api/state", {"Authorization": "Bearer " + TOKEN}, 200),
    ("api/state", {"Cookie": "other=1; {cookie}=" + TOKEN}, 200),
    ("?token=" + TOKEN, {}, 303),
])
def test_http_needs_the_token(server, path, headers, status):
    got, cookie = http_status(server, path, {k: v.replace("{cookie}", server.cookie) for k, v in headers.items()})
    assert got == status
    # Only the address with the token hands out the cookie.
    assert (cookie is not None) == (status == 303)
    if cookie:
        assert cookie.startswith(server.cookie + "=" + TOKEN + ";") and "HttpOnly" in cookie


def test_page_drops_the_token_from_its_address(page, server):
    # The server redirects "/?token=" itself; the page removes a token that
    # reached it some other way.
    page.driver.get(server.base + "index.html?keep=1&token=" + TOKEN + "#here")
    page.wait(lambda: page.state() == "connected", what="the page to connect")
    assert page.driver.current_url == server.base + "index.html?keep=1#here"


def websocket_attempt(server, headers):
    """Opens /ws with the given headers; gives what the server sent: the
    events up to the first data message, or to the end."""
    host = server.base[len("http://"):-1]
    port = int(host.rsplit(":", 1)[1])
    ws = WSConnection(ConnectionType.CLIENT)
    events = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(ws.send(Request(host=host, target="/ws", extra_headers=[
            (name.encode(), value.encode()) for name, value in headers.items()])))
        while True:
            try:
                data = sock.recv(65536)
            except socket.timeout:
                pytest.fail("the server neither answered nor closed: %r" % events)
            ws.receive_data(data or None)
            for event in ws.events():
                events.append(event)
                if isinstance(event, TextMessage):
                    return events
            if not data or any(isinstance(e, (CloseConnection, RejectConnection)) for e in events):
                return events


@pytest.mark.parametrize("headers,refused", [
    ({"Origin": "{own}"}, True),
    ({"Origin": "{own}", "Cookie": "{cookie}=not-the-token"}, True),
    ({"Origin": "http://127.0.0.1:1", "Cookie": "{cookie}=" + TOKEN}, True),
    ({"Origin": "{own}", "Cookie": "{cookie}=" + TOKEN}, False),
], ids=["no token", "wrong token", "foreign origin", "own page"])
def test_websocket_refuses_strangers(server, headers, refused):
    own = server.base.rstrip("/")
    events = websocket_attempt(server, {k: v.replace("{own}", own).replace("{cookie}", server.cookie)
                                        for k, v in headers.items()})
    data = [e for e in events if isinstance(e, TextMessage)]
    if refused:
        assert data == []
        assert any(isinstance(e, RejectConnection) or (isinstance(e, CloseConnection) and e.code == 1008)
                   for e in events), events
    else:
        assert isinstance(events[0], AcceptConnection)
        assert json.loads(data[0].data)["type"] == "state"


def test_open_address_without_token_ends_the_headless_server(tmp_path):
    process = ServerProcess(tmp_path, web_listen="0.0.0.0:0", token=None)
    process.launch()
    try:
        status = process.process.wait(20)
    except subprocess.TimeoutExpired:
        process.stop()
        pytest.fail("the server went on serving")
    assert status == 1
    assert "VesperServer.WebToken" in process.stderr()
    assert "0.0.0.0" in process.stderr()
