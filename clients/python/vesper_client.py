"""Send log and console rows to VesperSrv from a Python program.

Standard library only, Python 3.9 or later. One background thread per client connects, reconnects
with back-off when the server goes away, says "LifeSign" first on every new
connection and sends the queued rows as one message per 100 ms (many rows in
one message cost both sides little). Queuing calls never wait on the
network: when the queue is full a row waits at most ``max_block`` seconds for
room and is then dropped and counted; the count goes to the server in a log
row placed where the rows went missing.

    from vesper_client import VesperClient

    with VesperClient(client_no=3, port=4800) as client:
        client.log("disk full", "retrying in 5 s")   # one row, two lines in the log
        client.console("hello")                       # a line in the client's console
        command = client.poll_command()               # typed into that console, or None

or, through the standard logging module:

    logging.getLogger("importer").addHandler(VesperHandler(client_no=3))

The client number must be configured in the server's VesperProperties.txt
(``VesperClient[n].PresentOnName``), or the server drops every row.
Rows reach the server's kernel in order and each at most once; rows already
written when the server stopped may be lost.

A "TellRefused" row asks the server how many rows of this connection it did
not take since its last answer (a client number it has not configured, say);
a server that knows the question answers each with one "Refused" row, in
order, one that does not never answers. Every connection begins with the
question, asks again with a message (or alone) at most once a second while
rows go out, and once more after the last row when closing. Closing then
waits until every question on the connection is answered, within
``close_timeout``, or within half a second while the connection has answered
none (a server of before); only then does it half-close and read until the
server closes its side, within ``close_timeout``. The count is
``stats()["rows_refused"]``, and closing (at interpreter exit too) says on
stderr how many rows were dropped or refused, and why, unless
``report_on_close`` is off.

With ``tls=True`` each connection speaks TLS from its first byte (the
standard library's ssl, TLS 1.2 at least): the server's certificate must
chain to ``ca_file`` (or to the system's trusted CAs) and, unless
``check_hostname`` is off, be for ``host``; ``cert_file`` and ``key_file`` are
the client's own, for a server that asks for one. A connection counts as made
only once the server has shown that it took the session: a first answer to
the connection's question, or half a second of silence (a server of before
behind a TLS proxy never answers). Until then no queued row goes out, so
that a server that ends the session after the handshake (TLS 1.3 tells a
missing or refused client certificate only then) loses none. A handshake
that fails is a failed connection, the reason in ``stats()["last_error"]``;
its rows are kept, then counted as not delivered at close like those of a
server that cannot be reached.

    with VesperClient(3, 4800, "vesper.example.org", tls=True, ca_file="ca.pem",
                      cert_file="alice.pem", key_file="alice.key") as client:
        client.log("over TLS")

A TAB, CR (lone or not), LF or NUL inside a text becomes a blank: a text is
never refused for it, and never splits into cells or rows.
"""

from __future__ import annotations

import atexit
import collections
import errno
import fcntl
import logging
import os
import re
import select
import socket
import ssl
import struct
import sys
import termios
import threading
import time
import weakref
from typing import Callable, Iterable, NamedTuple, Optional

__version__ = "1.0.0"

__all__ = [
    "VesperClient",
    "VesperHandler",
    "Command",
    "Refusal",
    "CommandParser",
    "SendQueue",
    "clean_cell",
    "build_row",
    "format_row_date_time",
]

CELL_SEPARATOR = b"\t"
ROW_SEPARATOR = b"\n"
MESSAGE_END = b"\r\n"

LIFE_SIGN = b"LifeSign"
WR_TO_CONS = b"WrToCons"
WR_TO_LOG = b"WrToLog"
CMD_OF_CONS = b"CmdOfCons"
# Asking the server how many rows of this connection it did not take since
# its last answer; a server that does not know the word never answers. The
# answer, one for each question, in order: a "Refused" row whose cell 2 is the
# count and whose text is the reason (empty for none).
TELL_REFUSED = b"TellRefused"
REFUSED = b"Refused"

MIN_CLIENT_NO = 0
MAX_CLIENT_NO = 49

# The server stops reading a connection above its pause mark (256 KiB) and
# closes one that reaches its hard limit (4 MiB) without a CR LF; a message
# stays below the pause mark, a quarter of it left for the next message to
# arrive while one waits.
SERVER_PAUSE_MARK = 256 << 10
SERVER_HARD_LIMIT = 4 << 20
DEFAULT_MAX_MESSAGE_BYTES = 192 << 10
SERVER_TICK = 0.1

_ROW_BREAKERS = bytes.maketrans(b"\t\r\n\x00", b"    ")
_NUMBER = re.compile(rb"-?[0-9]+")
# Room in a message beside one row: a TellRefused and a LifeSign row before it,
# a TellRefused row after it (some 120 bytes), their LFs and the CR LF.
_MESSAGE_OVERHEAD = 128
_MIN_MESSAGE_BYTES = 1024
_STABLE_CONNECTION = 2.0
_DRAIN_POLL = 0.005
# A client that runs for long learns what was refused while it runs, not only
# at its close: a TellRefused row goes with a message, or alone, when rows went
# out since the last one, and at most this often, so that asking costs one
# short row a second at the most.
_ASK_INTERVAL = 1.0
# How long closing waits for the answers on a connection that has answered
# nothing yet. A server of before drops the question and never answers, and a
# client cannot tell it from a current server that has not got round to its
# first answer; the server answers within a cycle or two (100 ms each), so
# this is ample for one, and it is what the other costs every close: a
# short-lived program pays it on each run.
_FIRST_ANSWER_WAIT = 0.5
# Plaintext handed to the TLS session at a time: one record's worth, so that
# a full socket holds back little that is already encrypted.
_TLS_CHUNK = 16 << 10
_SSL_DECORATION = re.compile(r"^\[[^\]]*\]\s*|\s*\(_ssl\.c:\d+\)$")


