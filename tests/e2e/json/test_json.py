"""--json end to end: every command's document, read back and turned into the command's text
form, must give exactly what the text run printed against the same peer, on both brokers;
standard error and exit statuses are the text run's; a failure leaves standard output empty."""

import copy
import json
import re
import subprocess

import pytest

from conftest import dxtrade, ibkr

# ---- the text views, rebuilt from the JSON documents ------------------------------------------

METRICS = [("Equity:          ", "equity"), ("Cash Balance:    ", "cashWithoutLoan"),
           ("Available Funds: ", "availableFunds"), ("Open P&L:        ", "openPl"),
           ("Initial Margin:  ", "initialMargin")]
BORROW_KEYS = ["EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"]
LOCATE_ROW = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}"
HISTORY_ROW = "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}"


def or_unknown(value):
    return "?" if value is None else value


def account_type(account):
    return "Paper" if account["paperMoney"] else "Live"


def display_number(value):
    """The shortest decimal form the lookup lines use: 1 for 1.0, 0.01 for 0.01."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def status_text(doc):
    lines = ["=== Account Status ==="]
    if (a := doc["account"]) is not None:
        lines += [f"Account:  {a['id']} ({or_unknown(a['accountCode'])})", f"Type:     {account_type(a)}"]
        if a["currency"] is not None:
            lines.append(f"Currency: {a['currency']}")
    if (m := doc["metrics"]) is not None:
        lines += ["", "--- Metrics ---"]
        lines += [f"{label}{m[key]:>12.2f}" for label, key in METRICS if m[key] is not None]
    return lines + ["", f"Positions: {doc['positionCount']}", f"Orders:    {doc['orderCount']}"]


def positions_text(doc):
    if not doc["positions"]:
        return ["No open positions."]
    lines = [f"{'Symbol':<10} {'Qty':>8} {'Cost':>12} {'Cost Basis':>12}", "-" * 46]
    for p in doc["positions"]:
        symbol = p["symbol"] or ((p["positionKey"] or {}).get("positionCode")) or "?"
        lines.append(f"{symbol:<10} {p['quantity'] or 0:>8.1f} {p['cost'] or 0:>12.2f} {p['costBasis'] or 0:>12.2f}")
    return lines


def orders_text(doc):
    if not doc["orders"]:
        return ["No pending orders."]
    lines = [f"{'Symbol':<10} {'Side':>6} {'Type':>8} {'Qty':>8} {'Price':>10} {'Status':>10}", "-" * 57]
    for o in doc["orders"]:
        legs = o["legs"] or []
        qty, price = (legs[0]["quantity"], legs[0]["price"]) if legs else (o["quantity"], o["limitPrice"])
        lines.append(f"{or_unknown(o['instrument']):<10} {or_unknown(o['side']):>6} {or_unknown(o['type']):>8} "
                     f"{qty or 0:>8.1f} {price or 0:>10.2f} {or_unknown(o['status']):>10}")
    return lines


def accounts_text(doc):
    lines = ["=== Accounts ==="]
    for a in doc["accounts"]:
        assert a["current"] == (a["id"] == doc["currentAccountId"])
        lines.append(f"  {a['id']} ({or_unknown(a['accountCode'])}) - {account_type(a)} "
                     f"{', '.join(a['tradeAssetTypes'] or [])}{' *' if a['current'] else ''}")
    return lines


def lookup_text(doc):
    lines = []
    for i, entry in enumerate(doc["symbols"]):
        if i:
            lines.append("")
        match, instrument = entry["match"], entry["instrument"]
        # One outcome per entry: the instrument data or the failure text.
        assert (instrument is None) == (entry["error"] is not None), entry
        if match is None:
            continue
        lines.append(f"=== {match['name'] or entry['symbol']} ===")
        for label, key in (("Description: ", "description"), ("Type:        ", "type"),
                           ("Exchange:    ", "exchange")):
            if match[key] is not None:
                lines.append(label + match[key])
        if instrument is None:
            continue
        fields = instrument["additionalFields"] or {}
        raw = next((fields[k] for k in BORROW_KEYS if k in fields), None)
        words = {"ETB": "ETB (Easy to Borrow)", "HTB": "HTB (Hard to Borrow)"}
        lines.append("Borrow:      " + words.get(entry["borrow"], "--" if raw is None else f"{raw} (raw)"))
        for label, key in (("Qty Incr:    ", "quantityIncrement"), ("Price Incr:  ", "priceIncrement"),
                           ("Multiplier:  ", "multiplier")):
            if instrument[key] is not None:
                lines.append(label + display_number(instrument[key]))
        if instrument["open"] is not None:
            lines.append(f"Market Open: {'Yes' if instrument['open'] else 'No'}")
    return lines


def destinations_text(doc):
    if not doc["destinations"]:
        return ["No short locate destinations available."]
    return ["=== Short Locate Destinations ==="] + [f"  {d}" for d in doc["destinations"]]


def locate_list_text(doc):
    if not doc["locates"]:
        return ["No short locate requests."]
    lines = [LOCATE_ROW.format("ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost"), "-" * 76]
    for r in doc["locates"]:
        q = r["quote"]
        quoted = [q["availableQuantity"], f"{q['ratePerShare']:.4f}", f"{q['totalCost']:.2f}"] if q else ["--"] * 3
        lines.append(LOCATE_ROW.format(r["id"][:12], r["symbol"], r["quantity"], r["status"], *quoted))
    return lines


def locate_request_text(doc):
    if doc.get("timedOut") or doc.get("disconnected"):
        assert len(doc) == 1, doc
        return []
    r = doc["locate"]
    lines = ["=== Short Locate Result ===", f"ID:          {r['id']}", f"Symbol:      {r['symbol']}",
             f"Requested:   {r['quantity']} shares", f"Status:      {r['status']}"]
    if (q := r["quote"]) is not None:
        lines += [f"Available:   {q['availableQuantity']} shares", f"Rate/Share:  ${q['ratePerShare']:.4f}",
                  f"Total Cost:  ${q['totalCost']:.2f}", f"Expires:     {q['expiresAt']}", "",
                  f"To accept:  corvax-cli locate accept {r['id']}", f"To decline: corvax-cli locate decline {r['id']}"]
    return lines


def answered_text(word):
    return lambda doc: [f"Locate {doc[word]['id']} {word}."]


def history_text(doc):
    if not doc["orders"]:
        return []
    lines = [HISTORY_ROW.format("Time", "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status"),
             "-" * 96]
    for o in doc["orders"]:
        time = o["transactionTime"] if o["transactionTime"] is not None else o["issueTime"]
        fixed = [(o["limitPrice"], ".2f"), (o["averagePrice"], ".2f"), (o["filledQuantity"], ".1f")]
        lines.append(HISTORY_ROW.format("--" if time is None else time[:19], or_unknown(o["instrument"]),
                                        or_unknown(o["side"]), or_unknown(o["type"]), f"{o['quantity'] or 0:.1f}",
                                        *("--" if v is None else format(v, f) for v, f in fixed),
                                        or_unknown(o["status"])))
    return lines


TEXT_OF = {
    "status": status_text, "positions": positions_text, "orders": orders_text, "accounts": accounts_text,
    "lookup": lookup_text, "locate destinations": destinations_text, "locate list": locate_list_text,
    "locate request": locate_request_text, "locate accept": answered_text("accepted"),
    "locate decline": answered_text("declined"), "order-history": history_text,
}


def command_name(args):
    return " ".join(args[:2]) if args[0] == "locate" else args[0]


STAMP = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ")
PORT = re.compile(r"127\.0\.0\.1:\d+")


THREAD_END = re.compile(r"^\[ibkr\] .* thread exited$")


def same_stderr(run):
    """Standard error without what differs from run to run: time stamps, peer ports, the
    connect diagnostics (their counts depend on when the stream's messages arrive) and the
    notes of back-end threads that may or may not end before the process does."""
    lines = (PORT.sub("127.0.0.1:PORT", STAMP.sub("", line)) for line in run.stderr.splitlines())
    return [line for line in lines if not line.startswith("[connect]") and not THREAD_END.match(line)]


def check_pair(args, text, js, status=0):
    """The JSON run of `args` against its text run: same status (`status`) and standard error,
    and a document that gives back the text output."""
    assert js.returncode == text.returncode == status, (text.stderr, js.stderr)
    assert same_stderr(js) == same_stderr(text)
    assert js.stdout.endswith("\n") and "NaN" not in js.stdout
    doc = json.loads(js.stdout)  # exactly one document: trailing text would not parse
    assert isinstance(doc, dict)
    assert TEXT_OF[command_name(args)](doc) == text.stdout.splitlines()
    return doc


# ---- DXtrade: every command, text and JSON, against the simulator -------------------------------

LOCATE_ORDERS = [
    {"orderId": 123456789012345, "createdTime": 1700000000000, "state": "LOCATE_OFFER_RECEIVED", "symbol": "GME",
     "requestedQuantity": 300, "offerQuantity": 200, "offerPrice": 0.05, "totalPrice": 10, "provider": "LOCA",
     "expiresIn": 1700000600000},
    {"orderId": 55, "createdTime": 1700000000000, "state": "PRICE_INQUIRED", "symbol": "AMC",
     "requestedQuantity": 100, "provider": "LOCB"},
]

DX_COMMANDS = [
    ("status",), ("positions",), ("orders",), ("accounts",),
    # AAP matches AAPL in the search but has no instrument; ZZZZ matches nothing.
    ("lookup", "aapl", "aap", "zzzz", "spy"),
    ("locate", "destinations"), ("locate", "list"), ("locate", "accept", "55"), ("locate", "decline", "L 1"),
    ("order-history", "--from", "2024-03-05", "--to", "2024-03-05"),
]
# Each in its own simulator, so the text and JSON runs get the same locate id.
LOCATE_REQUESTS = {"quote": {}, "pending": {"mode": "pending"}, "disconnected": {"mode": "close"},
                   "timed out": {"mode": "silent"}}


def dx_scenario(locate_quote=None):
    scenario = dxtrade.base_scenario()
    position = scenario["data"]["ACC1"]["positions"][0]
    position.update({"time": 1709650800123, "modifiedTime": -1})
    scenario.update({"locate_orders": LOCATE_ORDERS, "remember_locates": False,
                     "locate_quote": {"delay_ms": 200, **(locate_quote or {})}})
    return scenario


class DxRuns:
    def __init__(self, runs):
        self.runs = runs

    def pair(self, key):
        return self.runs[(key, False)], self.runs[(key, True)]


@pytest.fixture(scope="module")
def dx_runs(module_simulator, tmp_path_factory):
    directory = tmp_path_factory.mktemp("dx")
    config = dxtrade.write_config(directory, module_simulator(scenario=dx_scenario()).http_url)
    jobs = {}
    for args in DX_COMMANDS:
        jobs[(args, False)] = (config, args)
        jobs[(args, True)] = (config, ("--json",) + args)
    jobs[("bare json", False)] = (config, DX_COMMANDS[-1] + ("--output", "json"))
    for name, settings in LOCATE_REQUESTS.items():
        for as_json in (False, True):
            sim_config = dxtrade.write_config(directory, module_simulator(scenario=dx_scenario(settings)).http_url)
            jobs[(name, as_json)] = (sim_config, ("--json",) * as_json + ("locate", "request", "aapl", "100"))
    keys = list(jobs)
    return DxRuns(dict(zip(keys, dxtrade.run_cli_many([jobs[k] for k in keys]))))


@pytest.mark.parametrize("args", DX_COMMANDS, ids=command_name)
def test_dxtrade_documents_match_the_text(dx_runs, args):
    check_pair(args, *dx_runs.pair(args))


def test_dxtrade_document_details(dx_runs):
    """What the text does not show: raw members, numbers, times, nulls and failure texts."""
    status = json.loads(dx_runs.pair(("status",))[1].stdout)
    assert status["account"] == {"id": "ACC1", "accountCode": "DEMO1", "cashType": "MARGIN",
                                 "tradeAssetTypes": ["STOCK", "ETF"], "currency": "USD", "paperMoney": True}
    assert status["metrics"]["stockBuyingPower"] == 4000 and status["metrics"]["dayNetPl"] is None
    raw = dx_runs.pair(("status",))[1].stdout
    assert '"equity": 1234.5,' in raw and '"positionCount": 2,' in raw

    positions = json.loads(dx_runs.pair(("positions",))[1].stdout)["positions"]
    assert positions[0]["positionKey"] == {"instrumentId": "501", "positionCode": "P-AAPL"}
    # Epoch milliseconds become ISO-8601 UTC texts with the milliseconds the record holds.
    assert (positions[0]["time"], positions[0]["modifiedTime"]) == ("2024-03-05T15:00:00.123Z",
                                                                    "1969-12-31T23:59:59.999Z")
    assert positions[1]["time"] is None and positions[1]["symbol"] is None

    text, js = dx_runs.pair(DX_COMMANDS[4])
    entries = json.loads(js.stdout)["symbols"]
    assert [e["symbol"] for e in entries] == ["AAPL", "AAP", "ZZZZ", "SPY"]
    assert [e["borrow"] for e in entries] == ["ETB", None, None, "HTB"]
    # Each failure text is the line the run wrote on standard error.
    assert entries[1]["error"].startswith("Instrument info failed for 'AAP': HTTP error: HTTP 404 from ")
    assert entries[1]["match"]["name"] == "AAPL"
    assert [e["error"] for e in entries if e["error"]] == [line for line in js.err_lines
                                                            if line.startswith(("Instrument info", "No results"))]

    locates = json.loads(dx_runs.pair(("locate", "list"))[1].stdout)["locates"]
    assert locates[0] == {"id": "123456789012345", "symbol": "GME", "destination": "LOCA",
                          "createdAt": "2023-11-14T22:13:20Z", "quantity": 300, "status": "Quoted",
                          "quote": {"availableQuantity": 200, "ratePerShare": 0.05, "totalCost": 10.0,
                                    "expiresAt": "2023-11-14T22:23:20Z"}}
    assert locates[1]["quote"] is None

    # order-history: the same order objects as --output json, inside {"orders": [...]}.
    history = json.loads(dx_runs.pair(DX_COMMANDS[-1])[1].stdout)
    assert history["orders"] == json.loads(dx_runs.runs[("bare json", False)].stdout)
    assert history["orders"][0]["instrument"] == "BRK,B" and history["orders"][0]["limitPrice"] is None


@pytest.mark.parametrize("name", LOCATE_REQUESTS)
def test_locate_request_outcomes(dx_runs, name):
    text, js = dx_runs.pair(name)
    doc = check_pair(("locate", "request"), text, js, status=1 if name == "disconnected" else 0)
    expected = {"quote": None, "pending": None, "disconnected": {"disconnected": True},
                "timed out": {"timedOut": True}}[name]
    if expected is not None:
        assert doc == expected
    else:
        assert doc["locate"]["id"] == "73000000000001"
        assert (doc["locate"]["quote"] is None) == (name == "pending")


# ---- Interactive Brokers: the commands this back end serves ------------------------------------

IBKR_COMMANDS = [("status",), ("positions",), ("orders",), ("accounts",), ("lookup", "aapl", "zzzz")]


@pytest.mark.parametrize("args", IBKR_COMMANDS, ids=command_name)
def test_ibkr_documents_match_the_text(gateway, workdir, args):
    gw = gateway()
    config = ibkr.write_config(workdir, gw.address)
    text = ibkr.run_cli(config, *args)
    js = ibkr.run_cli(config, "--json", *args)
    doc = check_pair(args, text, js)
    if args[0] == "lookup":
        assert [e["error"] for e in doc["symbols"]] == [None, "No results for 'ZZZZ'"]
        assert doc["symbols"][0]["borrow"] is None


# ---- members the text views do not show, by name against the peers' values -------------------

# Every metric and position member given a value of its own, so a member written under
# another's name shows a wrong number.
DX_METRICS = {"availableFunds": 2000.25, "openPl": -12.5, "equity": 1234.5, "initialMargin": 300.75,
              "maintenanceMargin": 250.5, "netLiquidation": 1300.125, "cashWithoutLoan": 1000.5,
              "stockBuyingPower": 4000.25, "settledFunds": 950.75, "dayClosedPl": 33.25, "dayNetPl": 20.75,
              "dayOpenPl": -7.5}
DX_POSITION = {"uid": "p1", "accountId": "ACC1", "positionKey": {"instrumentId": 501, "positionCode": "P-AAPL"},
               "quantity": 100, "cost": 18950.5, "costBasis": 189.505, "openCost": 18900.25, "marginRate": 0.25,
               "time": 1709650800123, "modifiedTime": 1709650860456, "userLogin": "trader-7",
               "takeProfit": {"price": 200.5}, "stopLoss": {"price": 150.25}, "symbol": "AAPL"}
DX_INSTRUMENT = {"id": 501, "symbol": "AAPL", "description": "Apple Inc.", "type": "STOCK", "subtype": "COMMON",
                 "currency": "USD", "currencyPrecision": 2, "precision": 3, "pipsSize": 0.001,
                 "quantityIncrement": 5, "quantityPrecision": 1, "priceIncrement": 0.01, "lotSize": 10,
                 "multiplier": 1.5, "open": False, "tradingHours": "09:30-16:00",
                 "additionalFields": {"EASY_TO_BORROW": "true", "SECTOR": "tech"}}


def test_dxtrade_members_by_name(simulator, workdir):
    scenario = dxtrade.base_scenario()
    scenario["data"]["ACC1"]["metrics"] = DX_METRICS
    scenario["data"]["ACC1"]["positions"][0] = DX_POSITION
    scenario["instruments"][0] = DX_INSTRUMENT
    config = dxtrade.write_config(workdir, simulator(scenario=scenario).http_url)
    status, positions, lookup = dxtrade.run_cli_many(
        [(config, ("--json", "status")), (config, ("--json", "positions")), (config, ("--json", "lookup", "AAPL"))])
    for run in (status, positions, lookup):
        assert run.returncode == 0, run.stderr

    assert json.loads(status.stdout)["metrics"] == DX_METRICS
    assert json.loads(positions.stdout)["positions"][0] == {
        **DX_POSITION, "positionKey": {"instrumentId": "501", "positionCode": "P-AAPL"},
        "time": "2024-03-05T15:00:00.123Z", "modifiedTime": "2024-03-05T15:01:00.456Z"}
    entry, = json.loads(lookup.stdout)["symbols"]
    assert entry["instrument"] == {**DX_INSTRUMENT, "id": "501"}
    assert entry["match"] == {"id": "501", "name": "AAPL", "description": "Apple Inc.", "type": "STOCK",
                              "exchange": None, "tickSize": 0.01}


def test_ibkr_members_by_name(gateway, workdir):
    """The gateway's summary values under the names the document gives them (tws demo scenario)."""
    config = ibkr.write_config(workdir, gateway().address)
    status = ibkr.run_cli(config, "--json", "status")
    positions = ibkr.run_cli(config, "--json", "positions")
    assert status.returncode == positions.returncode == 0, status.stderr + positions.stderr
    assert json.loads(status.stdout)["metrics"] == {
        "availableFunds": 95488.45, "openPl": 310.25, "equity": 99500.75, "initialMargin": 4012.3,
        "maintenanceMargin": 3650.1, "netLiquidation": 100000.5, "cashWithoutLoan": 84000.25,
        "stockBuyingPower": 336000.0, "settledFunds": None,
        "dayClosedPl": 11.5,  # two RealizedPnL lines: the one received last
        "dayNetPl": None, "dayOpenPl": None}
    assert json.loads(positions.stdout)["positions"][0] == {
        "uid": "DU1234567-265598", "accountId": "DU1234567", "symbol": "AAPL",
        "positionKey": {"instrumentId": "265598", "positionCode": "AAPL"}, "quantity": 100.0, "cost": 15025.0,
        "costBasis": 150.25, "openCost": None, "marginRate": None, "time": None, "modifiedTime": None,
        "userLogin": None, "takeProfit": None, "stopLoss": None}


# ---- failures: standard output stays empty, the rest is unchanged ------------------------------

MISSING = "/nonexistent/corvax.toml"
DX_FAILURES = [
    # (scenario changes, arguments, exit status)
    ({}, ("locate", "request", "AAPL", "0"), 1),
    ({"faults": {"endpoints": {"/api/shortlocate/issue": {"status": 500, "body": "down"}}}},
     ("locate", "request", "AAPL", "5"), 1),
    ({"faults": {"endpoints": {"/api/shortlocate/accept": {"status": 500, "body": "no"}}}},
     ("locate", "accept", "55"), 1),
    ({"faults": {"endpoints": {"/api/shortlocate/decline": {"status": 500, "body": "no"}}}},
     ("locate", "decline", "55"), 1),
    ({}, ("order-history", "--from", "2024-13-01"), 1),
    ({"faults": {"login_status": 403}}, ("status",), 1),
    ({}, ("--broker", "IBKR", "status"), 1),
    ({}, ("locate",), 2),
    (None, ("positions",), 1),  # no configuration file
]
IBKR_FAILURES = [
    ({}, ("locate", "list"), 1),
    ({}, ("locate", "request", "AAPL", "100", "--destination", "LOCA"), 1),
    ({"mode": "refuse"}, ("status",), 1),
]


def failure_id(case):
    return " ".join(case[1])


def assert_failed_alike(text, js, status):
    assert (text.returncode, js.returncode, js.stdout) == (status, status, "")
    assert same_stderr(js) == same_stderr(text)
    assert text.stderr.strip() != ""


@pytest.fixture(scope="module")
def dx_failure_runs(module_simulator, tmp_path_factory):
    """Every DXtrade failure case, text and JSON, run at once."""
    directory = tmp_path_factory.mktemp("fail")
    jobs = []
    for changes, args, _ in DX_FAILURES:
        config = MISSING
        if changes is not None:
            scenario = dxtrade.base_scenario()
            scenario.update(copy.deepcopy(changes))
            config = dxtrade.write_config(directory, module_simulator(scenario=scenario).http_url)
        jobs += [(config, args), (config, ("--json",) + args)]
    runs = dxtrade.run_cli_many(jobs)
    return {failure_id(case): runs[2 * i:2 * i + 2] for i, case in enumerate(DX_FAILURES)}


@pytest.mark.parametrize("case", DX_FAILURES, ids=failure_id)
def test_dxtrade_failures_leave_standard_output_empty(dx_failure_runs, case):
    assert_failed_alike(*dx_failure_runs[failure_id(case)], case[2])


@pytest.mark.parametrize("case", IBKR_FAILURES, ids=failure_id)
def test_ibkr_failures_leave_standard_output_empty(gateway, workdir, case):
    changes, args, status = case
    config = ibkr.write_config(workdir, gateway(changes).address)
    # One client at a time, as a gateway expects of one client id.
    text = ibkr.run_cli(config, *args)
    js = ibkr.run_cli(config, "--json", *args)
    assert_failed_alike(text, js, status)


def test_failed_write_of_the_document_is_a_failure(simulator, workdir):
    config = dxtrade.write_config(workdir, simulator().http_url)
    with open("/dev/full", "w") as full:
        run = subprocess.run([dxtrade.CLI, "-c", config, "--json", "status"], stdout=full, stderr=subprocess.PIPE,
                             text=True, timeout=120)
    assert run.returncode == 1
    assert run.stderr.splitlines()[-1] == "write error: No space left on device"
