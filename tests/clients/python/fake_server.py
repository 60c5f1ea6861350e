"""A stand-in for VesperSrv's TCP side: listens on 127.0.0.1 at a port of the
system's choosing, records every CR LF-ended message, can answer, stop
reading, reset, go away and come back on the same port."""

import select
import socket
import struct
import threading
import time


class FakeServer:
    def __init__(self):
        self._lock = threading.Lock()
        self._conns = {}  # fd -> [number, socket, pending bytes]
        self._accepted = 0
        self._messages = []  # (connection number, text, arrival time)
        self._reading = True
        self._quit = False
        self._wake_r, self._wake_w = socket.socketpair()
        self._listener = None
        self._listening = False
        self.port = 0
        self._listen(0)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(64)
        s.setblocking(False)
        self._listener = s
        self._listening = True
        self.port = s.getsockname()[1]

    def _wake(self):
        self._wake_w.send(b"x")

    def _run(self):
        while True:
            poller = select.poll()
            with self._lock:
                if self._quit:
                    return
                poller.register(self._wake_r, select.POLLIN)
                if self._listening:
                    poller.register(self._listener, select.POLLIN)
                if self._reading:
                    for fd in self._conns:
                        poller.register(fd, select.POLLIN)
            ready = poller.poll()
            with self._lock:
                for fd, _ in ready:
                    if fd == self._wake_r.fileno():
                        self._wake_r.recv(4096)
                    elif self._listening and fd == self._listener.fileno():
                        try:
                            while True:
                                conn, _ = self._listener.accept()
                                conn.setblocking(False)
                                self._conns[conn.fileno()] = [self._accepted, conn, b""]
                                self._accepted += 1
                        except BlockingIOError:
                            pass
                    elif fd in self._conns:
                        entry = self._conns[fd]
                        try:
                            data = entry[1].recv(65536)
                        except BlockingIOError:
                            continue
                        except OSError:
                            data = b""
                        if not data:
                            entry[1].close()
                            del self._conns[fd]
                            continue
                        entry[2] += data
                        *complete, entry[2] = entry[2].split(b"\r\n")
                        now = time.monotonic()
                        self._messages.extend((entry[0], m, now) for m in complete)

    def messages(self):
        with self._lock:
            return list(self._messages)

    def rows(self):
        return [row for _, text, _ in self.messages() for row in text.split(b"\n")]

    def open_connections(self):
        with self._lock:
            return len(self._conns)

    def send_to(self, number, data):
        with self._lock:
            for n, sock, _ in self._conns.values():
                if n == number:
                    sock.setblocking(True)
                    sock.sendall(data)
                    sock.setblocking(False)
                    return
        raise KeyError(number)

    def set_reading(self, reading):
        with self._lock:
            self._reading = reading
        self._wake()

    def reset_connections(self):
        with self._lock:
            for _, sock, _ in self._conns.values():
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                sock.close()
            self._conns.clear()
        self._wake()

    def stop(self):
        """The server is gone: connecting is refused. The listening socket is
        shut down, not closed, so that it keeps the port from other programs."""
        with self._lock:
            if self._listening:
                self._listener.shutdown(socket.SHUT_RDWR)
            self._listening = False
            for _, sock, _ in self._conns.values():
                sock.close()
            self._conns.clear()
        self._wake()

    def restart(self):
        with self._lock:
            self._listener.close()
            self._listen(self.port)
        self._wake()

    def close(self):
        self.stop()
        with self._lock:
            self._listener.close()
            self._quit = True
        self._wake()
        self._thread.join()
        self._wake_r.close()
        self._wake_w.close()
