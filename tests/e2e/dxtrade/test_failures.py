"""Connect failures: login, credentials, and a platform that accepts and never answers."""

import json
import re
import time

import pytest

from conftest import PASSWORD, USERNAME, run_cli, run_cli_many, write_config
from e2e_support import clear_secret, store_secret


def test_login_failure_shows_the_indented_answer(simulator, tmp_path):
    sim = simulator({"credentials": {"username": USERNAME, "password": "another"}})
    run = run_cli(write_config(tmp_path, sim.http_url), "status")

    assert run.returncode == 1
    expected = json.dumps({"loginInfoTO": {"errorMessage": "Invalid credentials", "successful": False}}, indent=2)
    assert run.stderr.endswith(f"Connection failed: login failed: Login failed: {expected}\n")
    assert sim.records("ws_open") == []


def test_login_page_refused_is_an_http_error(simulator, tmp_path):
    sim = simulator({"faults": {"login_status": 503}})
    run = run_cli(write_config(tmp_path, sim.http_url), "status")
    assert run.returncode == 1
    assert run.err_lines[-1] == (f"Connection failed: HTTP error: HTTP 503 from {sim.http_url}/api/auth/login: "
                                 "login refused")


def test_missing_credentials_each_hint(simulator, tmp_path):
    sim = simulator()
    config = write_config(tmp_path, sim.http_url)
    try:
        clear_secret("password")
        no_password = run_cli(config, "status")
        clear_secret("username")
        no_entry = run_cli(config, "status")
        no_bus = run_cli(config, "status", env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus"})
    finally:
        store_secret("username", USERNAME)
        store_secret("password", PASSWORD)

    assert no_password.returncode == 1
    assert no_password.err_lines[-1] == (
        "Connection failed: config error: Failed to load password from keyring: "
        'no secret stored for service "corvax" and entry "password"')
    assert no_entry.returncode == 1
    assert no_entry.err_lines[-1] == (
        "Connection failed: config error: Failed to load credentials: "
        'no secret stored for service "corvax" and entry "username" \u2014 '
        "No credentials saved. Open Settings and enter your broker username/password.")
    assert no_bus.returncode == 1
    assert no_bus.err_lines[-1].startswith("Connection failed: config error: Failed to load credentials: ")
    assert " \u2014 No keyring backend available." in no_bus.err_lines[-1]
    # Nothing reached the platform.
    assert sim.records() == []


# Every request of the connect has a limit of its own (30 s each); the margin on top is for
# a loaded machine. An HTTP request that runs out of time fails with the HTTP client's own
# text, the same for every request; the recorded requests show which one went unanswered.
SILENT_LIMIT_S = 30
HTTP_TIMEOUT = r"Connection failed: HTTP error: Operation timed out after (\d+) milliseconds with 0 bytes received"
SILENT_MESSAGES = {
    "login_page": HTTP_TIMEOUT,
    "login": HTTP_TIMEOUT,
    "connector": re.escape("Connection failed: WebSocket error: The socket was closed due to a timeout"),
}


@pytest.fixture(scope="module")
def silent_runs(module_simulator, tmp_path_factory):
    """One run per stage the platform leaves unanswered, all at once; with their peers and wall time."""
    directory = tmp_path_factory.mktemp("silent")
    sims = {stage: module_simulator({"faults": {"silent": [stage]}}) for stage in SILENT_MESSAGES}
    started = time.monotonic()
    runs = run_cli_many([(write_config(directory, sim.http_url), "status") for sim in sims.values()])
    return dict(zip(sims, zip(sims.values(), runs))), time.monotonic() - started


@pytest.mark.parametrize("stage", SILENT_MESSAGES)
def test_a_platform_that_never_answers_ends_the_run_at_the_limit(silent_runs, stage):
    runs, seconds = silent_runs
    sim, run = runs[stage]
    assert seconds < SILENT_LIMIT_S + 60
    assert (run.returncode, run.stdout) == (1, "")
    matched = re.fullmatch(SILENT_MESSAGES[stage], run.err_lines[-1])
    assert matched, run.err_lines[-1]
    assert all(int(ms) >= SILENT_LIMIT_S * 1000 for ms in matched.groups())
    # The request was made, and nothing came after it.
    path = {"login_page": "/", "login": "/api/auth/login", "connector": "/client/connector"}[stage]
    assert sim.records()[-1]["path"] == path
