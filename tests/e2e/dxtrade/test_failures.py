"""Connect failures that end before the WebSocket: login and credentials."""

import json

from conftest import PASSWORD, USERNAME, run_cli, write_config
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
