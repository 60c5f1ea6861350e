"""The Python client over TLS, against a loopback stand-in for the server
that speaks it, with the certificates of tests/common/make-test-certs."""

import logging
import time

import pytest

from conftest import wait_until
from fake_server import FakeServer, Tls, is_question, rows_but_questions, texts_of
from vesper_client import VesperClient, VesperHandler


def tls_server(cert, name="server", client_ca=None, tls12=False, address="127.0.0.1"):
    tls = Tls(cert(name + ".pem"), cert(name + ".key"), cert(client_ca) if client_ca else None, tls12)
    return FakeServer(tls, address)


def tls_client(cert, server, host="127.0.0.1", **options):
    options.setdefault("reconnect_min", 0.02)
    options.setdefault("reconnect_max", 0.2)
    options.setdefault("ca_file", cert("ca.pem"))
    return VesperClient(3, server.port, host, tls=True, **options)


def expect_nothing_delivered(client, server, reason, rows, capsys):
    """What a client whose server never takes its session shows: no
    connection, every row kept and then counted as not delivered, the reason
    in the report."""
    assert wait_until(lambda: client.stats()["connect_failures"] > 0)
    error = client.stats()["last_error"]
    assert error.startswith("cannot connect to %s:%d: " % (client.host, server.port)), error
    assert reason in error
    capsys.readouterr()
    client.close(0.3)
    stats = client.stats()
    assert capsys.readouterr().err == "vesper_client: client 3: %d rows could not be delivered (%s)\n" % (
        rows,
        stats["last_error"],
    )
    assert (stats["rows_dropped"], stats["rows_sent"], stats["connects"]) == (rows, 0, 0)
    assert rows_but_questions(server) == []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_rows_arrive_exact_and_in_order_and_close_ends_the_session(cert, host):
    """By the certificate's IP address and by its DNS name: many rows, more
    than a TLS record holds, each once and in order; commands come back; a new
    session after the server dropped the connection; and close() sends
    close_notify once the last question is answered, which the server reads
    as the end."""
    server = tls_server(cert)
    try:
        client = tls_client(cert, server, host, close_timeout=20)
        expected = [["LifeSign"]]
        client.log("disk full", "a\tb\r\nc\0d")
        expected.append(["WrToLog", "disk full", "a b  c d"])
        pad = "." * 100
        for i in range(3000):
            client.log("row %d" % i, pad)
            expected.append(["WrToLog", "row %d" % i, pad])
        assert client.flush(20)

        server.send_to(0, b"3\tCmdOfCons\t0\tdt\tset\tlevel 2\r\n")
        command = wait_until(client.poll_command)
        assert command is not None and command.text == "set\tlevel 2"

        server.reset_connections()
        assert wait_until(lambda: client.stats()["connects"] == 2)
        client.console("after the reset")
        expected += [["LifeSign"], ["WrToCons", "after the reset"]]

        start = time.monotonic()
        client.close(20)
        assert time.monotonic() - start < 5
        assert rows_but_questions(server) == expected
        assert is_question(server.rows()[-1])
        assert server.ends_seen() == 1
        assert (client.stats()["rows_sent"], client.stats()["rows_dropped"]) == (3002, 0)
        assert server.handshakes_failed() == 0
    finally:
        server.close()


def test_a_silent_server_gets_the_rows_half_a_second_after_the_handshake(cert):
    """A server that never answers the question (one of before, behind a TLS
    proxy) still gets the rows: until then the client does not know that the
    server took the session."""
    server = tls_server(cert)
    try:
        server.set_answering(False)
        with tls_client(cert, server) as client:
            client.log("first")
            assert wait_until(lambda: len(rows_but_questions(server)) == 2)
            messages = server.messages()
            assert len(messages) == 2
            assert texts_of(server.rows()[1]) == ["LifeSign"]
            assert messages[1][2] - messages[0][2] >= 0.45, "the rows waited for an answer"
            assert client.connected and client.stats()["connects"] == 1
    finally:
        server.close()


@pytest.mark.parametrize(
    "name, address, check_hostname, reason",
    [
        ("stranger", "127.0.0.1", True, "certificate verify failed: unable to get local issuer certificate"),
        ("expired", "127.0.0.1", True, "certificate verify failed: certificate has expired"),
        ("bob", "127.0.0.1", True, "certificate verify failed: unsuitable certificate purpose"),
        ("server", "127.0.0.2", True, "certificate verify failed: IP address mismatch"),
        ("server", "127.0.0.2", False, None),
    ],
    ids=["from another CA", "expired", "a client's certificate", "not for this address", "name not checked"],
)
def test_a_server_the_client_cannot_trust_gets_no_row(cert, capsys, name, address, check_hostname, reason):
    """Every check on the server's certificate is on: whom it is from, when it
    is valid, what it is for, and (unless turned off) the name the client
    used. A server that fails one never sees a row."""
    server = tls_server(cert, name, address=address)
    try:
        client = tls_client(cert, server, address, check_hostname=check_hostname)
        client.log("one")
        client.log("two")
        if reason is None:
            client.close(10)  # once the server has answered the question after the last row
            assert rows_but_questions(server) == [["LifeSign"], ["WrToLog", "one"], ["WrToLog", "two"]]
            assert client.stats()["rows_sent"] == 2
        else:
            expect_nothing_delivered(client, server, "TLS handshake failed: " + reason, 2, capsys)
    finally:
        server.close()


