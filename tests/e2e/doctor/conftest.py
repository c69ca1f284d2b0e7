"""Fixtures for corvax-cli doctor: the DXtrade simulator and the fake TWS gateway.

The peers' fixtures live in the dxtrade and ibkr suites; their modules are loaded here
under their own names (both files are called conftest.py). The suite runs inside
tests/support/with-keyring.
"""

import os
import pathlib
import subprocess

import pytest
from e2e_support import load_fixture_module, on_private_keyring, store_secret

E2E_DIR = pathlib.Path(__file__).resolve().parents[1]
CLI = os.environ.get("CORVAX_CLI", "")
USERNAME = "doctor-user"
PASSWORD = "Pw-doctor!9z-never-shown"


# Certificates that expire within days draw a warning; the test CA's are made to outlive it.
os.environ["CORVAX_TEST_CERT_DAYS"] = "90"

dxtrade_peers = load_fixture_module("dxtrade_peers", E2E_DIR / "dxtrade" / "conftest.py")
ibkr_peers = load_fixture_module("ibkr_peers", E2E_DIR / "ibkr" / "conftest.py")


def pytest_sessionstart(session):
    # Without its prerequisites the suite fails rather than skips.
    missing = dxtrade_peers.missing_prerequisite()
    if missing is not None:
        pytest.exit(f"e2e doctor suite cannot run: {missing}", returncode=pytest.ExitCode.USAGE_ERROR)


@pytest.fixture(autouse=True)
def credentials():
    """Both entries stored before every test (a test may clear one)."""
    assert on_private_keyring()
    store_secret("username", USERNAME)
    store_secret("password", PASSWORD)


# The peers' fixtures, shared with the suites that own them.
simulator = dxtrade_peers.simulator
gateway = ibkr_peers.gateway
workdir = ibkr_peers.workdir

CA_CONFIG = """[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
x509_extensions = server
[any]
commonName = supplied
[server]
subjectAltName = DNS:localhost,IP:127.0.0.1
extendedKeyUsage = serverAuth
basicConstraints = CA:FALSE
"""


def make_dated_certs(directory, not_before, not_after):
    """A throw-away CA (valid now) in `directory` with a server certificate for localhost and
    127.0.0.1 valid from `not_before` to `not_after` (openssl's YYYYMMDDHHMMSSZ): ca.crt,
    server.crt and server.key, as make-test-ca leaves them."""
    d = pathlib.Path(directory)
    d.mkdir()
    (d / "ca.cnf").write_text(CA_CONFIG)
    (d / "index.txt").write_text("")
    (d / "serial").write_text("01\n")
    for cmd in (
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=corvax test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", "ca.key", "-out", "ca.crt"],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=dxtrade simulator", "-keyout",
         "server.key", "-out", "server.csr"],
        ["openssl", "ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile", "ca.key",
         "-startdate", not_before, "-enddate", not_after, "-in", "server.csr", "-out", "server.crt"],
    ):
        subprocess.run(cmd, cwd=d, check=True, capture_output=True)
    return str(d)


def write_config(directory, lines, name="config.toml", mode=0o600):
    path = pathlib.Path(directory) / name
    path.write_text("\n".join(lines) + "\n")
    path.chmod(mode)
    return str(path)


# Order limits, so that a sound configuration passes every check.
RISK = ["[risk]", "max_quantity = 500", "max_notional = 25000"]


def dxtrade_config(directory, base_url, **kw):
    return write_config(directory, ["[broker]", 'broker_type = "dxtrade"', f'base_url = "{base_url}"'] + RISK, **kw)


def ibkr_config(directory, address, client_id=None, account_id=None, allow_live=None, **kw):
    lines = ["[broker]", 'broker_type = "ibkr"', 'base_url = "https://unused.invalid"',
             f'gateway_address = "{address}"']
    if client_id is not None:
        lines.append(f"client_id = {client_id}")
    if account_id is not None or allow_live is not None:
        lines.append("[account]")
    if account_id is not None:
        lines.append(f'id = "{account_id}"')
    if allow_live is not None:
        lines.append(f"allow_live = {'true' if allow_live else 'false'}")
    return write_config(directory, lines + RISK, **kw)


class Run:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = proc.stdout.splitlines()

    def line(self, start):
        """The one report line starting with `start`."""
        found = [l for l in self.lines if l.startswith(start)]
        assert len(found) == 1, (start, self.stdout)
        return found[0]

    def hint_after(self, start):
        """The fix line under the report line starting with `start`."""
        i = self.lines.index(self.line(start))
        assert self.lines[i + 1].startswith("      fix: "), self.stdout
        return self.lines[i + 1]


def run_doctor(config, *args, env=None, timeout=120):
    full_env = dict(os.environ)
    full_env.pop("CORVAX_DEBUG", None)
    full_env.update(env or {})
    cmd = [CLI] + (["-c", config] if config is not None else []) + list(args) + ["doctor"]
    run = Run(subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=full_env))
    # Whatever the outcome, neither the stored password nor the user name ever shows.
    assert PASSWORD not in run.stdout + run.stderr
    assert USERNAME not in run.stdout + run.stderr
    return run
