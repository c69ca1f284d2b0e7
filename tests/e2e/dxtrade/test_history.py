"""order-history and probe-history end to end: the request the platform receives, the
ORDERS messages it answers with on the stream, and the three output formats."""

import datetime
import json
import re
import zoneinfo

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


def order_dumps(out):
    """[(account, [order documents])] from probe-history's events: a header line, then each
    order as an indented JSON document."""
    events = []
    decoder = json.JSONDecoder()
    for block in re.split(r"^=== ORDERS event: ", out, flags=re.M)[1:]:
        header, rest = block.split(" ===\n", 1)
        account, count = (item.split("=")[1] for item in header.split())
        orders = []
        at = 0
        while rest[at:].strip():
            assert rest[at:].startswith("{\n  "), rest[at:at + 40]
            order, at = decoder.raw_decode(rest, at)
            at += 1  # the newline after each document
            orders.append(order)
        assert len(orders) == int(count)
        events.append((account, orders))
    return events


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
    listing = simulator({"history": HISTORY})
    with_orders, without, listed = run_cli_many([
        (write_config(tmp_path, answering.http_url), "probe-history"),
        (write_config(tmp_path, quiet.http_url), "probe-history"),
        (write_config(tmp_path, listing.http_url), ("order-history", "--output", "json")),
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

    # One dump per order, under its event, each the document order-history gives the order.
    out = with_orders.stdout
    assert with_orders.out_lines[-1] == "Total orders received: 4"
    events = order_dumps(out[:out.rindex("Total orders received")])
    assert [(account, [o["orderId"] for o in orders]) for account, orders in events] == \
        [("ACC1", ["1", "2"]), ("2002", ["3", "4"])]
    by_id = {o["orderId"]: o for o in json.loads(listed.stdout)}
    assert [o for _, orders in events for o in orders] == [by_id[i] for i in ("1", "2", "3", "4")]
    assert by_id["1"]["limitPrice"] == 187.5 and by_id["3"]["orderChainId"] == 'say "hi"'
    assert without.out_lines == ["No ORDERS events received within 10s after POST."]


def test_order_history_switches_to_the_given_account(simulator, tmp_path):
    sim = simulator({"history": HISTORY})
    refusing = simulator({"history": HISTORY, "faults": {"switch_status": 403}})
    args = ("order-history", "--account", "2002", "--from", "2024-03-10", "--to", "2024-03-10")
    switched, refused = run_cli_many([(write_config(tmp_path, sim.http_url), args),
                                      (write_config(tmp_path, refusing.http_url), args)])

    assert switched.returncode == 0, switched.stderr
    assert command_err(switched)[:2] == [
        "Switched to account 2002",
        "Requesting order history: 2024-03-10 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC (ET)"]
    # Connect's own switch to the current account, then the command's.
    for peer in (sim, refusing):
        assert [r["raw_path"] for r in peer.records("http", "/api/accounts/switch")] == \
            ["/api/accounts/switch?accountId=ACC1", "/api/accounts/switch?accountId=2002"]

    # A refused switch is reported by its answer and does not fail the command, which goes on
    # as if switched. The history request names no account, so the history then shows what
    # the platform pushes: here both accounts' orders, as after the switch that worked.
    assert refused.returncode == 0, refused.stderr
    # (The platform refuses connect's own switch to ACC1 as well, with a line of its own.)
    assert command_err(refused)[:3] == [
        "[auth] switch_account got 403 for account ACC1: switch refused for ACC1",
        "[auth] switch_account got 403 for account 2002: switch refused for 2002", "Switched to account 2002"]
    assert command_err(refused)[-1] == command_err(switched)[-1] == "4 orders found."
    assert refused.out_lines == switched.out_lines
    assert [line.split()[1] for line in refused.out_lines[2:]] == ["BRK,B", "MSFT", "SPY", "AAPL"]


def test_order_history_without_dates_asks_from_new_york_midnight_of_the_local_date(simulator, tmp_path):
    """The local date is taken in the process's zone; its midnight in New York starts the
    range, and now ends it. The zone is chosen so that, whatever the hour, its date is not
    UTC's and it is at least an hour away from its midnight: UTC-12 (a day behind) before
    11:00 UTC, UTC+14 (a day ahead) from then on."""
    sim = simulator({"history": []})
    before = datetime.datetime.now(datetime.timezone.utc)
    zone = "Etc/GMT+12" if before.hour < 11 else "Pacific/Kiritimati"
    assert before.astimezone(zoneinfo.ZoneInfo(zone)).date() != before.date()
    run = run_cli_many([(write_config(tmp_path, sim.http_url), "order-history", {"TZ": zone})])[0]
    after = datetime.datetime.now(datetime.timezone.utc)
    assert run.returncode == 0, run.stderr
    assert command_err(run)[-1] == "No orders found for the specified date range."

    def new_york_midnight(moment):
        local_date = moment.astimezone(zoneinfo.ZoneInfo(zone)).date()
        midnight = datetime.datetime.combine(local_date, datetime.time(), zoneinfo.ZoneInfo("America/New_York"))
        return int(midnight.timestamp() * 1000)

    request, = sim.records("http", "/api/orders/historyToOrders")
    query = dict(request["query"])
    # A run that crosses local midnight may take either date.
    assert int(query["from"]) in {new_york_midnight(before), new_york_midnight(after)}
    assert int(before.timestamp() * 1000) <= int(query["to"]) <= int(after.timestamp() * 1000)
