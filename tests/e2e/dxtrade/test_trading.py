"""order buy|sell, order cancel and close against the DXtrade simulator: every test shows
what reached the platform and what did not."""

import json
import os
import pathlib

import pytest
import trading_support
from conftest import CLI, write_config

ORDER = "/api/orders/single"
PRE_CHECK = "/api/prospectiveMetrics/orders/single"
CLOSE = "/api/positions/close"
CANCEL = "/api/orders/cancel"
QUOTES = {"AAPL": {"bid": 189.9, "ask": 190.0, "markPrice": 189.95}}
UNKNOWN = "sent; no answer within 10s: check `corvax-cli orders` before sending it again"


@pytest.fixture
def trade(simulator, tmp_path):
    """Factory: trade(mode, risk=None, **trading) starts a simulator whose orders meet `mode` and
    returns (sim, run) where run(*args, answer=None, state_home=None) runs corvax-cli."""

    def start(mode="accept", risk=None, **settings):
        sim = simulator({"trading": dict({"mode": mode, "quotes": QUOTES}, **settings)})
        config = pathlib.Path(write_config(tmp_path, sim.http_url))
        if risk:
            config.write_text(config.read_text() + "\n[risk]\n" + "".join(f"{k} = {v}\n" for k, v in risk.items()))
        state_home = tmp_path / "state"

        def run(*args, answer=None, state=None):
            env = dict(os.environ, XDG_STATE_HOME=str(state or state_home))
            env.pop("CORVAX_DEBUG", None)
            return trading_support.run([CLI, "-c", str(config), *args], env, answer=answer)

        sim.state_home = state_home
        return sim, run

    return start


def sent_orders(sim):
    return [json.loads(e["body"]) for e in sim.records(path=ORDER)]


@pytest.mark.parametrize("args, message", [
    (("buy", "AAPL", "0"), "QTY: not a finite number above zero: '0'"),
    (("sell", "AAPL", "-5"), None),  # the parser may take -5 for an option: refused either way
    (("buy", "AAPL", "nan"), "QTY: not a finite number above zero: 'nan'"),
    (("buy", "AAPL", "1e999"), "QTY: not a finite number above zero: '1e999'"),
    (("buy", "AAPL", "10", "--limit", "0"), "--limit: not a finite number above zero: '0'"),
    (("buy", "AAPL", "10", "--stop", "inf"), "--stop: not a finite number above zero: 'inf'"),
    (("buy", "AAPL", "10", "--tif", "week"), "--tif: not one of day, gtc, ioc, fok: 'week'"),
])
def test_usage_refusals_exit_2_before_connecting(trade, args, message):
    sim, run = trade()
    result = run("order", *args, "--yes")
    assert result.returncode == 2
    assert message is None or message in result.stderr
    assert sim.records() == []


@pytest.mark.parametrize("risk, args, refusal", [
    ({"max_quantity": 50}, ("buy", "AAPL", "51", "--limit", "190"),
     "Order not sent: refused by max_quantity: quantity 51 is above the limit 50"),
    ({"max_notional": 1000}, ("buy", "AAPL", "10"),
     "Order not sent: refused by max_notional: notional 1900.00 is above the limit 1000.00"),
    ({"price_collar_percent": 5}, ("sell", "AAPL", "10", "--limit", "170"),
     "Order not sent: refused by price_collar_percent: limit price 170 is 10.48% from the bid 189.9, "
     "above the limit 5%"),
    ({}, ("buy", "AAPL", "10", "--limit", "190.005"),
     "Order not sent: refused by price increment: limit price 190.005 is not a multiple of 0.01"),
])
def test_risk_rules_refuse_before_anything_is_sent(trade, risk, args, refusal):
    sim, run = trade(risk=risk)
    result = run("order", *args, "--yes")
    assert result.returncode == 1, result.stderr
    assert result.err_lines[-1] == refusal
    assert sim.records(path=PRE_CHECK) == [] and sim.records(path=ORDER) == []
    assert trading_support.audit_lines(sim.state_home) == []