def _poll_ms(timeout: Optional[float]) -> Optional[int]:
    return None if timeout is None else max(0, int(timeout * 1000 + 0.999))


def _error_text(e: OSError) -> str:
    """The reason of a socket or TLS error, without the ssl module's
    decoration ("[SSL: ...]", "(_ssl.c:...)")."""
    if isinstance(e, ssl.SSLCertVerificationError):
        return "certificate verify failed: %s" % e.verify_message
    text = e.strerror if isinstance(e.strerror, str) and e.strerror else str(e)
    return _SSL_DECORATION.sub("", text)


def _tls_context(ca_file: Optional[str], cert_file: Optional[str], key_file: Optional[str], check_hostname: bool):
    """The context of every connection of one client, its files read now: a
    file that cannot be used is a ValueError naming it, never a failed
    handshake later."""

    def readable(what, path):
        try:
            with open(path, "rb"):
                pass
        except OSError as e:
            raise ValueError("cannot read %s %s: %s" % (what, path, _error_text(e))) from e

    if key_file and not cert_file:
        raise ValueError("a key file (%s) needs its certificate file" % key_file)
    if ca_file:
        readable("the CA file", ca_file)
    try:
        context = ssl.create_default_context(cafile=ca_file)
    except (OSError, ValueError) as e:
        reason = _error_text(e) if isinstance(e, OSError) else e
        raise ValueError("cannot use the CA file %s: %s" % (ca_file, reason)) from e
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.check_hostname = check_hostname
    if cert_file:
        readable("the certificate", cert_file)
        if key_file:
            readable("the private key", key_file)
        try:
            # Nobody may be at a terminal to type a passphrase: an
            # encrypted key fails here instead of asking there.
            context.load_cert_chain(cert_file, key_file, password=lambda: b"")
        except OSError as e:
            raise ValueError(
                "cannot use the certificate %s with the private key %s: %s"
                % (cert_file, key_file or cert_file, _error_text(e))
            ) from e
    return context


class _TlsChannel:
    """One TLS session over a connected non-blocking socket, shaped like the
    socket for the client's thread: send, recv and fileno. The session reads
    and writes memory (ssl.MemoryBIO) and this moves the bytes, so that
    nothing happens behind the client's back: close_notify goes out alone,
    and what the server says after it is still read (an SSLSocket's unwrap
    reads on and drops it)."""

    def __init__(self, sock: socket.socket, context: ssl.SSLContext, host: str) -> None:
        self.sock = sock
        self._incoming = ssl.MemoryBIO()
        self._outgoing = ssl.MemoryBIO()
        # A host name goes as SNI and, with check_hostname, is checked; an
        # address is checked against the certificate's IP addresses.
        self._session = context.wrap_bio(self._incoming, self._outgoing, server_hostname=host)
        self._unsent = bytearray()  # records the kernel has not taken yet
        self._owed = 0  # plaintext of a send() whose records wait in _unsent
        self._close_notify_made = False

    def fileno(self) -> int:
        return self.sock.fileno()

    def close(self) -> None:
        self.sock.close()

    @property
    def unsent(self) -> int:
        return len(self._unsent)

    def flush(self) -> bool:
        """Moves the records to the kernel; True once all are there."""
        self._unsent += self._outgoing.read()
        while self._unsent:
            try:
                n = self.sock.send(self._unsent, getattr(socket, "MSG_NOSIGNAL", 0))
            except (BlockingIOError, InterruptedError):
                return False
            del self._unsent[:n]
        return True

    def _feed(self) -> None:
        """What the socket holds, into the session; BlockingIOError when nothing."""
        data = self.sock.recv(65536)
        if data:
            self._incoming.write(data)
        else:
            self._incoming.write_eof()

    def handshake(self) -> int:
        """One go at the handshake: 0 once done, else the poll events to wait
        for. ssl.SSLError when it failed."""
        while True:
            try:
                self._session.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            if not self.flush():
                return select.POLLOUT
            if done:
                return 0
            try:
                self._feed()
            except (BlockingIOError, InterruptedError):
                return select.POLLIN

    def send(self, data, flags: int = 0) -> int:
        """As socket.send: plaintext taken once its records are all in the
        kernel; BlockingIOError when they are not (the next call must offer at
        least the same bytes)."""
        try:
            if not self.flush():
                raise BlockingIOError
            if self._owed:
                n, self._owed = self._owed, 0
                return n
            n = self._session.write(data[:_TLS_CHUNK])
            if not self.flush():
                self._owed = n
                raise BlockingIOError
            return n
        except (BlockingIOError, InterruptedError, ssl.SSLError):
            raise
        except OSError as e:
            raise self._why_reset(e) from e

    def _why_reset(self, error: OSError) -> OSError:
        """A server that ends a TLS 1.3 session right after the handshake (a
        client certificate it did not get or does not take) sends an alert
        and closes before the client has read anything; the client's first
        write then meets the reset. The alert is still in the socket, and it
        says why."""
        try:
            while True:
                try:
                    if not self._session.read(65536):
                        return error
                except ssl.SSLWantReadError:
                    self._feed()
        except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
            return error
        except ssl.SSLError as e:
            return e
        except OSError:
            return error

    def recv(self, size: int) -> bytes:
        """As socket.recv: b"" at the server's end (close_notify, or the TCP
        end, which a server may send without it), BlockingIOError when
        nothing is there yet, ssl.SSLError when the session broke."""
        while True:
            try:
                data = self._session.read(size)
            except ssl.SSLWantReadError:
                self._feed()
                continue
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""
            # Reading may have made records to send (a key update's answer).
            self.flush()
            return data

    def shutdown_sending(self) -> bool:
        """close_notify, then FIN; False while the socket has no room for them."""
        if not self._close_notify_made:
            self._close_notify_made = True
            try:
                self._session.unwrap()
            except ssl.SSLWantReadError:
                pass  # made; the server's own comes after what it still says
            except ssl.SSLError:
                pass  # a broken session says nothing more: FIN alone
        if not self.flush():
            return False
        self.sock.shutdown(socket.SHUT_WR)
        return True


