"""The real corvax-cli on the ibkr back end against the fake TWS gateway: connect lines,
the four views, the account choice and the live-account guard, connect failures with their
hints, lookup, and the commands this back end refuses before connecting."""

import pytest

from conftest import run_cli, write_config

STATUS = """=== Account Status ===
Account:  DU1234567 (DU1234567)
Type:     Paper
Currency: USD

--- Metrics ---
Equity:              99500.75
Cash Balance:        84000.25
Available Funds:     95488.45
Open P&L:              310.25
Initial Margin:       4012.30

Positions: 2
Orders:    2
"""

POSITIONS = """Symbol          Qty         Cost   Cost Basis
----------------------------------------------
AAPL          100.0     15025.00       150.25
XYZ          -100.0      1250.00        12.50
"""

ORDERS = """Symbol       Side     Type      Qty      Price     Status
---------------------------------------------------------
AAPL          BUY    LIMIT     10.0     101.50    PENDING
XYZ          SELL STOP_LIMIT     50.0      11.25    WORKING
"""

ACCOUNTS = """=== Accounts ===
  DU1234567 (DU1234567) - Paper  *
  DU7654321 (DU7654321) - Paper 
"""


def connect_lines(address, client_id=2001):
    return ["Connecting to https://unused.invalid (Ibkr)...",
            f"[ibkr] connecting to {address} with client_id={client_id}",
            "[ibkr] connected successfully (server_version=178)"]


@pytest.mark.parametrize("command,expected", [("status", STATUS), ("positions", POSITIONS),
                                              ("orders", ORDERS), ("accounts", ACCOUNTS)])
def test_views_print_the_connect_time_picture(gateway, workdir, command, expected):
    gw = gateway()
    run = run_cli(write_config(workdir, gw.address), command)
    assert (run.returncode, run.stdout) == (0, expected), run.stderr
    assert run.err_lines == connect_lines(gw.address)
    summary = gw.recorded("62")[0]
    assert summary[3:] == ["All", "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
                           "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
                           "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
                           "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
                           "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
                           "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL"]
    assert gw.recorded("92")[0][2:] == ["DU1234567", ""]  # the P&L subscription of the chosen account


def test_broker_override_and_an_empty_paper_account(gateway, workdir):
    gw = gateway({"accounts": ["DU5555555"]})
    run = run_cli(write_config(workdir, gw.address, client_id=7, broker_type="dxtrade"), "status", broker="ibkr")
    assert run.returncode == 0, run.stderr
    assert run.stdout.endswith("Positions: 0\nOrders:    2\n")  # open orders are not filtered by account
    assert "--- Metrics ---" not in run.stdout
    assert run.err_lines[1] == f"[ibkr] connecting to {gw.address} with client_id=7"


@pytest.mark.parametrize("configured,current", [("DU7654321", "DU7654321"), ("DU9999999", "DU1234567")])
def test_configured_account_is_used_when_tws_lists_it(gateway, workdir, configured, current):
    gw = gateway()
    run = run_cli(write_config(workdir, gw.address, account_id=configured), "accounts")
    assert run.returncode == 0, run.stderr
    assert f"  {current} ({current}) - Paper  *" in run.stdout.splitlines()
    assert run.err_lines == connect_lines(gw.address)  # an unknown id is passed over silently


def test_live_account_guard(gateway, workdir):
    gw = gateway({"accounts": ["U1111111", "DU1234567"]})
    refused = run_cli(write_config(workdir, gw.address), "status")
    assert refused.returncode == 1
    assert refused.stdout == ""
    assert refused.err_lines[-1] == ("Connection failed: live account guard: account U1111111 is not a paper "
                                     "account (paperMoney=Some(false)). Set allow_live = true to trade on live accounts.")
    assert gw.recorded("61") == []  # nothing was fetched for the refused account

    allowed = run_cli(write_config(workdir, gw.address, allow_live=True), "status")
    assert allowed.returncode == 0, allowed.stderr
    assert "Account:  U1111111 (U1111111)\nType:     Live\n" in allowed.stdout


@pytest.mark.parametrize("mode,reason,hint", [
    ("refuse", "connect to {address} failed: Connection refused",
     " \u2014 is TWS/Gateway running and accepting API connections?"),
    ("close_before_version", "handshake failed: failed to fill whole buffer (server closed the connection)",
     " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
     "Check that TWS is running and API connections are enabled."),
])
def test_connect_failures_carry_their_hint(gateway, workdir, mode, reason, hint):
    gw = gateway({"mode": mode})
    run = run_cli(write_config(workdir, gw.address), "status")
    assert (run.returncode, run.stdout) == (1, "")
    assert run.err_lines[-1] == (f"Connection failed: config error: Failed to connect to TWS/Gateway at {gw.address} "
                                 f"(client_id=2001): {reason.format(address=gw.address)}{hint}")


def test_lookup_found_and_unknown(gateway, workdir):
    gw = gateway()
    run = run_cli(write_config(workdir, gw.address), "lookup", "aapl", "zzzz")
    assert run.returncode == 0, run.stderr
    assert run.stdout == ("=== AAPL ===\nDescription: APPLE INC\nType:        Stock\nExchange:    NASDAQ\n"
                          "Borrow:      --\nPrice Incr:  0.01\n\n")
    assert run.err_lines[-1] == "No results for 'ZZZZ'"
    assert gw.recorded("9")[0][4] == "AAPL"
    assert gw.connections() == 1


@pytest.mark.parametrize("args,name", [
    (("locate", "destinations"), "locate destinations"),
    (("locate", "list"), "locate list"),
    (("locate", "request", "AAPL", "100", "--destination", "LOCA"), "locate request"),
    (("locate", "accept", "L1"), "locate accept"),
    (("locate", "decline", "L1"), "locate decline"),
    (("order-history",), "order-history"),
    (("probe-history",), "probe-history"),
])
def test_commands_this_back_end_cannot_serve_are_refused_before_connecting(gateway, workdir, args, name):
    gw = gateway()
    run = run_cli(write_config(workdir, gw.address), *args)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.err_lines == [f"{name} is not supported by the ibkr back end"]
    assert gw.connections() == 0


def test_refusal_follows_the_broker_override(gateway, workdir):
    gw = gateway()
    run = run_cli(write_config(workdir, gw.address, broker_type="dxtrade"), "locate", "list", broker="ibkr")
    assert (run.returncode, run.err_lines) == (1, ["locate list is not supported by the ibkr back end"])
    assert gw.connections() == 0
