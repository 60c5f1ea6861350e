"""The README's commands run as written. Every fenced block whose info
string is "sh runnable" is run by bash, in order, in a folder of its own
(with build/bin on PATH, as after an install) against the real VesperSrv
started with the README's own property file; the ports 4800 and 4801 of the
text become the ones the server got. A block passes when bash ends with 0,
and the rows the blocks sent are in the client's log file."""

import os
import re
import signal
import socket
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(SOURCE, "README.md")


def bin_dir():
    return os.path.abspath(os.environ.get("VESPER_BIN_DIR") or os.path.join(SOURCE, "build", "bin"))


def blocks(text, info):
    """The bodies of the fenced blocks with this info string, in order."""
    found = re.findall(r"^```" + re.escape(info) + r"\n(.*?)^```$", text, flags=re.M | re.S)
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def readme():
    with open(README, encoding="utf-8") as f:
        return f.read()


def test_every_runnable_block_runs(readme, tmp_path):
    runnable = blocks(readme, "sh runnable")
    assert len(runnable) >= 3, "the README marks its runnable blocks with ```sh runnable"
    # The property file of "The configuration", as the README shows it.
    (config,) = [b for b in blocks(readme, "ini") if "VesperServer.HostTcpIpPortNb" in b]
    port, web_port = free_port(), free_port()
    ports = {"4800": str(port), "4801": str(web_port)}

    def with_ports(text):
        return re.sub(r"\b(4800|4801)\b", lambda m: ports[m.group(1)], text)

    # The folder looks like the source folder where blocks name it: the
    # Python client to install, and the server's log folder under build/bin.
    work = tmp_path / "work"
    (work / "build" / "bin").mkdir(parents=True)
    os.symlink(os.path.join(SOURCE, "clients"), work / "clients")
    server_folder = work / "build" / "bin"
    (server_folder / "logs").mkdir()
    (server_folder / "VesperProperties.txt").write_text(with_ports(config))
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = dict(
        os.environ,
        HOME=str(tmp_path / "home"),
        PATH=bin_dir() + os.pathsep + os.environ["PATH"],
        XDG_RUNTIME_DIR=str(runtime),
        XDG_CONFIG_HOME=str(tmp_path / "config"),
        XDG_STATE_HOME=str(tmp_path / "state"),
        QT_QPA_PLATFORM="offscreen",
        PYTHONDONTWRITEBYTECODE="1",
    )
    os.makedirs(env["HOME"])
    server = subprocess.Popen(
        [os.path.join(bin_dir(), "VesperSrv"), "--headless", "--config", str(server_folder / "VesperProperties.txt")],
        cwd=server_folder,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        listening = server.stdout.readline()
        assert listening.startswith("VesperSrv listening on 127.0.0.1:%d " % port), (
            listening + server.stderr.read()
        )
        for block in runnable:
            done = subprocess.run(
                ["bash", "-e", "-c", with_ports(block)],
                cwd=work,
                env=env,
                capture_output=True,
                text=True,
                timeout=120,
            )
            assert done.returncode == 0, "%s\nstdout:\n%s\nstderr:\n%s" % (block, done.stdout, done.stderr)
    finally:
        server.send_signal(signal.SIGTERM)
        status = server.wait(30)
    assert status == 0
    log = (server_folder / "logs" / "importer.log").read_text()
    for text in ("disk full", "first", "second", "backup started", "backup done"):
        assert text in log, log
