"""Fixtures for driving the real corvax-tui: headless (--script/--dump) against the
DXtrade simulator and the fake TWS gateway, and on a real terminal under tmux.

The suite runs inside tests/support/with-keyring (the DXtrade credentials live there);
the peers and their fixtures come from the suites that own them.
"""

import os
import pathlib
import subprocess

import pytest
from e2e_support import load_fixture_module, on_private_keyring

SOURCE_DIR = pathlib.Path(os.environ.get("CORVAX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
TUI = os.environ.get("CORVAX_TUI", "")

dxtrade = load_fixture_module("dxtrade_fixtures", SOURCE_DIR / "tests" / "e2e" / "dxtrade" / "conftest.py")
ibkr = load_fixture_module("ibkr_fixtures", SOURCE_DIR / "tests" / "e2e" / "ibkr" / "conftest.py")
credentials = dxtrade.credentials
simulator = dxtrade.simulator
gateway = ibkr.gateway
workdir = ibkr.workdir


def pytest_sessionstart(session):
    # Without its prerequisites the suite fails rather than skips.
    if not on_private_keyring():
        pytest.exit("e2e tui suite cannot run: needs a private keyring (tests/support/with-keyring)",
                    returncode=pytest.ExitCode.USAGE_ERROR)
    if not TUI or not os.access(TUI, os.X_OK):
        pytest.exit(f"e2e tui suite cannot run: CORVAX_TUI is not set to an executable ({TUI!r})",
                    returncode=pytest.ExitCode.USAGE_ERROR)


class Headless:
    """One finished headless run: exit status, standard error and the dumped screens."""

    def __init__(self, proc, dump_dir):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.dump_dir = pathlib.Path(dump_dir)

    def screen(self, name):
        path = self.dump_dir / f"{name}.txt"
        assert path.exists(), f"no dump {name}; stderr: {self.stderr}; dumps: {sorted(os.listdir(self.dump_dir))}"
        return path.read_text()


def run_headless(directory, config, script, *symbols, broker=None, timeout=120, env=None):
    """Runs corvax-tui --script on `script` (text) with the dumps in directory/dumps;
    `env` adds to the environment."""
    directory = pathlib.Path(directory)
    dumps = directory / "dumps"
    dumps.mkdir(exist_ok=True)
    script_path = directory / "session.script"
    script_path.write_text(script)
    env = dict(os.environ, **(env or {}))
    env.pop("CORVAX_DEBUG", None)
    env["TZ"] = "UTC"
    cmd = [TUI, "-c", str(config), "--script", str(script_path), "--dump", str(dumps)]
    cmd += ["--broker", broker] if broker else []
    cmd += list(symbols)
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    return Headless(proc, dumps)


def rows(screen, first_word):
    """The screen's lines whose first word (after the cursor mark) is `first_word`."""
    return [line for line in screen.splitlines() if line[2:].split()[:1] == [first_word]]
