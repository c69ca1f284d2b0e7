"""Hotkey trading in corvax-tui against the DXtrade simulator: every test shows which
orders, cancels, closes and pre-checks reached the platform, and which did not."""

import json

import trading_support
from conftest import dxtrade, rows, run_headless

ORDER = "/api/orders/single"
PRE_CHECK = "/api/prospectiveMetrics/orders/single"
CLOSE = "/api/positions/close"
CANCEL = "/api/orders/cancel"
QUOTES = {"AAPL": {"bid": 189.9, "ask": 190.0, "markPrice": 189.95}}
DISARMED = "Trading is disarmed: press A to arm (nothing sent)"


def ladder(symbol, bids, asks):
    level = lambda price, size: {"price": price, "size": size, "marketMakerTOs": []}
    return {"type": "LADDER", "body": [{"orderBookSymbol": {"symbol": symbol, "modelFilter": "ORDER"},
                                        "bids": [level(*b) for b in bids], "asks": [level(*a) for a in asks]}]}


BOOK = {"/api/marketdepth": [{"delay_ms": 0, "message": ladder("AAPL", [(189.9, 300), (189.8, 500)],
                                                               [(190.0, 200), (190.1, 400)])}]}


def session(simulator, tmp_path, mode="accept", risk=None, tui=None, **trading):
    """Starts a simulator whose orders meet `mode`; returns (sim, run) where run(script)
    runs corvax-tui on AAPL with the audit log under tmp_path/state."""
    sim = simulator({"trading": dict({"mode": mode, "quotes": QUOTES}, **trading), "market_pushes": BOOK})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    with open(config, "a") as f:
        for table, values in (("risk", risk), ("tui", tui)):
            if values:
                f.write(f"\n[{table}]\n" + "".join(f"{k} = {v}\n" for k, v in values.items()))
    sim.state_home = tmp_path / "state"

    def run(script, *symbols):
        return run_headless(tmp_path, config, "size 160 30\nwait_for 189.90    190.00\n" + script, *(symbols or ("AAPL",)),
                            env={"XDG_STATE_HOME": str(sim.state_home)})

    return sim, run


def sent_orders(sim):
    return [json.loads(e["body"]) for e in sim.records(path=ORDER)]


def message(run, name):
    return run.screen(name).splitlines()[-1].rstrip()


def test_disarmed_keys_send_nothing_and_armed_hotkeys_send_what_they_say(simulator, tmp_path):
    sim, run = session(simulator, tmp_path)
    result = run("""
key Shift+!
dump disarmed
key A
dump armed
key Shift+!
wait_for working: order 9101
dump bought
key Alt+1
wait_for working: order 9102
dump sold
key D
key Shift+@
dump disarmed_again
""")
    assert result.returncode == 0, result.stderr
    assert message(result, "disarmed") == DISARMED
    assert " PAPER   ARMED " in result.screen("armed").splitlines()[0]
    assert " ARMED " not in result.screen("disarmed_again").splitlines()[0]
    assert message(result, "disarmed_again") == DISARMED
    bought = message(result, "bought")
    assert bought.startswith("working: order 9101 BUY 1 AAPL LIMIT 190 (key to sent "), bought
    assert " ms, sent to answer " in bought
    sold = result.screen("sold")
    assert [row.split() for row in rows(sold, "9101") + rows(sold, "9102")] == [
        ["9101", "AAPL", "BUY", "LIMIT", "1", "190.00", "0", "working"],
        ["9102", "AAPL", "SELL", "LIMIT", "1", "189.85", "0", "working"]], sold
    orders = [(o["orderSide"], o["orderType"], o["quantity"], o["limitPrice"]) for o in sent_orders(sim)]
    # Shift+! buys 1 at the ask; Alt+1 sells 1 at the bid minus its offset of 0.05.
    assert orders == [("BUY", "LIMIT", 1, 190.0), ("SELL", "LIMIT", -1, 189.85)]
    assert sim.records(path=PRE_CHECK) == []
    lines = trading_support.audit_lines(sim.state_home)
    assert [(line["event"], line["action"]) for line in lines] == [("intent", "order"), ("outcome", "order")] * 2
    intent, outcome = lines[:2]
    assert intent["request"] == {"symbol": "AAPL", "side": "BUY", "quantity": 1.0, "type": "LIMIT",
                                 "limitPrice": 190.0, "stopPrice": None, "timeInForce": "DAY", "closing": False}
    assert (outcome["outcome"], outcome["status"], outcome["orderId"]) == ("working", "WORKING", "9101")
    assert set(outcome["latencyMs"]) == {"keyToSent", "sentToAnswer"}
    assert outcome["latencyMs"]["keyToSent"] >= 0 and outcome["latencyMs"]["sentToAnswer"] >= 0