@pytest.mark.parametrize(
    "tls12, certificate, reason",
    [
        (False, "alice", None),
        (True, "alice", None),
        (False, None, "tlsv13 alert certificate required"),
        (True, None, "TLS handshake failed: sslv3 alert handshake failure"),
        (False, "stranger", "tlsv1 alert unknown ca"),
        (True, "stranger", "TLS handshake failed: tlsv1 alert unknown ca"),
        (False, "expired", "sslv3 alert certificate expired"),
    ],
)
def test_a_server_that_asks_for_a_certificate_takes_only_one_of_its_ca(cert, capsys, tls12, certificate, reason):
    """In TLS 1.2 a refused client certificate fails the handshake; in TLS
    1.3 the session ends right after it, before any row went out."""
    server = tls_server(cert, client_ca="ca.pem", tls12=tls12)
    try:
        mine = dict(cert_file=cert(certificate + ".pem"), key_file=cert(certificate + ".key")) if certificate else {}
        client = tls_client(cert, server, **mine)
        client.log("one")
        if reason is None:
            client.close(10)  # once the server has answered the question after the last row
            assert rows_but_questions(server) == [["LifeSign"], ["WrToLog", "one"]]
            assert client.stats()["rows_sent"] == 1
        else:
            expect_nothing_delivered(client, server, reason, 1, capsys)
            assert server.handshakes_failed() > 0
    finally:
        server.close()


def test_the_logging_handler_sends_over_tls_with_a_client_certificate(cert):
    server = tls_server(cert, client_ca="ca.pem")
    try:
        handler = VesperHandler(
            3,
            server.port,
            tls=True,
            ca_file=cert("ca.pem"),
            cert_file=cert("alice.pem"),
            key_file=cert("alice.key"),
        )
        logger = logging.getLogger("vesper-tls-test")
        logger.addHandler(handler)
        logger.propagate = False
        try:
            logger.warning("disk %s full", "/var")
        finally:
            logger.removeHandler(handler)
            handler.close()
        assert rows_but_questions(server) == [["LifeSign"], ["WrToLog", "WARNING", "vesper-tls-test", "disk /var full"]]
        assert handler.client.stats()["rows_dropped"] == 0
    finally:
        server.close()


def test_a_tls_client_at_a_plain_port_gives_up_within_the_connect_timeout(cert, server):
    client = tls_client(cert, server, connect_timeout=0.3, report_on_close=False)
    try:
        assert wait_until(lambda: client.stats()["connect_failures"] > 0)
        assert "TLS handshake timed out (does the port speak TLS?)" in client.stats()["last_error"]
    finally:
        client.close(0.1)


@pytest.mark.parametrize(
    "tls, ca, certificate, key, error",
    [
        (True, "/nonexistent/file.pem", None, None, "cannot read the CA file /nonexistent/file.pem: No such file"),
        (True, "ca.key", None, None, "cannot use the CA file "),
        (True, None, "/nonexistent/file.pem", "alice.key", "cannot read the certificate /nonexistent/file.pem: "),
        (True, None, "alice.pem", "/nonexistent/file.pem", "cannot read the private key /nonexistent/file.pem: "),
        (True, None, "alice.key", "alice.key", "cannot use the certificate "),
        (True, None, "alice.pem", "bob.key", "key values mismatch"),
        (True, None, "alice.pem", None, "cannot use the certificate "),
        (True, None, None, "alice.key", "needs its certificate file"),
        (False, "ca.pem", None, None, "ca_file, cert_file and key_file need tls=True"),
        (False, None, "alice.pem", "alice.key", "ca_file, cert_file and key_file need tls=True"),
    ],
)
def test_files_it_cannot_use_are_refused_when_the_client_is_made(cert, tls, ca, certificate, key, error):
    """Not a failed handshake later; and files given with TLS off, whose rows
    were meant to go encrypted, are refused too."""

    def path(name):
        return name if name is None or name.startswith("/") else cert(name)

    with pytest.raises(ValueError) as raised:
        VesperClient(3, 4800, tls=tls, ca_file=path(ca), cert_file=path(certificate), key_file=path(key))
    assert error in str(raised.value)