def _as_bytes(text) -> bytes:
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    return str(text).encode("utf-8", "surrogateescape")


def clean_cell(text) -> bytes:
    """The text as one cell: TAB, CR, LF and NUL become blanks, never escaped
    or refused. A TAB would split the cell, a CR or LF (lone or not) start a
    new row at the server, a NUL end the message there."""
    return _as_bytes(text).translate(_ROW_BREAKERS)


def build_row(client_no: int, command: bytes, date_time: str, texts: Iterable = ()) -> bytes:
    """One row without a line end; the texts are cleaned."""
    cells = [str(client_no).encode(), command, b"0", date_time.encode()]
    cells.extend(clean_cell(t) for t in texts)
    return CELL_SEPARATOR.join(cells)


def truncate_row(row: bytes, max_bytes: int) -> bytes:
    """The row cut to at most max_bytes, never inside a UTF-8 character."""
    if len(row) <= max_bytes:
        return row
    cut = max_bytes
    while cut > 0 and (row[cut] & 0xC0) == 0x80:
        cut -= 1
    return row[:cut]


def format_row_date_time(t: Optional[float] = None) -> str:
    """Local time as "yyyy-mm-dd hh:nn:ss.zzz"."""
    if t is None:
        t = time.time()
    seconds = int(t // 1)
    millis = int(round((t - seconds) * 1000))
    if millis == 1000:
        seconds, millis = seconds + 1, 0
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds)) + ".%03d" % millis


class Command(NamedTuple):
    """A command typed into this client's console at the server."""

    client_no: int  # cell 0; -1 when it is not a number
    date_time: str  # the server's date-time of the command
    text: str  # the command as typed (cells 4 and on, joined by TAB)


class Refusal(NamedTuple):
    """A "Refused" row, the answer to one "TellRefused" row: rows more of this
    connection the server did not take since its previous answer. The answers
    on a connection add up."""

    client_no: int  # the client the refused rows named; -1 when it is not a number
    rows: int  # cell 2
    date_time: str
    reason: str  # cells 4 and on, joined by TAB; may be empty


_COUNT = re.compile(rb"[0-9]+")
_MAX_COUNT = (1 << 64) - 1


class CommandParser:
    """Turns the bytes the server sends into commands and, for a client that
    asked with "TellRefused", refusals; bytes may be cut anywhere."""

    MAX_PENDING_BYTES = 1 << 20

    def __init__(self) -> None:
        self._pending = bytearray()
        self._skipping = False

    def reset(self) -> None:
        self._pending.clear()
        self._skipping = False

    @property
    def pending_bytes(self) -> int:
        return len(self._pending)

    def feed(self, data: bytes, refusals: Optional[list] = None) -> list:
        """The commands in data and what was kept before. "Refused" rows go
        to refusals when it is given, in order, and are passed over when not."""
        self._pending += data
        commands = []
        start = 0
        while True:
            end = self._pending.find(MESSAGE_END, start)
            if end < 0:
                break
            if self._skipping:
                self._skipping = False
            else:
                commands.extend(self._parse_message(bytes(self._pending[start:end]), refusals))
            start = end + len(MESSAGE_END)
        del self._pending[:start]
        if len(self._pending) > self.MAX_PENDING_BYTES:
            # An unfinished message this long cannot come from the server:
            # drop it and pick up after the next CR LF (whose CR may be here).
            trailing_cr = self._pending.endswith(b"\r")
            self._pending = bytearray(b"\r" if trailing_cr else b"")
            self._skipping = True
        return commands

    @staticmethod
    def _parse_message(message: bytes, refusals: Optional[list]) -> list:
        # Rows end at every line break and the message at NUL, as the server reads them.
        message = message.split(b"\x00", 1)[0]
        commands = []
        for row in message.replace(b"\r", b"\n").split(b"\n"):
            cells = row.split(CELL_SEPARATOR, 4)
            if len(cells) >= 4 and cells[1] == REFUSED:
                # A "Refused" row may end after its header: its count still counts.
                if refusals is None or not _COUNT.fullmatch(cells[2]) or int(cells[2]) > _MAX_COUNT:
                    continue
                refusals.append(
                    Refusal(
                        int(cells[0]) if _NUMBER.fullmatch(cells[0]) else -1,
                        int(cells[2]),
                        cells[3].decode("utf-8", "replace"),
                        cells[4].decode("utf-8", "replace") if len(cells) > 4 else "",
                    )
                )
                continue
            if len(cells) < 5 or cells[1] != CMD_OF_CONS:
                continue
            client_no = int(cells[0]) if _NUMBER.fullmatch(cells[0]) else -1
            commands.append(
                Command(client_no, cells[3].decode("utf-8", "replace"), cells[4].decode("utf-8", "replace"))
            )
        return commands


