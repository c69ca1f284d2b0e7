"""order buy|sell, order cancel and close against the fake TWS gateway: every test shows
which placeOrder and cancelOrder messages reached the gateway and which did not."""

import json
import os

import pytest
import trading_support
from conftest import CLI, write_config

UNKNOWN = "sent; no answer within 10s: check `corvax-cli orders` before sending it again"
WHAT_IF = 84  # the whatIf field of placeOrder at server version 178


@pytest.fixture
def trade(gateway, workdir):
    """Factory: trade(changes=None, risk=None) -> (gateway, run)."""

    def start(changes=None, risk=None):
        gw = gateway(changes)
        config = write_config(workdir, gw.address)
        if risk:
            with open(config, "a", encoding="utf-8") as f:
                f.write("\n[risk]\n" + "".join(f"{k} = {v}\n" for k, v in risk.items()))
        gw.state_home = workdir / "state"

        def run(*args, answer=None):
            env = dict(os.environ, XDG_STATE_HOME=str(gw.state_home))
            env.pop("CORVAX_DEBUG", None)
            return trading_support.run([CLI, "-c", config, *args], env, answer=answer)

        return gw, run

    return start


def orders(gw, what_if):
    return [f for f in gw.recorded("3") if (f[WHAT_IF] == "1") == what_if]


@pytest.mark.parametrize("mode, args, status, line", [
    ("accept", ("buy", "AAPL", "10", "--limit", "150.25", "--tif", "gtc"), 0, "working: order 13 (WORKING)"),
    ("accept", ("buy", "AAPL", "10"), 0, "filled: order 13 (FILLED, filled 10)"),
    ("reject", ("sell", "AAPL", "10", "--stop", "140"), 1,
     "rejected: order 13: Order rejected - reason:insufficient funds"),
    ("silent", ("buy", "AAPL", "10", "--limit", "150"), 3, UNKNOWN),
])
def test_the_order_fate_decides_the_exit_status(trade, mode, args, status, line):
    gw, run = trade({"order_mode": mode})
    result = run("order", *args, "--yes")
    assert result.returncode == status, result.stderr
    assert result.stdout.splitlines() == [line]
    [preview] = orders(gw, what_if=True)
    [sent] = orders(gw, what_if=False)
    assert (preview[1], sent[1]) == ("12", "13")
    assert preview[16:22] == sent[16:22]  # the preview asked about the very order that was sent


def test_order_fields_as_sent(trade):
    gw, run = trade()
    result = run("order", "sell", "AAPL", "7", "--stop", "140", "--limit", "139.5", "--tif", "ioc", "--yes")
    assert result.returncode == 0, result.stderr
    [sent] = orders(gw, what_if=False)
    # action, quantity, type, limit price, stop (aux) price, time in force, ..., account
    assert sent[16:22] == ["SELL", "7", "STP LMT", "139.5", "140", "IOC"]
    assert sent[23] == "DU1234567"


def test_preview_sends_only_the_what_if(trade):
    gw, run = trade({"what_if": {"mode": "answer", "warning": "Margin is low"}})
    result = run("order", "buy", "AAPL", "10", "--limit", "150", "--preview")
    assert result.returncode == 0, result.stderr
    assert ("Preview:   initMarginBefore=25000.0, initMarginChange=7512.5, initMarginAfter=32512.5, "
            "maintMarginBefore=22500.0, maintMarginChange=6760.0, maintMarginAfter=29260.0, "
            "equityWithLoanBefore=100000.0, equityWithLoanChange=-1.0, equityWithLoanAfter=99999.0, "
            "commission=1, minCommission=1, maxCommission=1, commissionCurrency=USD") in result.err_lines
    assert "Warning:   Margin is low" in result.err_lines
    assert len(orders(gw, what_if=True)) == 1
    assert orders(gw, what_if=False) == []
    assert trading_support.audit_lines(gw.state_home) == []


