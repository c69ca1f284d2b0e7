"""Order entry, position closing, cancels and market-data subscriptions through the real
handle (no command of corvax-cli places orders): what reaches the platform, in order."""

import json
import os
import pathlib
import re
import subprocess

from conftest import header, write_config

DRIVER = pathlib.Path(os.environ.get("CORVAX_BUILD_DIR", "")) / "tests" / "e2e" / "dxtrade" / "dxtrade-handle-driver"
UUID4 = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


def drive(config, ops):
    env = dict(os.environ)
    env.pop("CORVAX_DEBUG", None)
    proc = subprocess.run([str(DRIVER), config, json.dumps(ops)], capture_output=True, text=True, env=env,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()], proc.stderr.splitlines()


def order_lines(err):
    return [line for line in err if line.startswith("[order]")]


FAILING_ENDPOINTS = {"faults": {"endpoints": {
    "/api/prospectiveMetrics/orders/single": {"status": 500, "body": "pre-check down"},
    "/api/orders/single": {"status": 400, "body": {"message": "Insufficient buying power"}},
    "/api/orders/cancel": {"status": 404, "body": "no such order"},
    "/api/positions/close": {"drop": True},
    "/api/instruments/subscribeInstrumentSymbols": {"status": 500, "body": "down"},
}}}


def test_orders_closes_cancels_and_subscriptions(simulator, tmp_path):
    normal = simulator()
    limit_order = {"op": "place_order", "symbol": "AAPL", "side": "SELL", "quantity": 100, "order_type": "LIMIT",
                   "limit": 187.5, "stop": 180, "tif": "GTC", "instrument_id": "+501"}
    results, err = drive(write_config(tmp_path, normal.http_url), [
        limit_order,
        {"op": "place_order", "symbol": "AAPL", "side": "sell", "quantity": 1, "order_type": "MARKET"},
        {"op": "place_order", "symbol": "AAPL", "side": "BUY", "quantity": "nan", "order_type": "MARKET"},
        {"op": "place_order", "symbol": "AAPL", "side": "BUY", "quantity": 1, "order_type": "LIMIT", "limit": "inf"},
        {"op": "close_position", "position_code": "P-AAPL", "symbol": "AAPL"},
        {"op": "cancel_order", "account": "ACC1", "order_chain_id": "77001&x=1"},
        {"op": "subscribe_quotes", "add": ["AAPL", "SPY"]},
        {"op": "subscribe_depth", "add": ["AAPL"], "remove": []},
        {"op": "subscribe_timeandsale", "add": [], "remove": []},
    ])
    assert results == [
        {"ok": '{"orderId": 9100, "status": "ACCEPTED"}'},
        {"error": "config error: Unknown order side 'sell': expected BUY or SELL"},
        {"error": "config error: Order quantity is not a finite number: nan"},
        {"error": "config error: Order limit price is not a finite number: inf"},
        {"ok": '{"status": "ACCEPTED"}'},
        {"ok": "{}"},
        {"ok": ""}, {"ok": ""}, {"ok": ""},
    ]

    pre, = normal.records("http", "/api/prospectiveMetrics/orders/single")
    order, = normal.records("http", "/api/orders/single")
    tracking = header(order, "X-Atmosphere-tracking-id")
    payload = json.loads(order["body"])
    assert re.fullmatch(r"gwt-uid-\d{4}-" + re.escape(tracking), payload["requestId"])
    assert order["body"] == (
        '{"accountId":"ACC1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},"legs":[{"instrumentId":501,'
        '"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":187.5,"orderSide":"SELL",'
        f'"orderType":"LIMIT","quantity":-100,"requestId":"{payload["requestId"]}","timeInForce":"GTC"}}')
    # The pre-check and the order carry the same payload and the same header list.
    assert pre["body"] == order["body"]
    assert pre["headers"] == order["headers"]
    assert order_lines(err) == [
        f"[order] payload: {order['body']}",
        f"[order] POST {normal.http_url}/api/prospectiveMetrics/orders/single (pre-check)",
        "[order] pre-check: resultingBP=3812.46, estimatedBPEffect=-187.5432, PDT=false",
        f"[order] POST {normal.http_url}/api/orders/single (order)",
    ]

    close, = normal.records("http", "/api/positions/close")
    body = json.loads(close["body"])
    assert close["body"].startswith('{"positionKey":{"accountId":"ACC1","positionCode":"P-AAPL","symbol":"AAPL"},')
    assert re.fullmatch(r"gwt-uid-\d{4}-" + UUID4, body["requestId"])
    cancel, = normal.records("http", "/api/orders/cancel")
    assert cancel["method"] == "DELETE"
    assert cancel["raw_path"] == "/api/orders/cancel?accountId=ACC1&orderChainId=77001%26x%3D1"

    subscriptions = [(r["path"], json.loads(r["body"])) for r in normal.records("http")
                     if r["path"] in ("/api/instruments/subscribeInstrumentSymbols", "/api/marketdata",
                                      "/api/marketdepth", "/api/timeandsale")]
    assert subscriptions == [
        ("/api/instruments/subscribeInstrumentSymbols", {"instruments": ["AAPL", "SPY"]}),
        ("/api/marketdata", {"symbolsToAdd": ["AAPL", "SPY"], "symbolsToRemove": []}),
        ("/api/marketdepth", {"symbolsToAdd": [{"modelFilter": "ORDER", "symbol": "AAPL"},
                                               {"modelFilter": "COMPOSITE_REGIONAL", "symbol": "AAPL"}],
                              "symbolsToRemove": []}),
        ("/api/timeandsale", {"symbolsToAdd": [], "symbolsToRemove": []}),
    ]
    assert all(r["method"] == "PUT" for r in normal.records("http", "/api/marketdata"))