class SendQueue:
    """Rows waiting to be sent, bounded in rows and bytes. Not thread-safe."""

    def __init__(self, max_rows: int, max_bytes: int, make_report: Callable[[int], bytes]) -> None:
        self.max_rows = max_rows
        self.max_bytes = max_bytes
        self._make_report = make_report
        self._rows: collections.deque = collections.deque()
        self.bytes = 0
        self.unreported_drops = 0
        self.dropped_total = 0
        self.pushed_total = 0

    def __len__(self) -> int:
        return len(self._rows)

    def has_room_for(self, row_bytes: int) -> bool:
        # A drop report needs a place of its own in front of the row.
        need_rows = 2 if self.unreported_drops else 1
        need_bytes = row_bytes + (128 if self.unreported_drops else 0)
        return len(self._rows) + need_rows <= self.max_rows and self.bytes + need_bytes <= self.max_bytes

    def push(self, row: bytes) -> bool:
        if not self.has_room_for(len(row)):
            self.count_dropped(1)
            return False
        if self.unreported_drops:
            self._append(self._make_report(self.unreported_drops))
            self.unreported_drops = 0
        self._append(row)
        return True

    def count_dropped(self, rows: int) -> None:
        self.unreported_drops += rows
        self.dropped_total += rows

    def _append(self, row: bytes) -> None:
        self._rows.append(row)
        self.bytes += len(row)
        self.pushed_total += 1

    def take_batch(self, max_message_bytes: int, leading_row: bytes = b"", trailing_row: bytes = b"") -> tuple:
        """(message, rows): leading_row, as many rows as fit (CR LF and
        trailing_row included), then trailing_row; the first row always goes,
        however long."""
        # Every row is counted with an LF after it; the last one's LF and the
        # CR LF that replaces it make the 1.
        size = 1 + sum(len(r) + 1 for r in (leading_row, trailing_row) if r)
        rows = []
        while self._rows:
            row = self._rows[0]
            grown = size + len(row) + 1
            if rows and grown > max_message_bytes:
                break
            size = grown
            rows.append(self._rows.popleft())
            self.bytes -= len(row)
        if not rows and not leading_row and not trailing_row:
            return b"", []
        parts = ([leading_row] if leading_row else []) + rows + ([trailing_row] if trailing_row else [])
        return ROW_SEPARATOR.join(parts) + MESSAGE_END, rows

    def give_back(self, rows: list) -> None:
        """Rows of a batch that was not written go first again, beyond the limits if need be."""
        for row in reversed(rows):
            self._rows.appendleft(row)
            self.bytes += len(row)


# Clients still open when the interpreter exits send what they hold first, for
# up to their close_timeout whether the server answers or not, and say what
# they could not deliver (their thread is a daemon, so a forgotten close()
# cannot hang the exit). This runs before logging's own exit hook, which
# registered first: a VesperHandler's client is closed here.
_live_clients: "weakref.WeakSet[VesperClient]" = weakref.WeakSet()


@atexit.register
def _close_live_clients() -> None:
    for client in list(_live_clients):
        client.close()


