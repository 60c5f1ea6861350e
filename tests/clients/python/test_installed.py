"""The Python client as a user gets it: installed with pip into a fresh
virtual environment (offline), then used through the standard logging module
against the real VesperSrv."""

import os
import shutil
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "..", "..", "clients", "python")


def test_pip_installed_handler_sends_records_as_log_rows(tmp_path, real_server):
    # A copy, so that nothing the build might write lands in the source tree.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run(
        [python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", "-q", str(source)], check=True
    )

    script = textwrap.dedent(
        """
        import importlib.metadata, logging, sys
        import vesper_client
        assert vesper_client.__file__.startswith(sys.prefix), vesper_client.__file__
        assert importlib.metadata.version("vesper-client") == vesper_client.__version__

        log = logging.getLogger("importer.db")
        log.setLevel(logging.INFO)
        handler = vesper_client.VesperHandler(client_no=3, port=int(sys.argv[1]))
        log.addHandler(handler)
        log.warning("disk %s full", "/var")
        log.debug("below the logger's level")
        try:
            1 / 0
        except ZeroDivisionError:
            log.exception("import failed")
        assert handler.client.flush(10)
        # Not closed here: logging closes its handlers at exit, which sends what is left.
        """
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([python, "-c", script, str(real_server.port)], check=True, cwd=str(tmp_path), env=env, timeout=60)
    assert real_server.stop() == 0

    lines = real_server.log_lines("cli3.log")
    # Each row: client, 0, date-time, then the texts, one a line.
    first, second = lines[:6], lines[6:]
    assert first[:2] == ["3", "0"] and first[3:] == ["WARNING", "importer.db", "disk /var full"]
    assert second[:2] == ["3", "0"] and second[3:6] == ["ERROR", "importer.db", "import failed"]
    assert second[6] == "Traceback (most recent call last):"
    assert second[-1] == "ZeroDivisionError: division by zero"
