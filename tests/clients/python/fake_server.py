"""A stand-in for VesperSrv's TCP side: listens on 127.0.0.1 at a port of the
system's choosing, records every CR LF-ended message, can answer, stop
reading, reset, go away and come back on the same port.

Like the server, it answers every "TellRefused" row at once, on its connection
and in order, with a "Refused" row counting the rows of that connection it did
not take since its previous answer (0 by default: it takes every row), and
closes a connection as soon as its peer's stream ends, answers it still held
lost.

With tls, every connection speaks TLS from its first byte (the ssl module),
as the server's port does with a certificate set: a handshake that fails ends
the connection, and the client's close_notify is its end of stream, which the
fake answers with its own before it closes."""

import select
import socket
import ssl
import struct
import threading
import time
from typing import NamedTuple, Optional


class Tls(NamedTuple):
    certificate: str  # PEM files
    private_key: str
    client_ca: Optional[str] = None  # given: a client certificate signed by it is required
    # TLS 1.2 at most, where a refused client certificate ends the handshake
    # itself rather than the session after it.
    tls12: bool = False


def _context(tls: Tls) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    if tls.tls12:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(tls.certificate, tls.private_key)
    if tls.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(tls.client_ca)
    return context


class _Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.pending = b""
        self.refused = 0  # since the last answer
        self.reason = b""  # of the first of them
        self.held_answers = []
        self.ended = False  # the peer's stream ended; kept open, no longer read
        self.handshaking = isinstance(sock, ssl.SSLSocket)
        self.wants_write = False  # the handshake waits for the socket to take bytes


class FakeServer:
    def __init__(self, tls: Optional[Tls] = None, address: str = "127.0.0.1"):
        """address: any loopback address; 127.0.0.2 has no name in the test certificates."""
        self._context = _context(tls) if tls else None
        self._address = address
        self._handshakes_failed = 0
        self._lock = threading.Lock()
        self._conns = {}  # fd -> _Connection
        self._refused_client = None
        self._refused_reason = ""
        self._answering = True
        self._holding = False
        self._answers_sent = 0
        self._closing_at_end = True
        self._ends_seen = 0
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
        s.bind((self._address, port))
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
                for fd, conn in self._conns.items():
                    if conn.handshaking:
                        poller.register(fd, select.POLLOUT if conn.wants_write else select.POLLIN)
                    elif self._reading and not conn.ended:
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
                                if self._context is not None:
                                    conn = self._context.wrap_socket(
                                        conn, server_side=True, do_handshake_on_connect=False
                                    )
                                self._conns[conn.fileno()] = _Connection(self._accepted, conn)
                                self._accepted += 1
                        except BlockingIOError:
                            pass
                    elif fd in self._conns and not self._serve(self._conns[fd]):
                        self._conns[fd].sock.close()
                        del self._conns[fd]

    def _serve(self, conn):
        """False: the connection is done with."""
        if conn.handshaking:
            try:
                conn.sock.do_handshake()
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError) as e:
                conn.wants_write = isinstance(e, ssl.SSLWantWriteError)
                return True
            except OSError:
                self._handshakes_failed += 1
                return False
            conn.handshaking = False
            if not self._reading:
                return True
        while True:
            try:
                data = conn.sock.recv(65536)
                ended = not data
            except (BlockingIOError, ssl.SSLWantReadError, ssl.SSLWantWriteError):
                return True
            except OSError:
                data, ended = b"", False
            if ended:
                self._ends_seen += 1
            if ended and not self._closing_at_end:
                conn.ended = True
                return True
            if not data:
                if ended and isinstance(conn.sock, ssl.SSLSocket):
                    try:
                        conn.sock.unwrap()  # its own close_notify, before it closes
                    except OSError:
                        pass
                return False
            conn.pending += data
            *complete, conn.pending = conn.pending.split(b"\r\n")
            for message in complete:
                self._take_message(conn, message)
            # Plain: once per poll. TLS: until the session is empty, which poll cannot see.
            if not isinstance(conn.sock, ssl.SSLSocket):
                return True

    def _take_message(self, conn, message):
        self._messages.append((conn.number, message, time.monotonic()))
        for row in message.split(b"\n"):
            cells = row.split(b"\t")
            if len(cells) >= 4 and cells[1] == b"TellRefused":
                if not self._answering:
                    continue
                answer = b"%s\tRefused\t%d\t2025-01-02 03:04:05.006\t%s\r\n" % (cells[0], conn.refused, conn.reason)
                conn.refused, conn.reason = 0, b""
                if self._holding:
                    conn.held_answers.append(answer)
                else:
                    self._send(conn, answer)
            elif self._refused_client is not None and cells[0] == b"%d" % self._refused_client:
                if not conn.refused:
                    conn.reason = self._refused_reason.encode()
                conn.refused += 1

    def _send(self, conn, answer):
        try:
            conn.sock.send(answer)  # small, to a client that reads: the kernel takes it whole
        except OSError:
            pass
        self._answers_sent += 1

    def refuse_client(self, client_no, reason):
        """From now on every row naming client_no is not taken, for reason."""
        with self._lock:
            self._refused_client = client_no
            self._refused_reason = reason

    def set_answering(self, answering):
        """False: a server of before, which drops the question unanswered."""
        with self._lock:
            self._answering = answering

    def hold_answers(self, holding):
        """True: answers are kept, in order, until it is turned off again, as
        a server that is slow to answer; a connection that ends meanwhile
        loses them."""
        with self._lock:
            self._holding = holding
            if not holding:
                for conn in self._conns.values():
                    for answer in conn.held_answers:
                        self._send(conn, answer)
                    conn.held_answers = []

    def answers_sent(self):
        with self._lock:
            return self._answers_sent

    def set_closing_at_end(self, closing):
        """False: a connection whose peer's stream ended stays open, and
        nothing more is read from it."""
        with self._lock:
            self._closing_at_end = closing

    def handshakes_failed(self):
        with self._lock:
            return self._handshakes_failed

    def ends_seen(self):
        """Connections whose peer's stream has ended so far."""
        with self._lock:
            return self._ends_seen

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
            for conn in self._conns.values():
                if conn.number == number:
                    conn.sock.setblocking(True)
                    conn.sock.sendall(data)
                    conn.sock.setblocking(False)
                    return
        raise KeyError(number)

    def set_reading(self, reading):
        with self._lock:
            self._reading = reading
        self._wake()

    def reset_connections(self):
        with self._lock:
            for conn in self._conns.values():
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.sock.close()
            self._conns.clear()
        self._wake()

    def stop(self):
        """The server is gone: connecting is refused. The listening socket is
        shut down, not closed, so that it keeps the port from other programs."""
        with self._lock:
            if self._listening:
                self._listener.shutdown(socket.SHUT_RDWR)
            self._listening = False
            for conn in self._conns.values():
                conn.sock.close()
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


def texts_of(row):
    """Cell 1 and the texts of a row (bytes), without the date-time."""
    cells = row.split(b"\t")
    return [cells[1].decode()] + [c.decode() for c in cells[4:]]


def is_question(row):
    return texts_of(row) == ["TellRefused"]


def rows_but_questions(server):
    """The rows other than the questions, which go whenever a second has passed."""
    return [texts_of(r) for r in server.rows() if not is_question(r)]
