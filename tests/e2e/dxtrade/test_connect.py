"""Connect paths: account change, guard, refused switch, missing CSRF, route fallback."""

import json

from conftest import PASSWORD, USERNAME, header, run_cli, run_cli_many, write_config
from e2e_support import store_secret

GUARD_TEXT = ("Connection failed: live account guard: account {} is not a paper account (paperMoney={}). "
              "Set allow_live = true to trade on live accounts.")


def test_configured_account_change_reopens_websocket_and_writes_smart_route(simulator, tmp_path):
    sim = simulator()
    run = run_cli(write_config(tmp_path, sim.http_url, "2002"), "status")

    assert run.returncode == 0, run.stderr
    assert run.err_lines[1:7] == [
        '[connect] Account switch: target=2002, current=Some("ACC1"), needs_new_ws=true',
        "[connect] Pre-drain short locate: 2 destinations, 0 requests",
        "[connect] Post-drain short locate: 2 destinations, 0 requests",
        "[connect] Saved 2 destinations and 0 locates before new WS",
        "[connect] New WS handshake: 2 destinations, 0 requests",
        "[connect] Final short locate: 2 destinations, 0 requests",
    ]
    assert run.out_lines[:3] == ["=== Account Status ===", "Account:  2002 (DEMO2)", "Type:     Paper"]
    assert f"Equity:          {50000:>12.2f}" in run.out_lines
    assert run.out_lines[-2:] == ["Positions: 1", "Orders:    0"]

    # The second handshake carries the cookie the switch answer set.
    first, second = sim.records("ws_open")
    assert "ACCOUNT=" not in header(first, "Cookie")
    assert "ACCOUNT=2002" in header(second, "Cookie")
    assert [s["query"] for s in sim.records("http", "/api/accounts/switch")] == [[["accountId", "2002"]]]
    # Neither the current nor the target account has a STOCK route: "SMART" is saved.
    saves = [m["data"] for m in sim.records("ws_message") if m["data"] != "X"]
    assert saves == ['{"body":{"settings":{"DEFAULT_ORDER_ROUTE_2002 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"}']


def test_live_account_guard(simulator, tmp_path):
    sim = simulator()
    no_current = simulator({"current_account": None})
    unflagged = simulator({"accounts": [{"id": "ACC1", "accountCode": "DEMO1"}]})
    live, unknown, allowed, no_flag = run_cli_many([
        (write_config(tmp_path, sim.http_url, "LIVE9"), "status"),
        (write_config(tmp_path, no_current.http_url), "status"),
        (write_config(tmp_path, no_current.http_url, allow_live=True), "status"),
        (write_config(tmp_path, unflagged.http_url), "status"),
    ])

    assert live.returncode == 1
    assert live.err_lines[-1] == GUARD_TEXT.format("LIVE9", "Some(false)")
    assert live.stdout == ""

    # No target account: no switch, no account lines, and the guard has nothing to check.
    assert unknown.returncode == 1
    assert unknown.err_lines[1:] == [GUARD_TEXT.format("unknown", "None")]
    assert allowed.returncode == 0, allowed.stderr
    assert not any(line.startswith("[connect] Account switch") for line in allowed.err_lines)
    # With no current account every metrics message becomes the shown metrics (the last: LIVE9's).
    assert allowed.out_lines == ["=== Account Status ===", "", "--- Metrics ---", f"Equity:          {10:>12.2f}",
                                 "", "Positions: 0", "Orders:    0"]
    assert no_current.records("http", "/api/accounts/switch") == []
    # An account that does not say whether it is a paper account is not trusted to be one.
    assert no_flag.returncode == 1
    assert no_flag.err_lines[-1] == GUARD_TEXT.format("ACC1", "None")
    assert [m for m in no_current.records("ws_message") if m["data"] != "X"] == []


def test_refused_switch_and_missing_csrf_still_connect(simulator, tmp_path):
    sim = simulator({"faults": {"switch_status": 403, "no_csrf": True}})
    run = run_cli(write_config(tmp_path, sim.http_url, "ACC1"), "accounts")

    assert run.returncode == 0, run.stderr
    assert "[auth] switch_account got 403 for account ACC1: switch refused for ACC1" in run.err_lines
    assert run.out_lines[1] == "  ACC1 (DEMO1) - Paper STOCK, ETF *"
    (switch,) = sim.records("http", "/api/accounts/switch")
    assert header(switch, "X-CSRF-Token") == ""
    # The refused answer's cookie is merged all the same.
    assert '"SWITCH_STATE"' in run.err_lines[-1]


def test_route_falls_back_to_rest_when_the_websocket_is_gone(simulator, tmp_path):
    sim = simulator({"faults": {"ws_close_after_burst": True}})
    refused = simulator({"faults": {"ws_close_after_burst": True, "settings_put_status": 500}})
    ok, warned = run_cli_many([
        (write_config(tmp_path, sim.http_url, "ACC1"), "status"),
        (write_config(tmp_path, refused.http_url, "ACC1"), "status"),
    ])

    # The platform closed the WebSocket during the handshake: connect still succeeds.
    assert ok.returncode == 0, ok.stderr
    assert ok.out_lines[1] == "Account:  ACC1 (DEMO1)"
    (put,) = sim.records("http", "/api/users/settings")
    assert put["method"] == "PUT"
    assert json.loads(put["body"]) == {"settings": {"DEFAULT_ORDER_ROUTE_ACC1 STOCK": "ARCA"}}
    assert put["body"] == '{"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"ARCA"}}'
    # libcurl adds Host, User-Agent, its default Accept and Accept-Encoding and Content-Length
    # around the three settings headers.
    assert [n for n, _ in put["headers"]] == ["Host", "User-Agent", "Accept", "Accept-Encoding", "Content-Type",
                                              "X-CSRF-Token", "Cookie", "Content-Length"]

    assert warned.returncode == 0, warned.stderr
    assert ("[connect] WARNING: Could not set default stock route via REST: "
            f"{refused.http_url}/api/users/settings: status code 500") in warned.err_lines


def test_debug_run_shows_no_form_of_a_password_json_escapes(simulator, tmp_path):
    quoting = 'Pw-"q"\\bs\\-9'
    escaped = json.dumps(quoting)[1:-1]
    sim = simulator({"credentials": {"username": USERNAME, "password": quoting}})
    store_secret("password", quoting)
    try:
        run = run_cli(write_config(tmp_path, sim.http_url), "status", env={"CORVAX_DEBUG": "1"})
    finally:
        store_secret("password", PASSWORD)
    assert run.returncode == 0, run.stderr
    login, = sim.records("http", "/api/auth/login")
    assert escaped in login["body"]  # what went over the wire, so the run had it in both forms
    assert any(line.startswith("[20") for line in run.err_lines)  # the debug log was on
    output = run.stdout + run.stderr
    assert quoting not in output and escaped not in output
