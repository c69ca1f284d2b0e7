"""order-history and probe-history on the ibkr back end: completed orders and executions from
the fake gateway, picked by the New York day range (2024-03-10, the day the clocks move) and
by account, in the table, CSV and JSON; an empty range, a failed request, the note when the
range starts before what TWS returned, and the probe's dump of what TWS sent."""

import json
from datetime import date, datetime, timedelta
from zoneinfo import ZoneInfo

from conftest import run_cli, write_config

NY = ZoneInfo("America/New_York")


def completed(perm, symbol, action, order_type, status, quantity, filled, when, account="DU1234567", **extra):
    return {"perm_id": perm, "symbol": symbol, "action": action, "order_type": order_type, "status": status,
            "quantity": quantity, "filled": filled, "completed_time": when + " America/New_York",
            "account": account, **extra}


def execution(exec_id, perm, symbol, side, shares, price, when, account="DU1234567", **order_so_far):
    return {"exec_id": exec_id, "perm_id": perm, "symbol": symbol, "side": side, "shares": shares, "price": price,
            "time": when + " America/New_York", "account": account, **order_so_far}


# 2024-03-10 in New York runs from 05:00 UTC to 03:59:59.999 UTC the next day (23 hours).
HISTORY = {
    "completed_orders": [
        completed(604, "AAPL", "SELL", "MKT", "Filled", 0, 10, "20240309 23:59:59"),  # the day before
        completed(601, "AAPL", "BUY", "MKT", "Filled", 0, 100, "20240310 00:00:00"),  # first instant of the day
        completed(602, "MSFT", "SELL", "LMT", "Cancelled", 20, 5, "20240310 23:59:59", account="DU7654321",
                  limit_price=410.5, tif="GTC"),  # last second of the day, partly filled
        completed(603, "TSLA", "BUY", "LMT", "Cancelled", 10, 0, "20240310 12:00:00", limit_price=200),  # no fills
        completed(605, "IBM", "BUY", "MKT", "Filled", 0, 1, "20240311 00:00:00", account="DU7654321"),  # the day after
    ],
    "executions": [
        execution("0000e0d5.65ed0001.01.01", 601, "AAPL", "BOT", 60, 172.0, "20240309 23:59:59"),
        # The order's average so far covers the fill before the range, which TWS does not send.
        execution("0000e0d5.65ed0002.01.01", 601, "AAPL", "BOT", 40, 172.5, "20240310 00:00:00",
                  cum_qty=100, avg_price=172.2),
        execution("0000e0d5.65ed0003.01.01", 602, "MSFT", "SLD", 5, 410.5, "20240310 09:45:00", account="DU7654321"),
    ],
}

DST_DAY = ("order-history", "--from", "2024-03-10", "--to", "2024-03-10")
ROW = "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}"
HEADER = [ROW.format("Time", "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status"), "-" * 96]
TABLE = {
    601: "2024-03-10T05:00:00  AAPL        BUY   MARKET    100.0         --     172.20    100.0     FILLED",
    603: "2024-03-10T16:00:00  TSLA        BUY    LIMIT     10.0     200.00         --       --  CANCELLED",
    602: "2024-03-11T03:59:59  MSFT       SELL    LIMIT     20.0     410.50     410.50      5.0  CANCELLED",
}
CSV = {
    601: "2024-03-10T05:00:00Z,AAPL,BUY,MARKET,FILLED,100.0,,172.2000,100.0,DAY,601",
    603: "2024-03-10T16:00:00Z,TSLA,BUY,LIMIT,CANCELLED,10.0,200.0000,,,DAY,603",
    602: "2024-03-11T03:59:59Z,MSFT,SELL,LIMIT,CANCELLED,20.0,410.5000,410.5000,5.0,GTC,602",
}
REQUESTING = "Requesting order history: 2024-03-10 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC (ET)"


def command_err(run):
    return [line for line in run.err_lines if not line.startswith(("Connecting to", "[ibkr]"))]


def test_three_outputs_for_two_accounts_on_the_dst_day(gateway, workdir):
    gw = gateway(HISTORY)
    config = write_config(workdir, gw.address)
    table = run_cli(config, *DST_DAY)
    csv = run_cli(config, *DST_DAY, "--output", "csv")
    js = run_cli(config, *DST_DAY, "--output", "json")
    for run in (table, csv, js):
        assert run.returncode == 0, run.stderr
        assert command_err(run) == [REQUESTING, "3 orders found."]

    assert table.stdout.splitlines() == HEADER + [TABLE[601], TABLE[603], TABLE[602]]
    assert csv.stdout.splitlines() == [
        "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id",
        CSV[601], CSV[603], CSV[602]]
    orders = json.loads(js.stdout)
    assert js.stdout.startswith("[\n  {\n    ")
    assert [(o["account"], o["orderId"], o["instrument"], o["side"], o["type"], o["status"], o["finalStatus"],
             o["quantity"], o["limitPrice"], o["averagePrice"], o["filledQuantity"], o["transactionTime"])
            for o in orders] == [
        ("DU1234567", "601", "AAPL", "BUY", "MARKET", "FILLED", True, 100.0, None, 172.2, 100.0, "2024-03-10T05:00:00Z"),
        ("DU1234567", "603", "TSLA", "BUY", "LIMIT", "CANCELLED", True, 10.0, 200.0, None, None, "2024-03-10T16:00:00Z"),
        ("DU7654321", "602", "MSFT", "SELL", "LIMIT", "CANCELLED", True, 20.0, 410.5, 410.5, 5.0,
         "2024-03-11T03:59:59Z"),
    ]

    # What TWS was asked, three times: every completed order (manual ones too), and the
    # executions of every account since the start of the range in UTC.
    assert gw.recorded("99") == [["99", "0"]] * 3
    assert [r[3:] for r in gw.recorded("7")] == [["0", "", "20240310-05:00:00", "", "", "", ""]] * 3


