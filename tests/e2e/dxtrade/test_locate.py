"""Short locates end to end: the connect-time views, a request and its quote on the stream,
the answers to a quote, and every way a locate request can be refused or go unanswered."""

import re
import time

from conftest import run_cli, run_cli_many, write_config

LOCATE_ORDERS = [
    # Quoted, with an id longer than the list's 12-character column.
    {"orderId": 123456789012345, "createdTime": 1700000000000, "state": "LOCATE_OFFER_RECEIVED", "symbol": "GME",
     "requestedQuantity": 300, "offerQuantity": 200, "offerPrice": 0.05, "totalPrice": 10, "provider": "LOCA",
     "expiresIn": 1700000600000},
    {"orderId": 55, "createdTime": 1700000000000, "state": "PRICE_INQUIRED", "symbol": "AMC",
     "requestedQuantity": 100, "provider": "LOCB"},
]
ROW = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}"
REQUEST_HEADERS = [
    "Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With", "X-CSRF-Token",
    "X-Atmosphere-tracking-id", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
    "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"]
SLS_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (\[sls\] .*)$")


def sls_lines(run):
    """The "[sls]" debug-log lines without their time stamps."""
    return [m.group(1) for m in map(SLS_LINE.match, run.err_lines) if m]


def cli_lines(run):
    """Standard error after the connect lines: what the command itself wrote."""
    return [line for line in run.err_lines if not line.startswith(("[connect]", "Connecting to")) and
            not line.startswith("[20")]


def test_views_request_with_quote_and_answers(simulator, tmp_path):
    sim = simulator({"locate_orders": LOCATE_ORDERS, "locate_quote": {"delay_ms": 300}, "remember_locates": False})
    config = write_config(tmp_path, sim.http_url)
    destinations, listing, request, accept, decline, zero = run_cli_many([
        (config, ("locate", "destinations")),
        (config, ("locate", "list")),
        (config, ("locate", "request", "aapl", "100")),
        (config, ("locate", "accept", "L1&x=2")),
        (config, ("locate", "decline", "L 1")),
        (config, ("locate", "request", "AAPL", "0")),
    ])

    assert destinations.returncode == 0, destinations.stderr
    assert destinations.out_lines == ["=== Short Locate Destinations ===", "  LOCA", "  LOCB"]
    assert listing.out_lines == [
        ROW.format("ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost"),
        "-" * 76,
        ROW.format("123456789012", "GME", 300, "Quoted", 200, "0.0500", "10.00"),
        ROW.format("55", "AMC", 100, "Pending", "--", "--", "--"),
    ]

    assert request.returncode == 0, request.stderr
    assert cli_lines(request) == [
        "Using destination: LOCA",
        "Requesting short locate: AAPL x 100 shares via LOCA...",
        "Waiting for quote (up to 30s)...",
    ]
    assert request.out_lines == [
        "=== Short Locate Result ===",
        "ID:          73000000000001",
        "Symbol:      AAPL",
        "Requested:   100 shares",
        "Status:      Quoted",
        "Available:   100 shares",
        "Rate/Share:  $0.0123",
        "Total Cost:  $1.23",
        "Expires:     2026-01-02T15:30:00Z",
        "",
        "To accept:  corvax-cli locate accept 73000000000001",
        "To decline: corvax-cli locate decline 73000000000001",
    ]
    issue_url = f"{sim.http_url}/api/shortlocate/issue?accountId=ACC1&symbol=AAPL&quantity=100"
    sls = sls_lines(request)
    assert sls[0] == f"[sls] POST {issue_url} (issue)"
    assert sls[1].startswith('[sls] Cookie keys: ["ACCOUNT", "DXTSID", "JSESSIONID", "LOGIN_STATE"] (len=')
    assert sls[2:] == ["[sls] issue Set-Cookie received: 1 cookies updated",
                       '[sls] issue response (200): {"status": "SUBMITTED"}']

    assert (accept.returncode, accept.out_lines) == (0, ["Locate L1&x=2 accepted."])
    assert (decline.returncode, decline.out_lines) == (0, ["Locate L 1 declined."])
    assert sls_lines(accept)[2:] == ['[sls] accept response (200): {"status": "OK"}']
    assert (zero.returncode, cli_lines(zero)) == (1, ["Quantity must be a positive number."])

    # What went out: the destination is not part of the request; every query value is
    # percent-encoded; the body is empty; the request headers are the usual sixteen.
    issue, = sim.records("http", "/api/shortlocate/issue")
    assert issue["query"] == [["accountId", "ACC1"], ["symbol", "AAPL"], ["quantity", "100"]]
    assert issue["body"] == ""
    assert ["Content-Length", "0"] in issue["headers"]
    assert [n for n, _ in issue["headers"]][2:18] == REQUEST_HEADERS
    accept_rec, = sim.records("http", "/api/shortlocate/accept")
    assert accept_rec["raw_path"] == "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=L1%26x%3D2"
    decline_rec, = sim.records("http", "/api/shortlocate/decline")
    assert decline_rec["raw_path"] == "/api/shortlocate/decline?accountId=ACC1&locateId=L%201"


