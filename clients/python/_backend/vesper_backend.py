"""The PEP 517 build backend of vesper-client, standard library only.

The distribution is the one module vesper_client.py; this writes its wheel
(and editable wheel, and source archive) directly, so that
``pip install ./clients/python`` works offline in any virtual environment.
Name, version, summary and Python requirement come from pyproject.toml's
[project] table (plain string values only).
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE = "vesper_client.py"
# Fixed times keep the archives the same from build to build.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _project():
    values, in_project = {}, False
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_project = line == "[project]"
            elif in_project:
                match = re.match(r'([A-Za-z0-9_-]+)\s*=\s*"([^"]*)"\s*$', line)
                if match:
                    values[match.group(1)] = match.group(2)
    return values


def _names():
    project = _project()
    dist = re.sub(r"[-_.]+", "_", project["name"]).lower()
    return project, dist, "%s-%s" % (dist, project["version"])


def _metadata(project):
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
        % (project["name"], project["version"], project.get("description", ""), project.get("requires-python", ""))
    ).encode()


def _write_wheel(directory, files):
    """files: (archive name, bytes) without the dist-info's WHEEL and RECORD."""
    project, dist, base = _names()
    info = base + ".dist-info"
    wheel = b"Wheel-Version: 1.0\nGenerator: vesper_backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    entries = list(files) + [(info + "/METADATA", _metadata(project)), (info + "/WHEEL", wheel)]
    record = io.StringIO()
    for name, data in entries:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.write("%s,sha256=%s,%d\n" % (name, digest, len(data)))
    record.write(info + "/RECORD,,\n")
    entries.append((info + "/RECORD", record.getvalue().encode()))

    filename = base + "-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    return filename


def _module_bytes():
    with open(os.path.join(ROOT, MODULE), "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(MODULE, _module_bytes())])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source folder goes on sys.path: edits take effect without reinstalling.
    return _write_wheel(wheel_directory, [("vesper_client.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    project, _, base = _names()
    filename = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as archive:

        def add(name, data):
            entry = tarfile.TarInfo("%s/%s" % (base, name))
            entry.size, entry.mode, entry.mtime = len(data), 0o644, 0
            archive.addfile(entry, io.BytesIO(data))

        for name in ("pyproject.toml", MODULE, "_backend/vesper_backend.py"):
            with open(os.path.join(ROOT, name), "rb") as f:
                add(name, f.read())
        add("PKG-INFO", _metadata(project))
    return filename
