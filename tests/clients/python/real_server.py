"""The real VesperSrv, copied into a temporary folder (it reads the property
file beside its resolved path, so a link would not do) with clients 3
(cli3.log) and 5 (cli5.log), its own log own.log, a port that was free a
moment before and any further properties. Started and stopped (SIGTERM) as a
process."""

import os
import shutil
import signal
import socket
import subprocess

from conftest import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def bin_dir():
    return os.environ.get("VESPER_BIN_DIR") or os.path.join(HERE, "..", "..", "..", "build", "bin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether a socket listens on the port, seen in the kernel's table: no
    probe connection reaches the server (with TLS it would be a failed
    handshake the server reports)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


class RealServer:
    def __init__(self, folder, properties=""):
        self.folder = str(folder)
        self.port = free_port()
        self.process = None
        shutil.copy2(os.path.join(bin_dir(), "VesperSrv"), os.path.join(self.folder, "VesperSrv"))
        os.mkdir(os.path.join(self.folder, "logs"))
        with open(os.path.join(self.folder, "VesperProperties.txt"), "w") as f:
            f.write(
                "VesperServer.LogYourself=yes\n"
                "VesperServer.LogFileName=own.log\n"
                "VesperServer.LogDirectory=logs\n"
                "VesperServer.HostTcpIpPortNb=%d\n"
                "VesperClient[3].PresentOnName=Three\n"
                "VesperClient[3].LogFileName=cli3.log\n"
                "VesperClient[5].PresentOnName=Five\n"
                "VesperClient[5].LogFileName=cli5.log\n" % self.port + properties
            )

    def start(self):
        # The window keeps its places in $XDG_CONFIG_HOME: this run's, not the user's.
        env = dict(
            os.environ,
            QT_QPA_PLATFORM="offscreen",
            XDG_RUNTIME_DIR=os.path.join(self.folder, "xdg"),
            XDG_CONFIG_HOME=os.path.join(self.folder, "xdg-config"),
        )
        self.process = subprocess.Popen(
            [os.path.join(self.folder, "VesperSrv")],
            cwd=self.folder,
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        assert wait_until(lambda: self.process.poll() is None and listening(self.port), 20)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(30)
        self.process = None
        return status

    def kill(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()

    def log_lines(self, name):
        with open(os.path.join(self.folder, "logs", name), "rb") as f:
            text = f.read().decode("utf-8")
        return text.split("\r\n") if text else []


def row_texts(lines):
    """Cell 4 of each row as the server writes a "WrToLog" row with one text."""
    return lines[3::4]
