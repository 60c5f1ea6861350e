"""A program that logs through VesperHandler and simply ends: the interpreter's
exit sends what the handler holds, for a bounded time, and says on stderr what
could not be delivered or was refused. Each case is a real Python process."""

import os
import socket
import subprocess
import sys
import time

import pytest

MODULE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "clients", "python")
RECORDS = 1000

# No close(), no logging.shutdown(): the program just ends.
PROGRAM = """
import logging, sys
from vesper_client import VesperHandler

log = logging.getLogger("importer")
log.propagate = False
log.setLevel(logging.INFO)
log.addHandler(VesperHandler(client_no=3, port=int(sys.argv[1]), **eval(sys.argv[2])))
for i in range(%d):
    log.info("record %%d", i)
""" % RECORDS


def run_program(port, **handler_options):
    env = dict(os.environ, PYTHONPATH=MODULE_DIR, PYTHONDONTWRITEBYTECODE="1")
    start = time.monotonic()
    done = subprocess.run(
        [sys.executable, "-c", PROGRAM, str(port), repr(handler_options)],
        env=env, capture_output=True, text=True, timeout=60,
    )
    return done, time.monotonic() - start


def closed_port():
    """A loopback port that nothing listens on: connecting is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Unanswering:
    """A loopback listener whose accept queue is full, so the kernel drops
    further connection attempts unanswered: a connect waits for its timeout."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        while True:
            s = socket.socket()
            s.settimeout(0.2)
            try:
                s.connect(("127.0.0.1", self.port))
            except (socket.timeout, BlockingIOError):
                s.close()
                break
            self.fillers.append(s)

    def close(self):
        for s in self.fillers:
            s.close()
        self.listener.close()


@pytest.mark.parametrize("down", ["refused", "unanswered"])
def test_with_the_server_down_the_exit_says_what_was_lost_within_the_close_timeout(down):
    close_timeout = 1.0
    unanswering = Unanswering() if down == "unanswered" else None
    port = unanswering.port if unanswering else closed_port()
    try:
        # A connect timeout far past the close timeout: the exit must not wait it out.
        done, took = run_program(port, close_timeout=close_timeout, connect_timeout=30.0)
    finally:
        if unanswering:
            unanswering.close()
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(
        "vesper_client: client 3: %d rows could not be delivered (cannot connect to 127.0.0.1:%d: " % (RECORDS, port)
    ), done.stderr
    assert done.stderr.count("\n") == 1, done.stderr
    # The interpreter's own start and stop on top of the close timeout; a wait
    # for the connect timeout would be 30 s.
    assert took < close_timeout + 10, took


@pytest.mark.parametrize("refusing", [False, True], ids=["server takes all", "server refuses all"])
def test_with_the_server_up_every_record_arrives_before_the_exit(server, refusing):
    reason = "no client 3 in /etc/vesper/VesperProperties.txt"
    if refusing:
        server.refuse_client(3, reason)
    done, took = run_program(server.port)
    assert done.returncode == 0, done.stderr
    # Read by the server before the program was gone: the exit waits for the
    # answer to the question after the last record.
    rows = server.rows()
    assert [r.split(b"\t")[1] for r in rows[:2]] == [b"TellRefused", b"LifeSign"]
    assert rows[-1].split(b"\t")[1] == b"TellRefused"
    assert [r.split(b"\t")[4:] for r in rows[2:] if r.split(b"\t")[1] != b"TellRefused"] == [
        [b"INFO", b"importer", b"record %d" % i] for i in range(RECORDS)
    ]
    if refusing:
        # LifeSign and every record.
        assert done.stderr == "vesper_client: client 3: %d rows refused by the server: %s\n" % (RECORDS + 1, reason)
    else:
        assert done.stderr == ""
    assert took < 30