def test_refused_requests(simulator, tmp_path):
    """Each locate operation against injected faults: the server's own message wins, and an
    answer without one gives the operation's own error. (A run ends at the refusal, so no later
    request could show the cookies of an error answer; the session's unit tests keep those.)"""
    message_sim = simulator({"faults": {"endpoints": {
        "/api/shortlocate/issue": {"status": 400, "body": {"message": "No shares available", "error": "E1"},
                                   "set_cookie": ["SLS_ERR=1; Path=/"]},
        "/api/shortlocate/accept": {"status": 400, "body": {"error": "Quote expired"}},
        "/api/shortlocate/decline": {"drop": True},
    }}})
    plain_sim = simulator({"faults": {"endpoints": {
        "/api/shortlocate/issue": {"status": 200, "body": {"status": "ERROR"},
                                   "set_cookie": ["NO_EQUALS_SIGN; Path=/", "SLS2=x; Path=/"]},
        "/api/shortlocate/accept": {"status": 400, "body": {"message": "", "error": 7}},
        "/api/shortlocate/decline": {"status": 200, "body": {"status": "FAILED", "message": "Too late"}},
    }}})
    server_error_sim = simulator({"faults": {"endpoints": {
        "/api/shortlocate/issue": {"status": 503, "body": "<html>busy</html>"}}}})
    m = write_config(tmp_path, message_sim.http_url)
    p = write_config(tmp_path, plain_sim.http_url)
    s = write_config(tmp_path, server_error_sim.http_url)
    runs = run_cli_many([
        (m, ("locate", "request", "AAPL", "10", "--destination", "LOCZ")),
        (m, ("locate", "accept", "L1")),
        (m, ("locate", "decline", "L1")),
        (p, ("locate", "request", "AAPL", "10")),
        (p, ("locate", "accept", "L1")),
        (p, ("locate", "decline", "L1")),
        (s, ("locate", "request", "AAPL", "10")),
    ])
    for run in runs:
        assert run.returncode == 1, run.stderr
        assert run.stdout == ""
    issue_msg, accept_msg, decline_drop, issue_err, accept_plain, decline_failed, issue_503 = runs

    m_issue = f"{message_sim.http_url}/api/shortlocate/issue?accountId=ACC1&symbol=AAPL&quantity=10"
    assert cli_lines(issue_msg)[-1] == "Request failed: HTTP error: REJECTED: No shares available"
    body = '{"message": "No shares available", "error": "E1"}'
    assert sls_lines(issue_msg)[2:] == [
        f"[sls] HTTP 400 response body: {body}",
        f"[sls] issue FAILED: {m_issue}: status code 400 body={body}",
    ]
    assert cli_lines(accept_msg)[-1] == "Failed to accept locate L1: HTTP error: REJECTED: Quote expired"
    decline_lines = sls_lines(decline_drop)
    assert decline_lines[2].startswith("[sls] Non-HTTP error (connection/timeout): ")
    assert decline_lines[3].startswith("[sls] decline FAILED: ") and decline_lines[3].endswith(" body=")
    assert cli_lines(decline_drop)[-1].startswith("Failed to decline locate L1: HTTP error: Short locate decline failed: ")

    # Every Set-Cookie value counts, also one the jar skips.
    assert sls_lines(issue_err)[2:] == ["[sls] issue Set-Cookie received: 2 cookies updated",
                                        '[sls] issue response (200): {"status": "ERROR"}',
                                        "[sls] issue REJECTED by server: unknown error"]
    assert cli_lines(issue_err)[-1] == "Request failed: HTTP error: Short locate issue rejected: unknown error"
    p_accept = f"{plain_sim.http_url}/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=L1"
    assert cli_lines(accept_plain)[-1] == \
        f"Failed to accept locate L1: HTTP error: Short locate accept failed: {p_accept}: status code 400"
    assert cli_lines(decline_failed)[-1] == "Failed to decline locate L1: HTTP error: Short locate decline rejected: Too late"
    # Only the issue logs the server's rejection on its own line.
    assert not any("REJECTED by server" in line for line in sls_lines(decline_failed))
    s_issue = f"{server_error_sim.http_url}/api/shortlocate/issue?accountId=ACC1&symbol=AAPL&quantity=10"
    assert cli_lines(issue_503)[-1] == f"Request failed: HTTP error: Short locate issue failed: {s_issue}: status code 503"


def test_wait_ends_on_pending_update_and_on_disconnect(simulator, tmp_path):
    pending = simulator({"locate_quote": {"mode": "pending", "delay_ms": 200}})
    closing = simulator({"locate_quote": {"mode": "close", "delay_ms": 200}})
    first, second = run_cli_many([
        (write_config(tmp_path, pending.http_url), ("locate", "request", "gme", "5")),
        (write_config(tmp_path, closing.http_url), ("locate", "request", "gme", "5")),
    ])
    assert first.returncode == 0, first.stderr
    # A first matching update without a quote ends the wait with the first five lines.
    assert first.out_lines == ["=== Short Locate Result ===", "ID:          73000000000001",
                               "Symbol:      GME", "Requested:   5 shares", "Status:      Pending"]
    assert second.returncode == 0, second.stderr
    assert second.stdout == ""
    assert cli_lines(second)[-1] == "WS disconnected."


def test_platform_that_never_quotes_times_out_after_thirty_seconds(simulator, tmp_path):
    """Slow (about 35 s): the one case that waits the whole 30 seconds. An update for another
    symbol arrives 25 s after the request; it is ignored and does not restart the wait, which
    would then end 55 s after the request."""
    sim = simulator({"locate_quote": {"mode": "silent", "noise_symbol": "MSFT", "noise_delay_ms": 25000}})
    run = run_cli(write_config(tmp_path, sim.http_url), "locate", "request", "AAPL", "10")
    ended = time.time()

    assert run.returncode == 0, run.stderr
    assert run.stdout == ""
    assert cli_lines(run)[-2:] == ["Waiting for quote (up to 30s)...", "Timed out waiting for locate quote."]
    # Timed from the request's arrival, so a slow connect takes none of the margin.
    issue, = sim.records("http", "/api/shortlocate/issue")
    assert 30 <= ended - issue["at"] < 50, ended - issue["at"]
