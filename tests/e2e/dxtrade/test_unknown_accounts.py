"""Accounts the platform does not know or does not name: a configured account id that the
switch refuses with 404, and a handshake whose burst carries no ACCOUNTS message."""

from conftest import run_cli_many, write_config

GUARD_UNKNOWN = ("Connection failed: live account guard: account unknown is not a paper account (paperMoney=None). "
                 "Set allow_live = true to trade on live accounts.")


def test_configured_account_the_platform_does_not_know(simulator, tmp_path):
    sim = simulator()
    config = write_config(tmp_path, sim.http_url, "NOPE")
    status, accounts = run_cli_many([(config, "status"), (config, "accounts")])

    for run in (status, accounts):
        assert run.returncode == 0, run.stderr
        # The refused switch is reported and connect goes on; the WebSocket is re-opened
        # because the target differs from the platform's current account.
        assert run.err_lines[1:8] == [
            '[connect] Account switch: target=NOPE, current=Some("ACC1"), needs_new_ws=true',
            "[connect] Pre-drain short locate: 2 destinations, 0 requests",
            "[auth] switch_account got 404 for account NOPE: unknown account NOPE",
            "[connect] Post-drain short locate: 2 destinations, 0 requests",
            "[connect] Saved 2 destinations and 0 locates before new WS",
            "[connect] New WS handshake: 2 destinations, 0 requests",
            "[connect] Final short locate: 2 destinations, 0 requests",
        ]
    # The platform kept its current account, and the views show what the platform says.
    assert status.out_lines[:4] == ["=== Account Status ===", "Account:  ACC1 (DEMO1)", "Type:     Paper",
                                    "Currency: USD"]
    assert accounts.out_lines == [
        "=== Accounts ===",
        "  ACC1 (DEMO1) - Paper STOCK, ETF *",
        "  2002 (DEMO2) - Paper ",
        "  LIVE9 (REAL9) - Live STOCK",
    ]
    # The route is written for the configured id, which has no route of its own.
    saves = [m["data"] for m in sim.records("ws_message") if m["data"] != "X"]
    assert saves == ['{"body":{"settings":{"DEFAULT_ORDER_ROUTE_NOPE STOCK":"SMART"}},'
                     '"type":"SAVE_USER_SETTINGS"}'] * 2


def test_burst_without_accounts_is_the_unknown_account(simulator, tmp_path):
    sim = simulator({"faults": {"ws_no_accounts": True}})
    guarded, allowed, listed = run_cli_many([
        (write_config(tmp_path, sim.http_url), "status"),
        (write_config(tmp_path, sim.http_url, allow_live=True), "status"),
        (write_config(tmp_path, sim.http_url, allow_live=True), "accounts"),
    ])

    # No account named anywhere: no switch, and the guard has no paper flag to trust.
    assert guarded.returncode == 1
    assert guarded.err_lines[1:] == [GUARD_UNKNOWN]
    assert guarded.stdout == ""
    assert sim.records("http", "/api/accounts/switch") == []

    for run in (allowed, listed):
        assert run.returncode == 0, run.stderr
        assert not any(line.startswith("[connect]") and "Account switch" in line for line in run.err_lines)
    assert allowed.out_lines[0] == "=== Account Status ==="
    assert not any(line.startswith("Account:") for line in allowed.out_lines)
    assert listed.out_lines == ["=== Accounts ==="]
    assert [m for m in sim.records("ws_message") if m["data"] != "X"] == []