def test_account_option_shows_that_account_only(gateway, workdir):
    gw = gateway(HISTORY)
    run = run_cli(write_config(workdir, gw.address), *DST_DAY, "--account", "DU7654321")
    assert run.returncode == 0, run.stderr
    assert command_err(run) == ["Switched to account DU7654321", REQUESTING, "1 orders found."]
    assert run.stdout.splitlines() == HEADER + [TABLE[602]]
    assert gw.recorded("7")[0][4] == "DU7654321"


def test_empty_range_and_a_range_that_starts_too_early(gateway, workdir):
    gw = gateway(HISTORY)
    config = write_config(workdir, gw.address)
    empty = run_cli(config, "order-history", "--from", "2024-03-12", "--to", "2024-03-12")
    assert (empty.returncode, empty.stdout) == (0, "")
    assert command_err(empty)[-1] == "No orders found for the specified date range."
    assert not any("TWS returns" in line for line in empty.err_lines)

    early = run_cli(config, "order-history", "--from", "2024-03-01", "--to", "2024-03-10", "--output", "csv")
    assert early.returncode == 0, early.stderr
    assert command_err(early) == [
        "Requesting order history: 2024-03-01 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC (ET)",
        "TWS returns executions only since 2024-03-09; earlier orders are not shown",
        "4 orders found."]
    assert early.stdout.splitlines()[1].endswith(",604")


def test_failed_request_names_the_reason(gateway, workdir):
    gw = gateway({**HISTORY, "fail_executions": ["321", "Error validating request: executions refused"]})
    run = run_cli(write_config(workdir, gw.address), *DST_DAY)
    req_id = gw.recorded("7")[0][2]
    assert (run.returncode, run.stdout) == (1, "")
    assert command_err(run) == [
        REQUESTING,
        f"Request failed: IO error: TWS error 321 (id {req_id}): Error validating request: executions refused"]


def test_probe_history_dumps_what_tws_returned(gateway, workdir):
    # One execution within today's range (the New York midnight of the local date, plus an hour).
    start = datetime.combine(date.today(), datetime.min.time(), NY) + timedelta(hours=1)
    today = dict(HISTORY, executions=HISTORY["executions"] + [
        execution("0000e0d5.ffff0001.01.01", 601, "AAPL", "BOT", 1, 99.5, start.strftime("%Y%m%d %H:%M:%S"))])
    gw = gateway(today)
    run = run_cli(write_config(workdir, gw.address), "probe-history")
    assert run.returncode == 0, run.stderr
    err = command_err(run)
    assert err == [f"Requesting completed orders and executions since {date.today():%Y-%m-%d} 00:00:00 "
                   f"{start.strftime('%Z')}"]
    out = run.stdout
    decoder = json.JSONDecoder()
    sections = {}
    for block in out.split("=== ")[1:]:
        title, _, body = block.partition(" ===\n")
        records, at = [], 0
        body = body.split("Total: ")[0]
        while body[at:].strip():
            record, end = decoder.raw_decode(body, at)
            records.append(record)
            at = end + 1
        sections[title] = records
    assert list(sections) == ["COMPLETED ORDERS (5)", "EXECUTIONS (1)"]
    assert [o["permId"] for o in sections["COMPLETED ORDERS (5)"]] == [604, 601, 602, 603, 605]
    assert sections["COMPLETED ORDERS (5)"][2] == {
        "permId": 602, "account": "DU7654321", "conId": 0, "symbol": "MSFT", "secType": "STK", "currency": "USD",
        "action": "SELL", "totalQuantity": 20.0, "orderType": "LMT", "lmtPrice": 410.5, "auxPrice": 0.0,
        "tif": "GTC", "orderRef": "", "status": "Cancelled", "filledQuantity": 5.0,
        "completedTime": "20240310 23:59:59 America/New_York", "completedStatus": "Cancelled Size: 5"}
    fill = sections["EXECUTIONS (1)"][0]
    assert (fill["execId"], fill["side"], fill["shares"], fill["price"], fill["commission"]) == (
        "0000e0d5.ffff0001.01.01", "BOT", 1.0, 99.5, 1.0)
    assert out.endswith("Total: 5 completed orders, 1 executions\nOrders today: 0\n")
    assert "POST" not in run.stderr and "WS" not in run.stderr + out
    assert gw.recorded("7")[0][5] == (start - timedelta(hours=1)).astimezone(ZoneInfo("UTC")).strftime("%Y%m%d-%H:%M:%S")
