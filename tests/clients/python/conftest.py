import os
import subprocess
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


@pytest.fixture(scope="session")
def cert(tmp_path_factory):
    """The path of one of the keys and certificates of
    tests/common/make-test-certs ("server.pem", ...), made once for the run."""
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run([os.path.join(HERE, "..", "..", "common", "make-test-certs"), str(folder)], check=True)
    return lambda name: str(folder / name)


# The real VesperSrv in a folder of its own, for the end-to-end tests.
@pytest.fixture
def real_server(tmp_path):
    # Here, not at the top: real_server imports wait_until from this module.
    from real_server import RealServer

    server = RealServer(tmp_path)
    server.start()
    yield server
    server.kill()
