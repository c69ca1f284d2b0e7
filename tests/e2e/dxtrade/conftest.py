"""Fixtures for driving the real corvax-cli against the DXtrade simulator.

The suite runs inside tests/support/with-keyring: the credentials live in a throw-away
gnome-keyring on a private session bus, stored here with secret-tool.
"""

import copy
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest
from e2e_support import on_private_keyring, stop_process, store_secret

SOURCE_DIR = pathlib.Path(os.environ.get("CORVAX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
PEER_DIR = SOURCE_DIR / "tests" / "peers" / "dxtrade"
CLI = os.environ.get("CORVAX_CLI", "")
USERNAME = "demo-user"
PASSWORD = "demo-pass"


def missing_prerequisite():
    if not on_private_keyring():
        return "needs a private keyring: run under tests/support/with-keyring"
    if not CLI:
        return "CORVAX_CLI is not set (the corvax-cli binary to test)"
    if not os.access(CLI, os.X_OK):
        return f"CORVAX_CLI={CLI} is not an executable file"
    return None


def pytest_sessionstart(session):
    # Without its prerequisites the suite fails rather than skips: a run that tests
    # nothing must never look like a run that passed.
    missing = missing_prerequisite()
    if missing is not None:
        pytest.exit(f"e2e dxtrade suite cannot run: {missing}", returncode=pytest.ExitCode.USAGE_ERROR)


@pytest.fixture(scope="session", autouse=True)
def credentials():
    store_secret("username", USERNAME)
    store_secret("password", PASSWORD)
    yield


def base_scenario():
    with open(PEER_DIR / "scenarios" / "demo.json", encoding="utf-8") as f:
        return json.load(f)


class Simulator:
    """One simulator process; stopped by the fixture that made it."""

    def __init__(self, workdir, scenario, tls_san=None, certs=None):
        """`tls_san` makes a test CA and serves HTTPS with its certificate for those names;
        `certs` instead names a directory holding ca.crt, server.crt and server.key to serve."""
        self.workdir = pathlib.Path(workdir)
        self.scenario_path = self.workdir / "scenario.json"
        self.scenario_path.write_text(json.dumps(scenario))
        self.record_path = self.workdir / "record.jsonl"
        cmd = [sys.executable, str(PEER_DIR / "simulator.py"), "--scenario", str(self.scenario_path),
               "--record", str(self.record_path)]
        self.ca_file = None
        if tls_san is not None or certs is not None:
            ca_dir = pathlib.Path(certs) if certs is not None else self.workdir / "ca"
            if certs is None:
                subprocess.run([str(PEER_DIR / "make-test-ca"), str(ca_dir), tls_san], check=True)
            self.ca_file = str(ca_dir / "ca.crt")
            cmd += ["--tls-cert", str(ca_dir / "server.crt"), "--tls-key", str(ca_dir / "server.key")]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        assert ready and ready[0] == "ready", f"simulator did not start: {ready}"
        ports = dict(item.split("=") for item in ready[1:])
        self.http_port = int(ports["http"])
        self.https_port = int(ports["https"])

    @property
    def http_url(self):
        return f"http://127.0.0.1:{self.http_port}"

    def records(self, kind=None, path=None):
        if not self.record_path.exists():
            return []
        entries = [json.loads(line) for line in self.record_path.read_text().splitlines() if line]
        return [e for e in entries if (kind is None or e["kind"] == kind) and (path is None or e.get("path") == path)]

    def stop(self):
        stop_process(self.proc)


class Simulators:
    """Starts simulators on demand and stops every one it started."""

    def __init__(self):
        self.started = []
        self.dirs = []

    def start(self, changes=None, tls_san=None, scenario=None, certs=None):
        sc = copy.deepcopy(scenario if scenario is not None else base_scenario())
        for key, value in (changes or {}).items():
            sc[key] = value
        workdir = tempfile.mkdtemp(prefix="corvax-dxsim-")
        self.dirs.append(workdir)
        sim = Simulator(workdir, sc, tls_san, certs)
        self.started.append(sim)
        return sim

    def stop_all(self):
        for sim in self.started:
            sim.stop()
        for d in self.dirs:
            subprocess.run(["rm", "-rf", d], check=False)


@pytest.fixture
def simulator():
    """Factory: simulator(scenario_changes=None, tls_san=None, scenario=None, certs=None) starts one simulator."""
    simulators = Simulators()
    yield simulators.start
    simulators.stop_all()


@pytest.fixture(scope="module")
def module_simulator():
    """The same factory for module fixtures: its simulators live until the module ends."""
    simulators = Simulators()
    yield simulators.start
    simulators.stop_all()


def header(entry, name):
    """The one value of header `name` (any case) in a recorded request."""
    values = [v for n, v in entry["headers"] if n.lower() == name.lower()]
    assert len(values) == 1, (name, entry["headers"])
    return values[0]


def write_config(directory, base_url, account_id=None, allow_live=False):
    path = pathlib.Path(directory) / f"config-{abs(hash((base_url, account_id, allow_live)))}.toml"
    lines = ["[broker]", 'broker_type = "dxtrade"', f'base_url = "{base_url}"', "", "[account]"]
    if account_id is not None:
        lines.append(f'id = "{account_id}"')
    lines.append(f"allow_live = {'true' if allow_live else 'false'}")
    path.write_text("\n".join(lines) + "\n")
    return str(path)


class Run:
    def __init__(self, proc, stdout, stderr):
        self.returncode = proc.returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def out_lines(self):
        return self.stdout.splitlines()

    @property
    def err_lines(self):
        return self.stderr.splitlines()


def run_cli_many(jobs, env=None):
    """Runs several corvax-cli invocations at once; jobs are (config, args[, extra env]) tuples,
    args being one command word or a tuple of arguments."""
    procs = []
    for config, command, *job_env in jobs:
        full_env = dict(os.environ)
        full_env.pop("CORVAX_DEBUG", None)
        full_env.update(env or {})
        full_env.update(job_env[0] if job_env else {})
        args = [command] if isinstance(command, str) else list(command)
        procs.append(subprocess.Popen([CLI, "-c", config, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, env=full_env))
    results = []
    for proc in procs:
        out, err = proc.communicate(timeout=120)
        results.append(Run(proc, out, err))
    return results


def run_cli(config, *args, env=None):
    return run_cli_many([(config, args)], env=env)[0]
