"""The web console end to end: the real VesperSrv run headless in a temporary
folder, client programs as plain sockets, the page in Debian's chromium
driven through chromedriver, and raw HTTP and WebSocket peers for what a
browser would never send."""

import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "web-test-token-6c1f0e"

# Clients 1 to 3 are the ones a reader of the screenshot sees; the others
# give each test a console of its own.
CLIENTS = {
    1: ("Importer", "green", "importer.log"),
    2: ("Exporter", "blue", "exporter.log"),
    3: ("Scheduler", "red", None),
    4: ("Feeder", "teal", None),
    5: ("Sorter", "pink", None),
    6: ("Merger A", "brown", None),
    7: ("Merger B", "grey", None),
    8: ("Finder", "yellow", None),
    9: ("Filterer", "white", None),
}

LISTENING = re.compile(r"^VesperSrv listening on 127\.0\.0\.1:(\d+) .*web console (http://127\.0\.0\.1:\d+/)\?token=")


def bin_dir():
    return os.environ.get("VESPER_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "bin")


def wait_until(predicate, timeout=10.0, what="the condition"):
    """Polls predicate until it gives a true value, which it returns; fails
    the test when the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            pytest.fail("timed out waiting for %s (last value %r)" % (what, value))
        time.sleep(0.02)


def properties(folder, web_listen="127.0.0.1:0", token=TOKEN):
    lines = [
        "VesperServer.LogYourself=yes",
        "VesperServer.LogFileName=own.log",
        "VesperServer.LogDirectory=logs",
        "VesperServer.HostTcpIpPortNb=0",
        "VesperServer.ListenAddress=127.0.0.1",
        "VesperServer.WebListen=" + web_listen,
    ]
    if token:
        lines.append("VesperServer.WebToken=" + token)
    for n, (name, color, log) in CLIENTS.items():
        lines.append("VesperClient[%d].PresentOnName=%s" % (n, name))
        lines.append("VesperClient[%d].PresentOnColor=%s" % (n, color))
        if log:
            lines.append("VesperClient[%d].LogFileName=%s" % (n, log))
    path = os.path.join(str(folder), "VesperProperties.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


class ServerProcess:
    """VesperSrv --headless with its property file, log folder and runtime
    folder (where it leaves the web console's address) in one temporary
    folder; both ports are chosen by the system and read back from the
    listening line."""

    def __init__(self, folder, **config):
        self.folder = str(folder)
        os.makedirs(os.path.join(self.folder, "logs"), exist_ok=True)
        os.makedirs(os.path.join(self.folder, "run"), exist_ok=True)
        self.config = properties(self.folder, **config)
        self.stdout_path = os.path.join(self.folder, "stdout.txt")
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        self.process = None
        self.port = None
        self.base = None
        self.web_port = None
        self.cookie = None

    def launch(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.folder, "run"))
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [os.path.join(bin_dir(), "VesperSrv"), "--headless", "--config", self.config],
                cwd=self.folder, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def start(self):
        self.launch()

        def listening():
            with open(self.stdout_path) as f:
                match = LISTENING.match(f.readline())
            return match or self.process.poll() is not None

        wait_until(listening, 20, "the listening line")
        with open(self.stdout_path) as f:
            match = LISTENING.match(f.readline())
        assert match, "VesperSrv did not start: " + self.stderr()
        self.port = int(match.group(1))
        self.base = match.group(2)
        self.web_port = int(self.base.rstrip("/").rsplit(":", 1)[1])
        # Browsers keep cookies by host, not by port: the name tells the
        # servers of one host apart.
        self.cookie = "vesper_token_%d" % self.web_port

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def log_path(self, name):
        return os.path.join(self.folder, "logs", name)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Peer:
    """A client program: a socket sending rows as the wire wants them (cells
    by TAB, rows of one message by LF, the message ended by CR LF) and
    keeping every byte the server sends back."""

    def __init__(self, port, n):
        self.n = n
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.received = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data

    def got(self):
        with self.lock:
            return bytes(self.received)

    def send(self, command, texts):
        rows = ["%d\t%s\t0\t-\t%s" % (self.n, command, text) for text in texts]
        self.sock.sendall(("\n".join(rows) + "\r\n").encode("utf-8"))

    def life_sign(self):
        self.sock.sendall(("%d\tLifeSign\t0\t-\r\n" % self.n).encode())

    def console(self, *texts):
        self.send("WrToCons", texts)

    def log(self, *texts):
        self.send("WrToLog", texts)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# Recorded before the page's scripts run, so that a test can end the page's
# WebSocket as a network would; the page itself has no hook for it.
RECORD_SOCKETS = """
(() => {
    const Original = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = function (...args) {
        const ws = new Original(...args);
        window.__sockets.push(ws);
        return ws;
    };
    window.WebSocket.prototype = Original.prototype;
    Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
})();
"""


def make_browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + str(folder), "--window-size=1280,800",
                 # A wheel or PageUp moves the view at once, not over frames.
                 "--disable-smooth-scrolling"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # The page's size, whatever the window's frame takes.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_SOCKETS})
    return driver


class Page:
    """The web console in the browser, with the few look-ups the tests share."""

    def __init__(self, driver, server):
        self.driver = driver
        self.server = server

    def open(self):
        self.driver.get(self.server.base + "?token=" + TOKEN)
        self.wait(lambda: self.state() == "connected", what="the page to connect")
        self.wait(lambda: len(self.all('li.client[data-n="1"]')) == 1, what="the client list")

    def state(self):
        return self.js("return document.querySelector('#page-state').dataset.state")

    def wait(self, predicate, timeout=10, what="the page"):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(lambda _: predicate())
        except Exception as error:
            pytest.fail("timed out waiting for %s: %s" % (what, error))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def one(self, css):
        return self.driver.find_element("css selector", css)

    def all(self, css):
        return self.driver.find_elements("css selector", css)

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css)

    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def console_texts(self, key):
        """The texts of the rows the console has in its document (those in
        sight and a few beyond)."""
        return self.texts('.console[data-console="%s"] .line .text' % key)

    def rows_in_sight(self, key):
        """The texts of the rows wholly inside the console's scrolled view."""
        return self.js("""
            const lines = document.querySelector(`.console[data-console="${arguments[0]}"] .lines`);
            const box = lines.getBoundingClientRect();
            return [...lines.querySelectorAll('.line')]
                .filter((row) => { const r = row.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; })
                .map((row) => row.querySelector('.text').textContent);
        """, str(key))

    def open_console(self, n):
        self.one('li.client[data-n="%d"] .name' % n).click()
        self.wait(lambda: self.js("const p = document.querySelector(`.console[data-console='${arguments[0]}']`);"
                                  "return p !== null && !p.hidden", str(n)), what="console %d to open" % n)

    def script_errors(self):
        """What the browser reported as a script error or a blocked resource."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE" and "Failed to load resource" not in entry["message"]]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    process = ServerProcess(tmp_path_factory.mktemp("server"))
    process.start()
    yield process
    process.stop()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    driver = make_browser(tmp_path_factory.mktemp("chromium"))
    yield driver
    driver.quit()


@pytest.fixture
def page(browser, server):
    """The page loaded afresh; no script error may happen while a test uses it."""
    page = Page(browser, server)
    browser.get_log("browser")
    page.open()
    yield page
    assert page.script_errors() == []


@pytest.fixture
def peers(server):
    """Client programs for one test, closed at its end."""
    made = []

    def connect(n, announce=True):
        peer = Peer(server.port, n)
        made.append(peer)
        if announce:
            peer.life_sign()
        return peer

    yield connect
    for peer in made:
        peer.close()
