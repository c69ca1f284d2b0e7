"""Hotkey trading in corvax-tui against the fake TWS gateway: which placeOrder (and what-if)
and cancelOrder messages reached the gateway, and which did not."""

import pytest
import trading_support
from conftest import ibkr, run_headless

WHAT_IF = 84  # the whatIf field of placeOrder at server version 178


def session(gateway, workdir, changes=None):
    gw = gateway(changes)
    config = ibkr.write_config(workdir, gw.address)
    gw.state_home = workdir / "state"

    def run(script):
        return run_headless(workdir, config, "size 160 30\nwait_for 187.49    187.51\n" + script, "AAPL",
                            broker="ibkr", env={"XDG_STATE_HOME": str(gw.state_home)})

    return gw, run


def placed(gw, what_if=False):
    return [f for f in gw.recorded("3") if (f[WHAT_IF] == "1") == what_if]


def message(run, name):
    return run.screen(name).splitlines()[-1].rstrip()


def test_hotkeys_send_limit_orders_and_cancel_all_cancels_the_symbols_working_orders(gateway, workdir):
    gw, run = session(gateway, workdir)
    result = run("""
key Shift+!
dump disarmed
key A
key Shift+!
wait_for working: order
key Alt+1
wait_for 187.44       0  working
dump sent
key K
dump asked
key K
wait_for 5          AAPL
dump cancelled
""")
    assert result.returncode == 0, result.stderr
    assert message(result, "disarmed") == "Trading is disarmed: press A to arm (nothing sent)"
    sent = placed(gw)
    # action, quantity, type, limit price, stop price, time in force; then the account
    assert [f[16:22] for f in sent] == [["BUY", "1", "LMT", "187.51", "", "DAY"],
                                        ["SELL", "1", "LMT", "187.44", "", "DAY"]]
    assert [f[23] for f in sent] == ["DU1234567"] * 2
    assert placed(gw, what_if=True) == []
    assert message(result, "asked") == ("Cancel 3 working orders of AAPL: press K again to send, any other key "
                                        "drops it"), result.screen("asked")
    # One cancel per working AAPL order: the one the account had and the two just sent; XYZ's stays.
    cancelled = sorted(f[2] for f in gw.recorded("4"))
    assert cancelled == sorted(["5"] + [f[1] for f in sent])
    lines = trading_support.audit_lines(gw.state_home)
    intents = [(line["action"], line["request"].get("orderId")) for line in lines if line["event"] == "intent"]
    assert intents[:2] == [("order", None), ("order", None)]
    assert sorted(i for _, i in intents[2:]) == cancelled
    outcomes = [line for line in lines if line["event"] == "outcome" and line["action"] == "order"]
    assert [o["outcome"] for o in outcomes] == ["working", "working"]
    assert outcomes[0]["sent"].startswith("placeOrder id=") and "latencyMs" in outcomes[0]


@pytest.mark.parametrize("mode, said", [
    ("reject", "rejected: order {id} BUY 1 AAPL LIMIT 187.51: Order rejected - reason:insufficient funds (key to sent "),
    ("silent", "unknown: check before resending: BUY 1 AAPL LIMIT 187.51 (no answer within 10s; key to sent "),
])
def test_a_rejection_and_a_silent_gateway_are_shown_as_such(gateway, workdir, mode, said):
    gw, run = session(gateway, workdir, {"order_mode": mode})
    result = run(f"""
timeout 20000
key A
key Shift+!
wait_for {said.split(":")[0]}:
dump fate
""")
    assert result.returncode == 0, result.stderr
    [sent] = placed(gw)
    assert message(result, "fate").startswith(said.format(id=sent[1])), message(result, "fate")
    outcome = trading_support.audit_lines(gw.state_home)[-1]
    assert outcome["outcome"] == ("rejected" if mode == "reject" else "unknown")


def test_the_ticket_shows_the_what_if_then_sends_and_close_half_sells_half(gateway, workdir):
    gw, run = session(gateway, workdir, {"what_if": {"mode": "answer", "warning": "Margin is low"}})
    result = run("""
key A
key t
type 3
key Down
key Right
dump stop
key Right
key Enter
dump incomplete
key Left
key Left
key Enter
wait_for Margin is low
dump preview
key Enter
wait_for working: order
key Shift+C
wait_for filled: order
""")
    assert result.returncode == 0, result.stderr
    assert "> Type      STOP " in result.screen("stop")
    assert "| STOP_LIMIT needs a stop price above zero" in result.screen("incomplete")
    preview = result.screen("preview")
    assert "Preview:  initMarginBefore=25000.0, initMarginChange=7512.5," in preview, preview
    assert "Warning:  Margin is low" in preview, preview
    [what_if] = placed(gw, what_if=True)
    order, half = placed(gw)
    # The preview asked about the very order that was sent.
    assert what_if[16:22] == order[16:22] == ["BUY", "3", "LMT", "187.51", "", "DAY"]
    assert half[16:19] == ["SELL", "50", "MKT"]