def test_the_ladder_cursor_prices_the_order(simulator, tmp_path):
    sim, run = session(simulator, tmp_path)
    result = run("""
wait_for 189.80
key A
key Tab
key Tab
key Tab
key Down
dump ladder
key Shift+@
wait_for working: order 9101
""")
    assert result.returncode == 0, result.stderr
    assert "**" not in result.screen("ladder")
    assert any(line.startswith(">*") or line.startswith(" *") for line in result.screen("ladder").splitlines())
    [order] = sent_orders(sim)
    # The cursor starts on the best bid and moved one level down.
    assert (order["orderSide"], order["quantity"], order["limitPrice"]) == ("BUY", 2, 189.8)


def test_a_risk_refusal_sends_nothing(simulator, tmp_path):
    sim, run = session(simulator, tmp_path, risk={"max_quantity": 1})
    result = run("""
key A
key Shift+@
dump refused
""")
    assert result.returncode == 0, result.stderr
    assert message(result, "refused") == "Order not sent: refused by max_quantity: quantity 2 is above the limit 1"
    assert sent_orders(sim) == [] and sim.records(path=PRE_CHECK) == []
    assert trading_support.audit_lines(sim.state_home) == []


def test_above_the_threshold_a_second_press_sends(simulator, tmp_path):
    sim, run = session(simulator, tmp_path, tui={"confirm_notional": 100})
    result = run("""
key A
key Shift+!
dump asked
key j
dump dropped
key Shift+!
key Shift+!
wait_for working: order 9101
""")
    assert result.returncode == 0, result.stderr
    assert message(result, "asked") == ("BUY 1 AAPL LIMIT 190: notional 190.00 above 100.00: press Shift+! "
                                        "again to send, any other key drops it")
    assert message(result, "dropped") == "Not sent"
    assert len(sent_orders(sim)) == 1


def test_close_half_and_a_flatten_that_needs_a_second_press(simulator, tmp_path):
    sim, run = session(simulator, tmp_path, mode="fill")
    result = run("""
key A
key Shift+C
wait_for filled: order 9101
key Shift+X
dump flatten
key Shift+X
wait_for filled: order 9102
dump closed
""")
    assert result.returncode == 0, result.stderr
    [half] = sent_orders(sim)
    assert (half["orderSide"], half["orderType"], half["quantity"]) == ("SELL", "MARKET", -50)
    assert half["legs"][0]["positionEffect"] == "CLOSING"
    assert message(result, "flatten") == ("Flatten SELL 100 AAPL MARKET (close): press Shift+X again to send, "
                                          "any other key drops it")
    [close] = [json.loads(e["body"]) for e in sim.records(path=CLOSE)]
    assert close["positionKey"]["positionCode"] == "P-AAPL"
    actions = [(line["event"], line["action"]) for line in trading_support.audit_lines(sim.state_home)]
    assert actions == [("intent", "close"), ("outcome", "close")] * 2


def test_a_rejection_is_shown_with_its_reason(simulator, tmp_path):
    sim, run = session(simulator, tmp_path, mode="reject", reason="Insufficient buying power")
    result = run("""
key A
key Shift+!
wait_for rejected: order 9101
dump rejected
""")
    assert result.returncode == 0, result.stderr
    said = message(result, "rejected")
    assert said.startswith("rejected: order 9101 BUY 1 AAPL LIMIT 190: Insufficient buying power (key to sent "), said
    assert "rejected: Insufficient buying power" in result.screen("rejected")
    assert len(sent_orders(sim)) == 1