class VesperClient:
    """A client of VesperSrv for one client number; see the module's text."""

    def __init__(
        self,
        client_no: int,
        port: int,
        host: str = "127.0.0.1",
        *,
        on_command: Optional[Callable[[Command], None]] = None,
        max_queued_rows: int = 100_000,
        max_queued_bytes: int = 16 << 20,
        max_message_bytes: int = DEFAULT_MAX_MESSAGE_BYTES,
        message_interval: float = SERVER_TICK,
        connect_timeout: float = 2.0,
        reconnect_min: float = 0.1,
        reconnect_max: float = 5.0,
        max_block: float = 0.0,
        close_timeout: float = 2.0,
        max_pending_commands: int = 1000,
        report_on_close: bool = True,
        tls: bool = False,
        ca_file: Optional[str] = None,
        cert_file: Optional[str] = None,
        key_file: Optional[str] = None,
        check_hostname: bool = True,
    ) -> None:
        if not MIN_CLIENT_NO <= client_no <= MAX_CLIENT_NO:
            raise ValueError("client number must be 0 to 49")
        if not 0 < port < 65536:
            raise ValueError("port must be 1 to 65535")
        if not _MIN_MESSAGE_BYTES <= max_message_bytes <= SERVER_PAUSE_MARK:
            raise ValueError("max_message_bytes must be 1 KiB to the server's pause mark (256 KiB)")
        if tls:
            self._tls_context: Optional[ssl.SSLContext] = _tls_context(ca_file, cert_file, key_file, check_hostname)
        elif ca_file or cert_file or key_file:
            # Rows that were meant to go encrypted must not go in the clear.
            raise ValueError("ca_file, cert_file and key_file need tls=True")
        else:
            self._tls_context = None
        self.client_no = client_no
        self.host = host
        self.port = port
        self.max_message_bytes = max_message_bytes
        self.message_interval = message_interval
        self.connect_timeout = connect_timeout
        self.reconnect_min = reconnect_min
        self.reconnect_max = reconnect_max
        self.max_block = max_block
        self.close_timeout = close_timeout
        self.max_pending_commands = max_pending_commands
        # Whether closing writes to stderr when rows were dropped or refused;
        # off for a program that reports them in its own words.
        self.report_on_close = report_on_close

        self._lock = threading.Lock()
        self._room_freed = threading.Condition(self._lock)
        self._progress = threading.Condition(self._lock)
        self._queue = SendQueue(max_queued_rows, max_queued_bytes, self._report_row)
        self._commands: collections.deque = collections.deque()
        self._handler = on_command
        self._stats = {
            "rows_accepted": 0,
            "rows_sent": 0,
            "messages_sent": 0,
            "rows_truncated": 0,
            "connects": 0,
            "connect_failures": 0,
            "commands_dropped": 0,
            "bytes_unwritten": 0,
            "rows_refused": 0,  # rows written whole that the server said it did not take
        }
        self._last_refused_reason = ""
        self._connected = False
        self._last_error = ""
        self._rows_written = 0
        self._rows_acknowledged = 0
        self._flush_waiters = 0
        self._closing = False
        self._close_deadline = 0.0

        # Owned by the client's thread.
        self._sock = None  # a socket.socket, or a _TlsChannel over one
        self._parser = CommandParser()
        self._in_flight = b""
        self._in_flight_rows: list = []
        self._in_flight_offset = 0
        self._life_sign_due = False
        # The server has taken the connection: rows may go. At once on plain
        # TCP; with TLS at the first answer (see the module's text).
        self._welcomed = False
        self._half_closed = False  # closing: our FIN is out, the server's end of stream awaited
        self._end_unsent = False  # ... but the socket was full for TLS's close_notify before it
        # This connection's TellRefused rows written and answers read. The
        # server answers each on the connection it came on, in order: once the
        # counts are equal, it has dispatched every row written before the
        # last question.
        self._questions_asked = 0
        self._answers_received = 0
        self._last_question_at: Optional[float] = None  # written
        self._question_is_last = False  # the last row written is a TellRefused row
        self._in_flight_questions = 0
        self._in_flight_ends_with_question = False
        self._last_message_at: Optional[float] = None
        self._connected_at = 0.0
        self._next_attempt = 0.0
        self._backoff = reconnect_min

        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._thread = threading.Thread(target=self._run, name="vesper-client-%d" % client_no, daemon=True)
        self._thread.start()
        _live_clients.add(self)

    # -- the caller's side -------------------------------------------------

    def log(self, *texts) -> bool:
        """A "WrToLog" row: each text a line in the client's log file. False when dropped."""
        return self._enqueue(build_row(self.client_no, WR_TO_LOG, format_row_date_time(), texts))

    def console(self, text) -> bool:
        """A "WrToCons" row: one line in the client's console at the server."""
        return self._enqueue(build_row(self.client_no, WR_TO_CONS, format_row_date_time(), (text,)))

    def life_sign(self) -> bool:
        """A "LifeSign" row. The client sends one on each new connection by itself."""
        return self._enqueue(build_row(self.client_no, LIFE_SIGN, format_row_date_time()))

    def set_command_handler(self, handler: Optional[Callable[[Command], None]]) -> None:
        """Called on the client's thread for each command; must not block for long."""
        with self._lock:
            self._handler = handler

    def poll_command(self) -> Optional[Command]:
        """The oldest command not yet taken (when no handler is set), or None."""
        with self._lock:
            return self._commands.popleft() if self._commands else None

    @property
    def connected(self) -> bool:
        with self._lock:
            return self._connected

    def wait_connected(self, timeout: float) -> bool:
        with self._lock:
            return self._progress.wait_for(lambda: self._connected, timeout)

    def flush(self, timeout: float) -> bool:
        """Waits until every row queued before the call is written and
        acknowledged by the server's kernel; False when the time ran out."""
        with self._lock:
            target = self._queue.pushed_total
            self._flush_waiters += 1
        self._wake()
        with self._lock:
            try:
                return self._progress.wait_for(lambda: self._rows_acknowledged >= target, timeout)
            finally:
                self._flush_waiters -= 1

    def close(self, timeout: Optional[float] = None) -> None:
        """Sends what is queued for up to timeout seconds (``close_timeout``
        when None), with a TellRefused row after the last row, and waits for
        the answers to the connection's questions (at most half a second of it
        while the connection has answered none). Then half-closes and reads
        what the server still says until it closes its side or the time is up,
        then closes. Rows still queued then are counted as dropped."""
        if timeout is None:
            timeout = self.close_timeout
        with self._lock:
            if not self._closing:
                self._closing = True
                self._close_deadline = time.monotonic() + timeout
            self._room_freed.notify_all()
        self._wake()
        if threading.current_thread() is not self._thread:
            self._thread.join()

    def stats(self) -> dict:
        with self._lock:
            s = dict(self._stats)
            s["rows_dropped"] = self._queue.dropped_total
            s["rows_queued"] = len(self._queue)
            s["connected"] = self._connected
            s["last_error"] = self._last_error
            s["last_refused_reason"] = self._last_refused_reason
            return s

    def __enter__(self) -> "VesperClient":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # -- shared -------------------------------------------------------------

    def _report_row(self, dropped: int) -> bytes:
        text = "vesper_client: %d rows dropped before this one (send queue full or server not reachable)" % dropped
        return build_row(self.client_no, WR_TO_LOG, format_row_date_time(), (text,))

    def _wake(self) -> None:
        try:
            self._wake_w.send(b"\x01")
        except (BlockingIOError, OSError):
            pass  # a wake is already pending, or the client is closed

    def _enqueue(self, row: bytes) -> bool:
        # The message holds this row and perhaps the TellRefused and LifeSign rows and CR LF.
        limit = self.max_message_bytes - _MESSAGE_OVERHEAD
        if len(row) > limit:
            row = truncate_row(row, limit)
            with self._lock:
                self._stats["rows_truncated"] += 1
        with self._lock:
            if self._closing:
                self._queue.count_dropped(1)
                return False
            # Waiting makes sense only while a connection drains the queue.
            if self.max_block > 0 and self._connected and not self._queue.has_room_for(len(row)):
                self._room_freed.wait_for(
                    lambda: self._closing or not self._connected or self._queue.has_room_for(len(row)),
                    self.max_block,
                )
                if self._closing:
                    self._queue.count_dropped(1)
                    return False
            was_empty = len(self._queue) == 0
            if not self._queue.push(row):
                return False
            self._stats["rows_accepted"] += 1
        if was_empty:
            self._wake()
        return True

    # -- the client's thread ---------------------------------------------------

    def _drain_wake(self) -> None:
        try:
            while self._wake_r.recv(4096):
                pass
        except (BlockingIOError, OSError):
            pass

    def _wait_wake(self, timeout: Optional[float]) -> None:
        poller = select.poll()
        poller.register(self._wake_r, select.POLLIN)
        if poller.poll(_poll_ms(timeout)):
            self._drain_wake()

    def _open_one(self, family, address, deadline: float) -> socket.socket:
        """A connected non-blocking socket to address, or OSError. The wait
        ends at deadline, or at the close deadline once closing: a server that
        does not answer must not hold close() (and the interpreter's exit)
        past its time, however long connect_timeout is."""
        sock = socket.socket(family, socket.SOCK_STREAM)
        try:
            sock.setblocking(False)
            err = sock.connect_ex(address)
            if err not in (0, errno.EINPROGRESS):
                raise OSError(err, os.strerror(err))
            while True:
                with self._lock:
                    until = min(deadline, self._close_deadline) if self._closing else deadline
                left = until - time.monotonic()
                if left <= 0:
                    raise OSError(errno.ETIMEDOUT, "timed out")
                poller = select.poll()
                poller.register(sock, select.POLLOUT)
                poller.register(self._wake_r, select.POLLIN)
                ready = dict(poller.poll(_poll_ms(left)))
                if self._wake_r.fileno() in ready:
                    self._drain_wake()
                if sock.fileno() in ready:
                    err = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if err:
                        raise OSError(err, os.strerror(err))
                    return sock
        except BaseException:
            sock.close()
            raise

    def _connect(self) -> bool:
        error = ""
        sock = None
        deadline = time.monotonic() + self.connect_timeout
        try:
            found = socket.getaddrinfo(self.host, self.port, type=socket.SOCK_STREAM)
            for i, (family, _, _, _, address) in enumerate(found):
                try:
                    sock = self._open_one(family, address, deadline)
                    break
                except OSError:
                    if i == len(found) - 1:
                        raise
            if sock.getsockname() == sock.getpeername():
                # Nothing listens, and the connect met itself on its own
                # ephemeral port (TCP simultaneous open): rows would vanish.
                sock.close()
                raise OSError(0, "connected to itself: nothing listens on the port")
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self._tls_context is not None:
                sock = self._start_tls(sock, deadline)
        except OSError as e:
            error = "cannot connect to %s:%d: %s" % (self.host, self.port, _error_text(e))
            sock = None
        now = time.monotonic()
        with self._lock:
            if sock is None:
                self._stats["connect_failures"] += 1
                self._last_error = error
                self._next_attempt = now + self._backoff
                self._backoff = min(self._backoff * 2, self.reconnect_max)
                self._progress.notify_all()
                return False
            self._sock = sock
            self._parser.reset()
            self._life_sign_due = True
            self._welcomed = False
            self._half_closed = False
            self._end_unsent = False
            self._questions_asked = 0
            self._answers_received = 0
            self._last_question_at = None
            self._question_is_last = False
            self._last_message_at = None
            self._connected_at = now
            if self._tls_context is None:
                self._welcome()
            return True

    def _welcome(self) -> None:
        """Called with the lock held."""
        self._welcomed = True
        self._stats["connects"] += 1
        self._connected = True
        self._progress.notify_all()

    def _start_tls(self, sock: socket.socket, deadline: float) -> "_TlsChannel":
        """The TLS session over a connected socket, its handshake done by
        deadline (or by the close deadline once closing), or OSError. A
        failed handshake is no reason to try the host's next address: the
        server was reached, and it is the same server there."""
        try:
            channel = _TlsChannel(sock, self._tls_context, self.host)
            while True:
                try:
                    events = channel.handshake()
                except ssl.SSLError as e:
                    raise OSError(0, "TLS handshake failed: %s" % _error_text(e)) from e
                if not events:
                    return channel
                with self._lock:
                    until = min(deadline, self._close_deadline) if self._closing else deadline
                left = until - time.monotonic()
                if left <= 0:
                    # A plain server reads the handshake as the start of a row and waits for its end.
                    raise OSError(errno.ETIMEDOUT, "TLS handshake timed out (does the port speak TLS?)")
                poller = select.poll()
                poller.register(sock, events)
                poller.register(self._wake_r, select.POLLIN)
                if self._wake_r.fileno() in dict(poller.poll(_poll_ms(left))):
                    self._drain_wake()
        except BaseException:
            sock.close()
            raise

    def _disconnect(self, why: str) -> None:
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        now = time.monotonic()
        with self._lock:
            # A batch not written whole never became a message at the server
            # (its CR LF is missing), so it goes again on the next connection.
            if self._in_flight:
                self._queue.give_back(self._in_flight_rows)
                self._in_flight, self._in_flight_rows, self._in_flight_offset = b"", [], 0
            self._stats["bytes_unwritten"] = 0
            if not self._welcomed:
                # The server ended the session before it took it, as a refused
                # handshake does: a failed connection, its rows still queued.
                self._stats["connect_failures"] += 1
                self._last_error = "cannot connect to %s:%d: %s" % (self.host, self.port, why)
            else:
                if now - self._connected_at >= _STABLE_CONNECTION:
                    self._backoff = self.reconnect_min
                self._last_error = why
            self._next_attempt = now + self._backoff
            self._backoff = min(self._backoff * 2, self.reconnect_max)
            self._connected = False
            self._progress.notify_all()
            self._room_freed.notify_all()

    def _unacknowledged_bytes(self) -> int:
        """Bytes the peer's kernel has not acknowledged; -1 when the kernel
        cannot say, which is never taken for "all delivered"."""
        if self._sock is None:
            return 0
        try:
            raw = fcntl.ioctl(self._sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
            # With TLS, records the kernel has not even taken yet count too.
            return struct.unpack("i", raw)[0] + getattr(self._sock, "unsent", 0)
        except OSError:
            return -1

    def _closed_after_half_close(self) -> None:
        """The server has read everything up to our FIN and said all it had
        to say: the connection ends as intended, not as a failure."""
        self._sock.close()
        self._sock = None
        with self._lock:
            self._connected = False
            self._progress.notify_all()
            self._room_freed.notify_all()

    def _receive(self) -> bool:
        commands, refusals = [], []
        is_open = True
        while True:
            try:
                data = self._sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                self._disconnect("connection failed: %s" % _error_text(e))
                is_open = False
                break
            if not data:
                if self._half_closed:
                    self._closed_after_half_close()
                else:
                    self._disconnect("the server closed the connection")
                is_open = False
                break
            commands.extend(self._parser.feed(data, refusals))
        if refusals:
            self._answers_received += len(refusals)
            with self._lock:
                if is_open and not self._welcomed:
                    self._welcome()
                # A count past 64 bits can only come from a broken peer; it stays at the top.
                self._stats["rows_refused"] = min(
                    _MAX_COUNT, self._stats["rows_refused"] + sum(r.rows for r in refusals)
                )
                reasons = [r.reason for r in refusals if r.reason]
                if reasons:
                    self._last_refused_reason = reasons[-1]
        self._deliver(commands)
        return is_open

    def _deliver(self, commands: list) -> None:
        if not commands:
            return
        with self._lock:
            handler = self._handler
            if handler is None:
                for c in commands:
                    self._commands.append(c)
                    if len(self._commands) > self.max_pending_commands:
                        self._commands.popleft()
                        self._stats["commands_dropped"] += 1
                return
        for c in commands:
            handler(c)

    def _send_in_flight(self) -> bool:
        flags = getattr(socket, "MSG_NOSIGNAL", 0)
        view = memoryview(self._in_flight)
        while self._in_flight_offset < len(self._in_flight):
            try:
                n = self._sock.send(view[self._in_flight_offset :], flags)
            except (BlockingIOError, InterruptedError):
                with self._lock:
                    self._stats["bytes_unwritten"] = len(self._in_flight) - self._in_flight_offset
                return True
            except OSError as e:
                view.release()
                self._disconnect("send failed: %s" % _error_text(e))
                return False
            self._in_flight_offset += n
        view.release()
        if self._in_flight_questions:
            self._questions_asked += self._in_flight_questions
            self._last_question_at = time.monotonic()
        self._question_is_last = self._in_flight_ends_with_question
        self._in_flight_questions = 0
        with self._lock:
            self._stats["bytes_unwritten"] = 0
            self._rows_written += len(self._in_flight_rows)
            self._stats["rows_sent"] += len(self._in_flight_rows)
            self._stats["messages_sent"] += 1
            self._in_flight, self._in_flight_rows, self._in_flight_offset = b"", [], 0
            self._progress.notify_all()
        return True

    def _should_exit(self) -> bool:
        with self._lock:
            if not self._closing:
                return False
            if time.monotonic() >= self._close_deadline:
                return True
            if len(self._queue) or self._in_flight:
                return False
            # Everything is written: what is left is the answers to our
            # questions and the server's end of stream after ours.
            return self._sock is None

    def _run(self) -> None:
        try:
            self._loop()
        finally:
            if self._sock is not None:
                self._sock.close()
                self._sock = None
            with self._lock:
                lost = len(self._queue) + len(self._in_flight_rows)
                if lost:
                    self._queue.count_dropped(lost)
                self._in_flight, self._in_flight_rows = b"", []
                self._connected = False
                self._progress.notify_all()
                self._room_freed.notify_all()
            self._wake_r.close()
            self._wake_w.close()
            if self.report_on_close:
                self._report_losses()

    def _report_losses(self) -> None:
        """Rows that never reached the server, or that it did not take, are
        said where the program's user looks when rows are missing, not only in
        stats(), which a program may never read (a logging handler's never is)."""
        who = "vesper_client: client %d: " % self.client_no
        lines = []
        with self._lock:
            if self._queue.dropped_total:
                lines.append(
                    who
                    + "%d rows could not be delivered" % self._queue.dropped_total
                    + (" (%s)" % self._last_error if self._last_error else "")
                )
            if self._stats["rows_refused"]:
                lines.append(
                    who
                    + "%d rows refused by the server" % self._stats["rows_refused"]
                    + (": %s" % self._last_refused_reason if self._last_refused_reason else "")
                )
        stream = sys.stderr
        if not lines or stream is None:
            return
        try:
            stream.write("".join(line + "\n" for line in lines))
            stream.flush()
        except (OSError, ValueError):
            pass  # no stderr to say it on (closed, or gone at the interpreter's exit)

    def _loop(self) -> None:
        while not self._should_exit():
            if self._sock is None:
                until = self._next_attempt
                with self._lock:
                    if self._closing:
                        if not len(self._queue):
                            return  # nothing left worth a new connection
                        until = min(until, self._close_deadline)
                now = time.monotonic()
                if now < until:
                    self._wait_wake(until - now)
                    continue
                if not self._connect():
                    continue

            now = time.monotonic()
            with self._lock:
                # A server of before behind a TLS proxy never answers; like
                # closing, the connection waits for its first answer this long.
                if (
                    not self._welcomed
                    and self._last_question_at is not None
                    and not self._in_flight
                    and now >= self._last_question_at + _FIRST_ANSWER_WAIT
                ):
                    self._welcome()
                due = self._last_message_at is None or now >= self._last_message_at + self.message_interval
                # Closing, every message ends with a question, so that the last
                # one asks about every row before it.
                ask = self._welcomed and (
                    self._closing
                    or (self._last_question_at is not None and now >= self._last_question_at + _ASK_INTERVAL)
                )
                if (
                    not self._in_flight
                    and due
                    and not self._half_closed
                    and (
                        self._life_sign_due
                        or (self._welcomed and (len(self._queue) or (ask and not self._question_is_last)))
                    )
                ):
                    date_time = format_row_date_time()
                    leading = b""
                    if self._life_sign_due:
                        # TellRefused must come before any other row of the connection.
                        leading = (
                            build_row(self.client_no, TELL_REFUSED, date_time)
                            + ROW_SEPARATOR
                            + build_row(self.client_no, LIFE_SIGN, date_time)
                        )
                    trailing = build_row(self.client_no, TELL_REFUSED, date_time) if ask else b""
                    if self._welcomed:
                        self._in_flight, self._in_flight_rows = self._queue.take_batch(
                            self.max_message_bytes, leading, trailing
                        )
                    else:
                        # Until the server has taken the session, the rows wait.
                        self._in_flight, self._in_flight_rows = leading + MESSAGE_END, []
                    self._in_flight_offset = 0
                    self._in_flight_questions = int(self._life_sign_due) + int(ask)
                    self._in_flight_ends_with_question = ask
                    self._life_sign_due = False
                    self._last_message_at = now
                    self._room_freed.notify_all()
            if self._in_flight and not self._send_in_flight():
                continue

            wake_at = None
            now = time.monotonic()
            with self._lock:
                if not self._welcomed:
                    if not self._in_flight and self._last_question_at is not None:
                        wake_at = self._last_question_at + _FIRST_ANSWER_WAIT
                elif not self._in_flight and not self._half_closed:
                    paced = now if self._last_message_at is None else self._last_message_at + self.message_interval
                    if len(self._queue) or (self._closing and not self._question_is_last):
                        wake_at = paced
                    elif not self._question_is_last and self._last_question_at is not None:
                        wake_at = max(paced, self._last_question_at + _ASK_INTERVAL)
                if (
                    not self._in_flight
                    and not len(self._queue)
                    and self._closing
                    and not self._half_closed
                    and self._question_is_last
                ):
                    # The server closes as soon as it reads our end, possibly
                    # before it answered what came just before: the answers are
                    # awaited first. A connection that has answered knows the
                    # question; one that has not may never answer.
                    if self._answers_received:
                        answers_due = self._close_deadline
                    else:
                        answers_due = min(self._close_deadline, self._last_question_at + _FIRST_ANSWER_WAIT)
                    if self._answers_received >= self._questions_asked or now >= answers_due:
                        self._half_closed = True
                        self._end_unsent = not self._end_sending()
                    else:
                        wake_at = answers_due if wake_at is None else min(wake_at, answers_due)
                if not self._in_flight and not len(self._queue) and self._flush_waiters:
                    if self._unacknowledged_bytes() == 0:
                        if self._rows_acknowledged != self._rows_written:
                            self._rows_acknowledged = self._rows_written
                            self._progress.notify_all()
                    else:
                        wake_at = time.monotonic() + _DRAIN_POLL
                if self._closing:
                    wake_at = self._close_deadline if wake_at is None else min(wake_at, self._close_deadline)

            timeout = None if wake_at is None else max(0.0, wake_at - time.monotonic())
            # With TLS, records may wait for room in the socket besides a message.
            unsent = getattr(self._sock, "unsent", 0)
            poller = select.poll()
            writing = self._in_flight or self._end_unsent or unsent
            poller.register(self._sock, select.POLLIN | (select.POLLOUT if writing else 0))
            poller.register(self._wake_r, select.POLLIN)
            sock_fd = self._sock.fileno()
            for fd, mask in poller.poll(_poll_ms(timeout)):
                if fd != sock_fd:
                    self._drain_wake()
                    continue
                if mask & select.POLLOUT and self._end_unsent:
                    self._end_unsent = not self._end_sending()
                elif mask & select.POLLOUT and unsent and not self._in_flight:
                    self._flush_records()
                if mask & (select.POLLIN | select.POLLHUP | select.POLLERR) and self._sock is not None:
                    self._receive()

    def _end_sending(self) -> bool:
        """Our end of the stream (with TLS, close_notify first); False while
        the socket has no room for close_notify."""
        try:
            if isinstance(self._sock, _TlsChannel):
                return self._sock.shutdown_sending()
            self._sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # gone meanwhile: the read tells
        return True

    def _flush_records(self) -> None:
        try:
            self._sock.flush()
        except OSError as e:
            self._disconnect("send failed: %s" % _error_text(e))


class VesperHandler(logging.Handler):
    """A logging handler that sends each record as a "WrToLog" row of its
    client: the level name, the logger name and the formatted message are its
    texts, so each is a line in the server's log file; a message of several
    lines (a traceback) gives a text per line.

        logging.getLogger("importer").addHandler(VesperHandler(client_no=3))

    Like every queuing call of VesperClient, emitting never waits on the
    network: a record that finds the queue full is dropped and counted. The
    client is ``self.client`` (its stats, flush); further keyword arguments go
    to it. At the interpreter's exit, or at close(), it sends what is still
    queued for up to ``close_timeout`` (2 s), never longer, server down or
    not; then, when records were lost, it says on stderr how many it could not
    deliver and how many the server refused, and why.
    """

    def __init__(
        self, client_no: int, port: int = 4800, host: str = "127.0.0.1", level: int = logging.NOTSET, **client_options
    ) -> None:
        super().__init__(level)
        self.client = VesperClient(client_no, port, host, **client_options)

    def emit(self, record: logging.LogRecord) -> None:
        try:
            lines = self.format(record).splitlines() or [""]
            self.client.log(record.levelname, record.name, *lines)
        except Exception:
            self.handleError(record)

    def close(self) -> None:
        try:
            self.client.close()
        finally:
            super().close()
