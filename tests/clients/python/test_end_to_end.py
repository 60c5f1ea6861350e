"""The Python client against the real VesperSrv started as a process. The
server writes log files every few seconds and on stop; the tests stop it
before they read them."""

import os
import subprocess

from conftest import wait_until
from real_server import RealServer, bin_dir, row_texts
from vesper_client import VesperClient


def test_rows_reach_the_right_log_file_clean(real_server):
    with VesperClient(3, real_server.port) as three, VesperClient(5, real_server.port) as five:
        three.log("from python")
        three.log("tab\there, cr\rlf\nnul\0end", "second cell")
        three.console("a console line is no log row")
        five.log("\u00e4 for client five")
        assert three.flush(10) and five.flush(10)
    assert real_server.stop() == 0

    lines = real_server.log_lines("cli3.log")
    assert len(lines) == 4 + 5, "no text may break out into a row of its own"
    assert lines[:2] == ["3", "0"]
    assert lines[3] == "from python"
    assert lines[7:] == ["tab here, cr lf nul end", "second cell"]
    assert row_texts(real_server.log_lines("cli5.log")) == ["\u00e4 for client five"]


def test_the_server_restarted_while_the_client_sends(real_server):
    client = VesperClient(3, real_server.port, max_queued_rows=5, reconnect_min=0.02, reconnect_max=0.2)
    for i in range(4):
        assert client.log("a%d" % i)
    assert client.flush(10)

    assert real_server.stop() == 0
    assert wait_until(lambda: not client.connected)
    assert sum(client.log("b%d" % i) for i in range(8)) == 5

    real_server.start()
    assert wait_until(lambda: client.stats()["connects"] == 2)
    assert client.flush(10)
    client.log("c0")  # the first row with room after the gap carries the count
    assert client.flush(10)

    # Once more with nothing queued: the client's own LifeSign claims the connection.
    assert real_server.stop() == 0
    assert wait_until(lambda: not client.connected)
    before = client.stats()["messages_sent"]
    real_server.start()
    assert wait_until(lambda: client.stats()["messages_sent"] > before)
    client.close(2)
    assert real_server.stop() == 0

    texts = row_texts(real_server.log_lines("cli3.log"))
    assert texts[:9] == ["a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3", "b4"]
    assert "3 rows dropped" in texts[9]
    assert texts[10:] == ["c0"]
    assert client.stats()["rows_dropped"] == 3

    own = real_server.log_lines("own.log")
    assert sum("new tcp-assignement of aClientAdmin#3" in line for line in own) == 3


def test_rows_of_a_client_the_server_does_not_know_are_counted_with_the_reason(real_server):
    """The server has no client 7: the client learns its refused rows while it
    runs and at its close. The rows of client 3 sent meanwhile are all in its
    file, once, in order."""
    reason = "no client 7 in %s" % os.path.join(real_server.folder, "VesperProperties.txt")
    seven = VesperClient(7, real_server.port, report_on_close=False)
    three = VesperClient(3, real_server.port)
    sent = []
    for i in range(3):
        seven.log("seven %d" % i)
        sent.append("three %d" % i)
        three.log(sent[-1])
    # LifeSign and three rows, told while the client runs.
    assert wait_until(lambda: seven.stats()["rows_refused"] == 4, 15)
    assert seven.stats()["last_refused_reason"] == reason
    for i in range(3, 5):
        seven.log("seven %d" % i)
        sent.append("three %d" % i)
        three.log(sent[-1])
    seven.close(5)
    three.close(5)
    assert seven.stats()["rows_refused"] == 6
    assert seven.stats()["last_refused_reason"] == reason
    assert three.stats()["rows_refused"] == 0
    assert real_server.stop() == 0

    assert row_texts(real_server.log_lines("cli3.log")) == sent


def test_over_tls_with_a_client_certificate_every_row_reaches_its_file_once(tmp_path, cert):
    """TLS on the client port, a client certificate from the test CA
    required, and client 3 only for alice (VesperClient[3].TlsClientName).
    The client as alice and vesper-send as bob for client 5, which names
    nobody: every row in its file once, in order. Rows bob sends for client
    3 are refused with the reason, and a client without a certificate never
    gets on; its rows are counted as not delivered."""
    server = RealServer(
        tmp_path,
        "VesperServer.TlsCertificate=%s\n"
        "VesperServer.TlsPrivateKey=%s\n"
        "VesperServer.TlsClientCA=%s\n"
        "VesperClient[3].TlsClientName=alice\n" % (cert("server.pem"), cert("server.key"), cert("ca.pem")),
    )
    server.start()
    try:
        tls = dict(tls=True, ca_file=cert("ca.pem"), reconnect_min=0.02, reconnect_max=0.2)
        alice = dict(tls, cert_file=cert("alice.pem"), key_file=cert("alice.key"))
        bob = dict(tls, cert_file=cert("bob.pem"), key_file=cert("bob.key"))
        sent = ["tab here, cr lf"]
        with VesperClient(3, server.port, "localhost", **alice) as three:
            three.log("tab\there, cr\rlf")
            for i in range(2000):
                sent.append("alice %d" % i)
                three.log(sent[-1])
        assert (three.stats()["rows_sent"], three.stats()["rows_dropped"], three.stats()["rows_refused"]) == (2001, 0, 0)
        assert three.stats()["connects"] == 1, three.stats()["last_error"]

        with VesperClient(5, server.port, **bob) as five, VesperClient(3, server.port, **bob) as foreign:
            for i in range(3):
                five.log("bob %d" % i)
            foreign.log("not alice")
        assert five.stats()["rows_refused"] == 0
        assert foreign.stats()["rows_refused"] == 2  # LifeSign and the row
        assert foreign.stats()["last_refused_reason"] == (
            "this connection may not speak for client 3: its certificate does not name alice"
        )

        without = VesperClient(5, server.port, report_on_close=False, **tls)
        without.log("no certificate")
        assert wait_until(lambda: without.stats()["connect_failures"] > 0)
        without.close(0.5)
        assert "certificate required" in without.stats()["last_error"]
        assert without.stats()["rows_dropped"] == 1

        sender = subprocess.run(
            [os.path.join(bin_dir(), "vesper-send"), "--port", str(server.port), "--client", "5", "--tls"]
            + ["--ca", cert("ca.pem"), "--cert", cert("bob.pem"), "--key", cert("bob.key"), "log", "-"],
            input=b"bob 3\nbob 4\n",
            capture_output=True,
            timeout=60,
        )
        assert (sender.returncode, sender.stderr) == (0, b"")
        assert server.stop() == 0
    finally:
        server.kill()

    assert row_texts(server.log_lines("cli3.log")) == sent
    assert row_texts(server.log_lines("cli5.log")) == ["bob %d" % i for i in range(5)]