def test_refusals_send_nothing(trade):
    # AAPL is accepted for market data but never quoted.
    gw, run = trade({"quotes": {}, "silent_symbols": ["AAPL"]}, risk={"max_quantity": 5, "max_notional": 100000})
    too_many = run("order", "buy", "AAPL", "6", "--limit", "150", "--yes")
    assert too_many.said == "Order not sent: refused by max_quantity: quantity 6 is above the limit 5"
    no_quote = run("order", "buy", "AAPL", "5", "--yes")
    assert no_quote.said == "Order not sent: refused by max_notional: no quote for AAPL within 5s"
    off_tick = run("order", "buy", "AAPL", "5", "--limit", "150.001", "--yes")
    assert off_tick.said == ("Order not sent: refused by price increment: "
                                      "limit price 150.001 is not a multiple of 0.01")
    no_terminal = run("order", "buy", "AAPL", "5", "--limit", "150")
    assert no_terminal.said == "refusing to send an order without confirmation: pass --yes"
    declined = run("order", "buy", "AAPL", "5", "--limit", "150", answer="no")
    assert declined.said.endswith("not sent")
    for result in (too_many, no_quote, off_tick, no_terminal, declined):
        assert result.returncode == 1
    assert orders(gw, what_if=False) == []
    assert len(orders(gw, what_if=True)) == 2  # only the two tickets that got as far as the preview

    confirmed = run("order", "buy", "AAPL", "5", "--limit", "150", answer="yes")
    assert confirmed.returncode == 0, confirmed.stderr
    assert len(orders(gw, what_if=False)) == 1


def test_audit_log(trade):
    gw, run = trade()
    result = run("order", "buy", "AAPL", "10", "--limit", "150.25", "--yes")
    assert result.returncode == 0, result.stderr
    intent, outcome = trading_support.audit_lines(gw.state_home)
    assert trading_support.audit_mode(gw.state_home) == 0o600
    assert (intent["broker"], intent["account"], intent["request"]["type"]) == ("ibkr", "DU1234567", "LIMIT")
    assert outcome["sent"] == ("placeOrder id=13 BUY 10 AAPL LMT lmtPrice=150.25 auxPrice=- tif=DAY "
                               "account=DU1234567")
    assert (outcome["outcome"], outcome["orderId"]) == ("working", "13")


def test_cancel(trade):
    gw, run = trade()
    done = run("order", "cancel", "5", "--yes")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["cancelled: order 5 (CANCELLED)"]
    assert [f[2] for f in gw.recorded("4")] == ["5"]
    unknown = run("order", "cancel", "99", "--yes")
    assert unknown.returncode == 1
    assert unknown.said == "Cancel not sent: no open order 99 in account DU1234567"
    assert [f[2] for f in gw.recorded("4")] == ["5"]


def test_close_is_an_opposite_market_order(trade):
    contracts = {"AAPL": {"con_id": 265598, "min_tick": 0.01}, "XYZ": {"con_id": 4567, "min_tick": 0.01}}
    gw, run = trade({"contracts": contracts})
    short = run("close", "XYZ", "--yes")
    assert short.returncode == 0, short.stderr
    half = run("close", "AAPL", "--half", "--yes")
    assert half.returncode == 0, half.stderr
    sent = orders(gw, what_if=False)
    assert [f[3] for f in sent] == ["XYZ", "AAPL"]
    assert [f[16:19] for f in sent] == [["BUY", "100", "MKT"], ["SELL", "50", "MKT"]]


def test_json_document(trade):
    gw, run = trade()
    result = run("--json", "order", "buy", "AAPL", "2", "--limit", "150", "--yes")
    assert result.returncode == 0, result.stderr
    doc = json.loads(result.stdout)
    assert doc["orderId"] == "13" and doc["sent"] is True
    assert doc["outcome"]["result"] == "working"
    assert doc["preview"]["figures"]["initMarginChange"] == "7512.5"
    assert doc["ticket"]["account"] == "DU1234567"
