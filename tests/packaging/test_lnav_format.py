"""The lnav format that comes with the server reads the files the real
server writes in the line and JSON forms: every row with its time, client
and text (lnav in scripts/packages.txt)."""

import os
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "clients", "python"))

from real_server import RealServer  # noqa: E402

FORMAT = os.path.join(HERE, "..", "..", "packaging", "lnav", "vesper.json")


def lnav(home, *arguments):
    env = dict(os.environ, HOME=str(home), TERM="dumb")
    done = subprocess.run(["lnav", *arguments], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_lnav_reads_the_line_and_json_forms(tmp_path):
    folder = tmp_path / "server"
    folder.mkdir()
    server = RealServer(folder)
    with open(folder / "VesperProperties.txt", "a") as f:
        f.write("VesperServer.LogRowFormat=line\nVesperClient[5].LogRowFormat=json\n")
    texts = ["row %d" % i for i in range(20)] + ["ERROR: the disk is full"]
    server.start()
    try:
        with socket.create_connection(("127.0.0.1", server.port)) as s:
            rows = "".join(
                "%d\tWrToLog\t0\t26-12-18 08:01:02\t%s\r\n" % (n, text) for text in texts for n in (3, 5)
            )
            s.sendall(rows.encode())
        assert server.stop() == 0
    finally:
        server.kill()

    home = tmp_path / "home"
    home.mkdir()
    lnav(home, "-i", FORMAT)
    query = ";SELECT client, log_level, log_body FROM %s"
    shown = lnav(home, "-n", "-c", query % "vesper_line", str(folder / "logs" / "cli3.log"))
    lines = shown.splitlines()[1:]
    assert [line.rstrip().split(None, 2) for line in lines] == [
        ["3", "error" if "ERROR" in text else "info", text] for text in texts
    ]
    # A JSON row is read once the line break behind it has come: all but the last.
    shown = lnav(home, "-n", "-c", query % "vesper_json", str(folder / "logs" / "cli5.log"))
    bodies = [line.rstrip().split(None, 2)[2] for line in shown.splitlines()[1:]]
    assert bodies[: len(texts) - 1] == ['["%s"]' % text for text in texts[:-1]]