def test_a_rule_that_needs_a_quote_refuses_without_one(trade):
    sim, run = trade(risk={"max_notional": 100000}, quotes={})
    result = run("order", "buy", "AAPL", "10", "--yes")
    assert result.returncode == 1
    assert result.err_lines[-1] == "Order not sent: refused by max_notional: no quote for AAPL within 5s"
    assert sim.records(path=PRE_CHECK) == [] and sim.records(path=ORDER) == []


def test_confirmation(trade):
    sim, run = trade()
    no_terminal = run("order", "buy", "AAPL", "10", "--limit", "190")
    assert no_terminal.returncode == 1
    assert no_terminal.err_lines[-1] == "refusing to send an order without confirmation: pass --yes"
    declined = run("order", "buy", "AAPL", "10", "--limit", "190", answer="n")
    assert declined.returncode == 1
    assert "Send this order? [y/N] not sent" in declined.stderr
    assert sent_orders(sim) == []
    assert len(sim.records(path=PRE_CHECK)) == 2  # each ticket showed its preview

    accepted = run("order", "buy", "AAPL", "10", "--limit", "190", answer="y")
    assert accepted.returncode == 0, accepted.stderr
    assert len(sent_orders(sim)) == 1


def test_preview_sends_only_the_pre_check(trade):
    sim, run = trade()
    result = run("order", "sell", "AAPL", "5", "--limit", "191", "--tif", "gtc", "--preview")
    assert result.returncode == 0, result.stderr
    assert "Preview:   resultingBP=3812.46, estimatedBPEffect=-187.5432, potentialDayTrader=false" in result.err_lines
    pre = json.loads(sim.records(path=PRE_CHECK)[0]["body"])
    assert (pre["orderSide"], pre["quantity"], pre["limitPrice"], pre["timeInForce"]) == ("SELL", -5, 191.0, "GTC")
    assert sent_orders(sim) == []
    assert trading_support.audit_lines(sim.state_home) == []


@pytest.mark.parametrize("mode, args, status, line", [
    ("accept", ("buy", "AAPL", "10", "--limit", "190"), 0, "working: order 9101 (WORKING)"),
    ("fill", ("buy", "AAPL", "10"), 0, "filled: order 9101 (COMPLETED, filled 10)"),
    ("reject", ("sell", "AAPL", "10", "--stop", "180"), 1, "rejected: order 9101: Insufficient buying power"),
    ("reject_message", ("buy", "AAPL", "10", "--limit", "190"), 1,
     "rejected: order 9101: Insufficient buying power"),
    ("silent", ("buy", "AAPL", "10", "--limit", "190"), 3, UNKNOWN),
])
def test_the_order_fate_decides_the_exit_status(trade, mode, args, status, line):
    sim, run = trade(mode, reason="Insufficient buying power")
    result = run("order", *args, "--yes")
    assert result.returncode == status, result.stderr
    assert result.out_lines == [line]
    assert len(sent_orders(sim)) == 1


def test_every_order_is_in_the_audit_log_and_no_session_secret_is(trade):
    sim, run = trade("fill", echo_request_id=True)  # the answer repeats the request id
    result = run("order", "buy", "AAPL", "10", "--stop", "191", "--limit", "192", "--yes")
    assert result.returncode == 0, result.stderr
    intent, outcome = trading_support.audit_lines(sim.state_home)
    assert trading_support.audit_mode(sim.state_home) == 0o600
    assert (intent["event"], intent["broker"], intent["account"], intent["action"]) == ("intent", "dxtrade", "ACC1",
                                                                                       "order")
    assert intent["request"] == {"symbol": "AAPL", "side": "BUY", "quantity": 10.0, "type": "STOP_LIMIT",
                                 "limitPrice": 192.0, "stopPrice": 191.0, "timeInForce": "DAY", "closing": False}
    # A priced order is settled once it works; only a market order waits for its fill.
    assert (outcome["event"], outcome["outcome"], outcome["status"], outcome["orderId"]) == ("outcome", "working",
                                                                                           "WORKING", "9101")
    sent = sent_orders(sim)[0]
    tracking = sent["requestId"].split("-", 3)[3]
    text = (sim.state_home / "corvax" / "orders.jsonl").read_text()
    assert tracking not in text and "gwt-uid-" in text and "-***" in text
    [entry] = sim.records(path=ORDER)
    secrets = ["c5rf-7f3a-token"]
    for name, value in entry["headers"]:
        if name.lower() == "cookie":
            secrets += [pair.split("=", 1)[1] for pair in value.split("; ") if len(pair.split("=", 1)[1]) >= 8]
    assert len(secrets) > 1
    for secret in secrets:
        assert secret not in text