def test_a_silent_peer_leaves_the_order_unknown_and_the_key_asks_before_sending_again(simulator, tmp_path):
    sim, run = session(simulator, tmp_path, mode="silent")
    result = run("""
timeout 20000
key A
key Shift+!
wait_for sent: BUY 1 AAPL
dump sent
wait_for unknown: check before resending
dump unknown
key Shift+!
dump asked
key Escape
dump dropped
""")
    assert result.returncode == 0, result.stderr
    assert "#1" in result.screen("sent") or "9101" in result.screen("sent")
    said = message(result, "unknown")
    assert said.startswith("unknown: check before resending: BUY 1 AAPL LIMIT 190 (no answer within 10s; "), said
    assert message(result, "asked") == ("Last order of Shift+! unknown: check before resending; Shift+! again "
                                        "sends BUY 1 AAPL LIMIT 190, any other key drops it")
    assert message(result, "dropped") == "Not sent"
    assert len(sent_orders(sim)) == 1
    intent, outcome = trading_support.audit_lines(sim.state_home)
    assert intent["event"] == "intent"
    assert (outcome["outcome"], outcome["orderId"]) == ("unknown", "9101")
    # The platform's answer to the request itself is its first answer.
    assert outcome["latencyMs"]["sentToAnswer"] is not None


def test_cancel_all_sends_one_cancel_per_working_order_of_the_symbol(simulator, tmp_path):
    sim, run = session(simulator, tmp_path)
    result = run("""
key A
key Shift+!
wait_for working: order 9101
key Shift+@
wait_for working: order 9102
key K
dump asked
key K
wait_for 9101       AAPL     BUY   LIMIT           1    190.00       0  cancelled
wait_for 9102       AAPL     BUY   LIMIT           2    190.00       0  cancelled
dump cancelled
""")
    assert result.returncode == 0, result.stderr
    assert message(result, "asked") == "Cancel 2 working orders of AAPL: press K again to send, any other key drops it"
    screen = result.screen("cancelled")
    assert [rows(screen, n)[0].split()[-1] for n in ("9101", "9102")] == ["cancelled", "cancelled"], screen
    chains = sorted(dict(e["query"])["orderChainId"] for e in sim.records(path=CANCEL))
    assert chains == ["9101", "9102"]
    intents = [line["request"] for line in trading_support.audit_lines(sim.state_home)
               if line["event"] == "intent" and line["action"] == "cancel"]
    assert sorted(i["orderId"] for i in intents) == ["9101", "9102"]


CLEAR = "key Backspace\n" * 8


def test_the_ticket_shows_the_pre_check_then_sends_only_when_armed(simulator, tmp_path):
    sim, run = session(simulator, tmp_path)
    fill = "key t\ntype 5\nkey Down\nkey Down\n" + CLEAR + "type 189.5\nkey Enter\nwait_for resultingBP\n"
    result = run(fill + "dump preview\nkey Enter\ndump disarmed\nkey Escape\nkey A\n" + fill +
                 "key Enter\nwait_for working: order 9101\n")
    assert result.returncode == 0, result.stderr
    preview = result.screen("preview")
    assert "Order ticket  AAPL" in preview and "> Limit     189.5_" in preview, preview
    assert "Preview:  resultingBP=3812.46, estimatedBPEffect=-187.5432," in preview, preview
    assert "Trading is disarmed: Esc, then A to arm (nothing sent)" in result.screen("disarmed")
    assert len(sim.records(path=PRE_CHECK)) == 2
    [order] = sent_orders(sim)
    assert (order["orderSide"], order["quantity"], order["orderType"], order["limitPrice"]) == ("BUY", 5, "LIMIT",
                                                                                                189.5)


def test_a_hotkey_that_does_not_read_is_reported_before_connecting(simulator, tmp_path):
    sim = simulator()
    config = dxtrade.write_config(tmp_path, sim.http_url)
    with open(config, "a") as f:
        f.write('\n[[hotkeys]]\nkey = "F1"\naction = "limit_buy"\nquantity = 1\n'
                '[[hotkeys]]\nkey = "Hyper+1"\naction = "limit_buy"\nquantity = 1\n')
    result = run_headless(tmp_path, config, "quit\n", "AAPL")
    assert result.returncode == 1
    assert result.stderr == ("Error in the hotkeys: hotkeys[1]: unknown key 'Hyper+1' (a character, Shift+CHAR, "
                             "Alt+CHAR, Ctrl+LETTER, F1 to F12)\n")
    assert sim.records() == []
