"""Running the real corvax-cli against hostile files, peers and buses.

Every run is measured: wall time and peak resident memory (from wait4), and its output is
checked for the test password. The suite runs inside tests/support/with-keyring.
"""

import os
import pathlib
import resource
import signal
import subprocess
import sys
import threading
import time

import pytest
from e2e_support import on_private_keyring, stop_process, store_secret

SOURCE_DIR = pathlib.Path(os.environ.get("CORVAX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
CLI = os.environ.get("CORVAX_CLI", "")
USERNAME = "hostile-user"
PASSWORD = "Pw-7f3a!never-shown"
# Generous bounds: the faults they guard against took minutes and gigabytes.
TIME_LIMIT_S = 60
PEAK_LIMIT_MB = 400


@pytest.fixture(scope="session", autouse=True)
def credentials():
    assert CLI, "CORVAX_CLI is not set"
    assert on_private_keyring(), "run under tests/support/with-keyring"
    store_secret("username", USERNAME)
    store_secret("password", PASSWORD)


class Run:
    def __init__(self, returncode, stdout, stderr, seconds, peak_mb):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds
        self.peak_mb = peak_mb

    @property
    def err_lines(self):
        return self.stderr.decode("utf-8", "replace").splitlines()

    def assert_sound(self, status=1, time_limit=TIME_LIMIT_S):
        """The run ended with `status` in bounded time and memory, leaking nothing."""
        assert self.returncode == status, self.stderr[-2000:]
        assert self.seconds < time_limit, f"took {self.seconds:.1f} s"
        assert self.peak_mb < PEAK_LIMIT_MB, f"peak {self.peak_mb:.0f} MB"
        assert PASSWORD.encode() not in self.stdout + self.stderr


def run_cli(*args, env=None, stdout=None, time_limit=TIME_LIMIT_S + 30, preexec=None):
    """Runs corvax-cli to completion (killed past `time_limit`); `stdout` may name a file
    to write to instead of capturing, or be False for a closed standard output."""
    full_env = {k: v for k, v in os.environ.items() if k != "CORVAX_DEBUG"}
    full_env.update(env or {})
    target = subprocess.PIPE if stdout is None else subprocess.DEVNULL if stdout is False else open(stdout, "wb")

    def child_setup():
        if stdout is False:
            os.close(1)
        if preexec:
            preexec()

    start = time.monotonic()
    proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=target, stderr=subprocess.PIPE,
                            env=full_env, preexec_fn=child_setup)
    if stdout:
        target.close()
    captured = {}

    def drain(name, stream):
        captured[name] = stream.read() if stream else b""

    readers = [threading.Thread(target=drain, args=("out", proc.stdout)),
               threading.Thread(target=drain, args=("err", proc.stderr))]
    for reader in readers:
        reader.start()
    while True:
        pid, raw, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        if time.monotonic() - start > time_limit:
            proc.kill()
            _, raw, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.02)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(raw)  # reaped here, not by subprocess
    for reader in readers:
        reader.join()
    return Run(proc.returncode, captured["out"], captured["err"], seconds, usage.ru_maxrss / 1024)


def write_config(directory, base_url="http://127.0.0.1:9", extra=""):
    path = pathlib.Path(directory) / "config.toml"
    path.write_text(f'[broker]\nbroker_type = "dxtrade"\nbase_url = "{base_url}"\n{extra}')
    return str(path)


class Peer:
    """One process of a test peer, stopped by the fixture that started it."""

    def __init__(self, cmd):
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        assert ready and ready[0] == "ready", f"peer did not start: {ready}"
        ports = dict(item.split("=") for item in ready[1:])
        self.http_url = f"http://127.0.0.1:{ports['http']}"

    def stop(self):
        stop_process(self.proc)


@pytest.fixture
def peers():
    """Factory: hostile(mode) or simulator(scenario_path) starts a peer on 127.0.0.1."""
    started = []

    def start(cmd):
        peer = Peer(cmd)
        started.append(peer)
        return peer

    class Factory:
        @staticmethod
        def hostile(mode):
            return start([sys.executable, str(SOURCE_DIR / "tests" / "peers" / "hostile" / "peer.py"), mode])

        @staticmethod
        def simulator(scenario_path, record_path):
            return start([sys.executable, str(SOURCE_DIR / "tests" / "peers" / "dxtrade" / "simulator.py"),
                          "--scenario", str(scenario_path), "--record", str(record_path)])

    yield Factory
    for peer in started:
        peer.stop()


def limit_file_size(size):
    """A child set-up: files may grow to `size` bytes, and a write past it fails with EFBIG."""
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return setup
