"""Fixtures for the --json suite: the DXtrade simulator and the fake TWS gateway, taken from
the dxtrade and ibkr suites' own fixture modules.

The suite runs inside tests/support/with-keyring, as the dxtrade suite does.
"""

import pathlib

import pytest
from e2e_support import load_fixture_module

E2E_DIR = pathlib.Path(__file__).resolve().parents[1]


dxtrade = load_fixture_module("dxtrade_fixtures", E2E_DIR / "dxtrade" / "conftest.py")
ibkr = load_fixture_module("ibkr_fixtures", E2E_DIR / "ibkr" / "conftest.py")

# The fixtures this suite uses, under their own names.
credentials = dxtrade.credentials
simulator = dxtrade.simulator
module_simulator = dxtrade.module_simulator
gateway = ibkr.gateway
workdir = ibkr.workdir


def pytest_sessionstart(session):
    # Without its prerequisites the suite fails rather than skips.
    missing = dxtrade.missing_prerequisite()
    if missing is not None:
        pytest.exit(f"e2e json suite cannot run: {missing}", returncode=pytest.ExitCode.USAGE_ERROR)
