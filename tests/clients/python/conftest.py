import os
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "clients", "python"))

from fake_server import FakeServer  # noqa: E402


def wait_until(predicate, timeout=10.0):
    """Polls predicate until it holds or the time runs out; gives its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.005)


@pytest.fixture
def server():
    s = FakeServer()
    yield s
    s.close()


# The real VesperSrv in a folder of its own, for the end-to-end tests.
@pytest.fixture
def real_server(tmp_path):
    # Here, not at the top: real_server imports wait_until from this module.
    from real_server import RealServer

    server = RealServer(tmp_path)
    server.start()
    yield server
    server.kill()