def test_failing_endpoints(simulator, tmp_path):
    failing = simulator(FAILING_ENDPOINTS)
    quiet_pre_check = simulator({"pre_check_answer": {"warning": "x" * 600}})
    fail_results, fail_err = drive(write_config(tmp_path, failing.http_url), [
        {"op": "place_order", "symbol": "SPY", "side": "BUY", "quantity": 0.5, "order_type": "MARKET",
         "limit": 1, "position_effect": "CLOSING"},
        {"op": "cancel_order", "account": "ACC1", "order_chain_id": "1"},
        {"op": "close_position", "position_code": "P-SPY", "symbol": "SPY"},
        {"op": "subscribe_quotes", "add": ["SPY"]},
    ])
    url = failing.http_url
    assert fail_results[0] == {
        "error": f'HTTP error: HTTP 400 from {url}/api/orders/single: {{"message": "Insufficient buying power"}}'}
    assert fail_results[1] == {"error": f"HTTP error: HTTP 404 from {url}/api/orders/cancel?accountId=ACC1&orderChainId=1: "
                                        "no such order"}
    assert fail_results[2]["error"].startswith("HTTP error: ")
    # Subscriptions never fail; the second request goes out after the first was refused.
    assert fail_results[3] == {"ok": ""}
    assert len(failing.records("http", "/api/marketdata")) == 1
    # A failed pre-check does not stop the order.
    assert order_lines(fail_err)[1:] == [
        f"[order] POST {url}/api/prospectiveMetrics/orders/single (pre-check)",
        f"[order] pre-check failed (continuing): {url}/api/prospectiveMetrics/orders/single: status code 500",
        f"[order] POST {url}/api/orders/single (order)",
    ]
    assert json.loads(failing.records("http", "/api/orders/single")[0]["body"])["quantity"] == 0.5

    _, quiet_err = drive(write_config(tmp_path, quiet_pre_check.http_url), [
        {"op": "place_order", "symbol": "SPY", "side": "SELL", "quantity": 2, "order_type": "MARKET"}])
    answer = json.dumps({"warning": "x" * 600})
    # A long answer is cut at 500 characters with a visible marker.
    assert order_lines(quiet_err)[2] == \
        f"[order] pre-check response: {answer[:500]}…[truncated {len(answer) - 500} bytes]"


def test_orders_after_an_account_switch_go_to_the_new_account(simulator, tmp_path):
    sim = simulator()
    results, _ = drive(write_config(tmp_path, sim.http_url), [
        {"op": "switch_account", "account": "2002"},
        {"op": "place_order", "symbol": "SPY", "side": "BUY", "quantity": 3, "order_type": "MARKET"},
        {"op": "close_position", "position_code": "P-SPY", "symbol": "SPY"},
    ])
    assert results == [{"ok": ""}, {"ok": '{"orderId": 9100, "status": "ACCEPTED"}'}, {"ok": '{"status": "ACCEPTED"}'}]
    # Connect's own switch to the current account, then the one switch of the step.
    assert [r["raw_path"] for r in sim.records("http", "/api/accounts/switch")] == \
        ["/api/accounts/switch?accountId=ACC1", "/api/accounts/switch?accountId=2002"]
    pre, = sim.records("http", "/api/prospectiveMetrics/orders/single")
    order, = sim.records("http", "/api/orders/single")
    close, = sim.records("http", "/api/positions/close")
    assert json.loads(pre["body"])["accountId"] == json.loads(order["body"])["accountId"] == "2002"
    assert json.loads(close["body"])["positionKey"]["accountId"] == "2002"