def test_an_unwritable_audit_log_sends_nothing(trade, tmp_path):
    sim, run = trade()
    blocker = tmp_path / "not-a-directory"
    blocker.write_text("")
    result = run("order", "buy", "AAPL", "10", "--limit", "190", "--yes", state=blocker)
    assert result.returncode == 1
    assert result.err_lines[-1] == (f"Order not sent: IO error: cannot open the audit log "
                                    f"{blocker}/corvax/orders.jsonl: Not a directory")
    assert sent_orders(sim) == []


def test_cancel(trade):
    sim, run = trade(cancel="cancel")
    done = run("order", "cancel", "9001", "--yes")
    assert done.returncode == 0, done.stderr
    assert done.out_lines == ["cancelled: order 9001 (CANCELED)"]
    [request] = sim.records(path=CANCEL)
    assert request["query"] == [["accountId", "ACC1"], ["orderChainId", "77001"]]

    unknown = run("order", "cancel", "4242", "--yes")
    assert unknown.returncode == 1
    assert unknown.err_lines[-1] == "Cancel not sent: no open order 4242 in account ACC1"
    assert len(sim.records(path=CANCEL)) == 1
    intents = [line for line in trading_support.audit_lines(sim.state_home) if line["event"] == "intent"]
    assert [line["request"] for line in intents] == [{"orderId": "9001"}]


def test_a_cancel_without_answer_is_unknown(trade):
    sim, run = trade(cancel="silent")
    result = run("order", "cancel", "9001", "--yes")
    assert result.returncode == 3
    assert result.out_lines == [UNKNOWN]
    assert len(sim.records(path=CANCEL)) == 1


def test_close_whole_and_half(trade):
    sim, run = trade("fill")
    whole = run("close", "AAPL", "--yes")
    assert whole.returncode == 0, whole.stderr
    assert whole.out_lines == ["filled: order 9101 (COMPLETED, filled 100)"]
    [close] = [json.loads(e["body"]) for e in sim.records(path=CLOSE)]
    assert close["positionKey"] == {"accountId": "ACC1", "positionCode": "P-AAPL", "symbol": "AAPL"}
    assert sent_orders(sim) == []

    half = run("close", "aapl", "--half", "--yes")
    assert half.returncode == 0, half.stderr
    [order] = sent_orders(sim)
    assert (order["orderSide"], order["orderType"], order["quantity"]) == ("SELL", "MARKET", -50)
    assert order["legs"][0]["positionEffect"] == "CLOSING"
    assert len(sim.records(path=CLOSE)) == 1

    nothing = run("close", "MSFT", "--yes")
    assert nothing.returncode == 1
    assert nothing.err_lines[-1] == "Close not sent: no position in MSFT in account ACC1"


def test_json_document(trade):
    sim, run = trade("accept")
    result = run("--json", "order", "buy", "AAPL", "3", "--limit", "190", "--yes")
    assert result.returncode == 0, result.stderr
    doc = json.loads(result.stdout)
    assert doc["ticket"]["account"] == "ACC1" and doc["ticket"]["accountType"] == "paper"
    assert (doc["ticket"]["side"], doc["ticket"]["quantity"], doc["ticket"]["type"]) == ("BUY", 3.0, "LIMIT")
    assert doc["preview"]["figures"]["resultingBP"] == "3812.46"
    assert doc["sent"] is True and doc["orderId"] == "9101"
    assert doc["outcome"] == {"result": "working", "status": "WORKING", "filledQuantity": 0.0, "reason": ""}
    assert len(sent_orders(sim)) == 1
