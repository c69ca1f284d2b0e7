"""order-history and probe-history end to end: the request the platform receives, the
ORDERS messages it answers with on the stream, and the three output formats."""

import json

from conftest import run_cli_many, write_config

HISTORY = [
    {"accountId": "ACC1", "orders": [
        {"orderId": 1, "account": "ACC1", "type": "LIMIT", "instrument": "AAPL", "status": "FILLED", "side": "BUY",
         "quantity": 10, "limitPrice": 187.5, "averagePrice": 187.25, "filledQuantity": 10, "tif": "DAY",
         "transactionTime": "2024-03-05T15:00:00.123Z", "orderChainId": "C1"},
        {"orderId": 2, "account": "ACC1", "type": "MARKET", "instrument": "MSFT", "status": "CANCELED",
         "side": "SELL", "quantity": 5, "issueTime": "2024-03-05T14:00:00Z", "timeInForce": "GTC",
         "orderChainId": 7002},
    ]},
    {"accountId": 2002, "orders": [
        # No time at all; texts that need CSV quoting; a NaN limit price (absent).
        {"orderId": 3, "account": "2002", "type": "LIMIT", "instrument": "BRK,B", "status": "REJECTED",
         "side": "BUY", "quantity": 1, "limitPrice": "NaN", "orderChainId": 'say "hi"'},
        {"orderId": 4, "account": "2002", "type": "MARKET", "instrument": "SPY", "status": "FILLED", "side": "BUY",
         "quantity": 2, "averagePrice": 500.1, "filledQuantity": 2, "transactionTime": "2024-03-05T14:30:00Z"},
    ]},
]
ROW = "{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}"


def command_err(run):
    return [line for line in run.err_lines if not line.startswith(("[connect]", "Connecting to", "[20"))]


def history_requests(sim):
    return {(int(dict(r["query"])["from"]), int(dict(r["query"])["to"])): r
            for r in sim.records("http", "/api/orders/historyToOrders")}


def test_order_history_formats_ranges_and_bad_dates(simulator, tmp_path):
    sim = simulator({"history": HISTORY})
    config = write_config(tmp_path, sim.http_url)
    dst = ("order-history", "--from", "2024-03-10", "--to", "2024-03-10")
    table, csv, js, inverted, bad_from, bad_to = run_cli_many([
        (config, dst),
        (config, dst + ("--output", "csv")),
        (config, dst + ("--output", "json")),
        (config, ("order-history", "--from", "2024-03-12", "--to", "2024-03-10", "--output", "CSV")),
        (config, ("order-history", "--from", "2024-13-01")),
        (config, ("order-history", "--to", "2024-13-01")),
    ])

    for run in (table, csv, js, inverted):
        assert run.returncode == 0, run.stderr
        assert command_err(run)[-1] == "4 orders found."
    assert command_err(table)[0] == \
        "Requesting order history: 2024-03-10 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC (ET)"
    # Both accounts' orders in one list, sorted by time; the order without a time first.
    expected_table = [
        "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}".format(
            "Time", "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status"),
        "-" * 96,
        ROW.format("--", "BRK,B", "BUY", "LIMIT", 1, "--", "--", "--", "REJECTED"),
        ROW.format("2024-03-05T14:00:00", "MSFT", "SELL", "MARKET", 5, "--", "--", "--", "CANCELED"),
        ROW.format("2024-03-05T14:30:00", "SPY", "BUY", "MARKET", 2, "--", "500.10", "2.0", "FILLED"),
        ROW.format("2024-03-05T15:00:00", "AAPL", "BUY", "LIMIT", 10, "187.50", "187.25", "10.0", "FILLED"),
    ]
    assert table.out_lines == expected_table
    # An upper-case format name is not "csv": the table again.
    assert inverted.out_lines == expected_table
    assert csv.out_lines == [
        "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id",
        ',"BRK,B",BUY,LIMIT,REJECTED,1.0,,,,,"say ""hi"""',
        "2024-03-05T14:00:00Z,MSFT,SELL,MARKET,CANCELED,5.0,,,,GTC,7002",
        "2024-03-05T14:30:00Z,SPY,BUY,MARKET,FILLED,2.0,,500.1000,2.0,,",
        "2024-03-05T15:00:00.123Z,AAPL,BUY,LIMIT,FILLED,10.0,187.5000,187.2500,10.0,DAY,C1",
    ]
    orders = json.loads(js.stdout)
    assert js.stdout.startswith("[\n  {\n    ")
    assert [(o["instrument"], o["orderChainId"], o["limitPrice"]) for o in orders] == [
        ("BRK,B", 'say "hi"', None), ("MSFT", "7002", None), ("SPY", None, None), ("AAPL", "C1", 187.5)]

    assert bad_from.returncode == 1
    assert command_err(bad_from)[-1].startswith("Invalid date '2024-13-01': ")
    assert command_err(bad_from)[-1].endswith(" (expected YYYY-MM-DD)")
    assert bad_to.returncode == 1
    assert command_err(bad_to)[-1].startswith("Invalid date '2024-13-01': ")
    assert not command_err(bad_to)[-1].endswith("(expected YYYY-MM-DD)")

    # The requests as the platform saw them: the DST day and the inverted range unchanged,
    # empty bodies, no account; nothing sent for the bad dates.
    requests = history_requests(sim)
    assert set(requests) == {(1710046800000, 1710129599999), (1710216000000, 1710129599999)}
    for r in requests.values():
        assert r["body"] == ""
        assert [k for k, _ in r["query"]] == ["from", "to"]
    assert len(sim.records("http", "/api/orders/historyToOrders")) == 4


def test_probe_history_with_and_without_orders(simulator, tmp_path):
    answering = simulator({"history": HISTORY})
    quiet = simulator({"history": []})
    with_orders, without = run_cli_many([
        (write_config(tmp_path, answering.http_url), "probe-history"),
        (write_config(tmp_path, quiet.http_url), "probe-history"),
    ])

    for run, sim in ((with_orders, answering), (without, quiet)):
        assert run.returncode == 0, run.stderr
        err = command_err(run)
        assert err[:3] == ["Orders from WS handshake: 2", "  [handshake] MSFT WORKING chain=77001",
                           "  [handshake] TSLA PENDING chain=?"]
        assert err[-1] == "POST sent, listening for WS response..."
        # The range announced is the range sent.
        announced = err[-2].split()
        request, = sim.records("http", "/api/orders/historyToOrders")
        assert announced[:3] == ["POST", "/api/orders/historyToOrders", f"from={dict(request['query'])['from']}"]
        assert announced[3] == f"to={dict(request['query'])['to']}"

    out = with_orders.stdout
    assert out.startswith("=== ORDERS event: account=ACC1 count=2 ===\n{\n  ")
    assert "=== ORDERS event: account=2002 count=2 ===\n{\n  " in out
    assert with_orders.out_lines[-1] == "Total orders received: 4"
    assert without.out_lines == ["No ORDERS events received within 10s after POST."]
