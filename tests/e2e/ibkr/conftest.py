"""Fixtures for driving the real corvax-cli --broker ibkr against the fake TWS gateway."""

import copy
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile

import pytest
from e2e_support import stop_process

SOURCE_DIR = pathlib.Path(os.environ.get("CORVAX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
PEER_DIR = SOURCE_DIR / "tests" / "peers" / "tws"
CLI = os.environ.get("CORVAX_CLI", "")


def pytest_sessionstart(session):
    # Without the binary the suite fails rather than skips: a run that tests nothing
    # must never look like a run that passed.
    if not CLI or not os.access(CLI, os.X_OK):
        pytest.exit(f"e2e ibkr suite cannot run: CORVAX_CLI is not set to an executable ({CLI!r})",
                    returncode=pytest.ExitCode.USAGE_ERROR)


def demo_scenario():
    with open(PEER_DIR / "scenarios" / "demo.json", encoding="utf-8") as f:
        return json.load(f)


class Gateway:
    """One fake gateway process; stopped by the fixture that made it."""

    def __init__(self, workdir, scenario):
        path = pathlib.Path(workdir) / "scenario.json"
        path.write_text(json.dumps(scenario))
        self.proc = subprocess.Popen([sys.executable, str(PEER_DIR / "fake_gateway.py"), "--scenario", str(path)],
                                     stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        assert ready and ready[0] == "ready", f"fake gateway did not start: {ready}"
        self.port, self.control_port = int(ready[1]), int(ready[2])
        self.control_sock = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def control(self, command):
        if self.control_sock is None:
            self.control_sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=10)
            self.control_file = self.control_sock.makefile("r")
        self.control_sock.sendall((json.dumps(command) + "\n").encode())
        return json.loads(self.control_file.readline())

    def recorded(self, msg_id=None):
        got = self.control({"cmd": "recorded"})
        assert got["failures"] == [], got["failures"]
        return [m["fields"] for m in got["recorded"] if msg_id is None or m["id"] == msg_id]

    def connections(self):
        """How many TCP connections the API port has accepted."""
        return self.control({"cmd": "recorded"})["connections"]

    def stop(self):
        if self.control_sock is not None:
            self.control_sock.close()
        stop_process(self.proc)


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory(prefix="corvax-ibkr-") as d:
        yield pathlib.Path(d)


@pytest.fixture
def gateway(workdir):
    """Factory: gateway(changes=None) starts a fake gateway on the demo scenario with `changes` merged in."""
    started = []

    def start(changes=None):
        scenario = copy.deepcopy(demo_scenario())
        scenario.update(changes or {})
        gw = Gateway(workdir, scenario)
        started.append(gw)
        return gw

    yield start
    for gw in started:
        gw.stop()


def write_config(directory, address, account_id=None, allow_live=False, client_id=None, broker_type="ibkr"):
    lines = ["[broker]", f'broker_type = "{broker_type}"', 'base_url = "https://unused.invalid"']
    if address is not None:
        lines.append(f'gateway_address = "{address}"')
    if client_id is not None:
        lines.append(f"client_id = {client_id}")
    lines += ["", "[account]"]
    if account_id is not None:
        lines.append(f'id = "{account_id}"')
    lines.append(f"allow_live = {'true' if allow_live else 'false'}")
    path = pathlib.Path(directory) / "config.toml"
    path.write_text("\n".join(lines) + "\n")
    return str(path)


class Run:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr

    @property
    def err_lines(self):
        return self.stderr.splitlines()


def run_cli(config, *args, broker=None, timeout=60):
    env = dict(os.environ)
    env.pop("CORVAX_DEBUG", None)
    cmd = [CLI, "-c", config] + (["--broker", broker] if broker else []) + list(args)
    return Run(subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env))
