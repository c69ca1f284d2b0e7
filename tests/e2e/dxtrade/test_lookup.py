"""Symbol lookup through the handle's search and instrument requests."""

from conftest import run_cli, write_config


def test_lookup_prints_instrument_details_and_encodes_query_values(simulator, tmp_path):
    sim = simulator()
    run = run_cli(write_config(tmp_path, sim.http_url), "lookup", "aapl", "S&P#1", "spy")

    assert run.returncode == 0, run.stderr
    assert run.out_lines == [
        "=== AAPL ===",
        "Description: Apple Inc.",
        "Type:        STOCK",
        "Exchange:    NASDAQ",
        "Borrow:      ETB (Easy to Borrow)",
        "Qty Incr:    1",
        "Price Incr:  0.01",
        "Multiplier:  1",
        "Market Open: Yes",
        "",
        "",
        "=== SPY ===",
        "Description: SPDR S&P 500 ETF",
        "Type:        ETF",
        "Exchange:    ARCA",
        "Borrow:      HTB (Hard to Borrow)",
        "Qty Incr:    1",
        "Price Incr:  0.01",
    ]
    assert "No results for 'S&P#1'" in run.err_lines

    searches = sim.records("http", "/api/suggest/multiasset")
    # The "&" and "#" of the query stay inside the text value: no extra parameter, no fragment.
    assert [s["query"] for s in searches] == [
        [["text", text], ["instrumentTypes", "STOCK"], ["instrumentTypes", "ETF"], ["groupBy", "NONE"]]
        for text in ("AAPL", "S&P#1", "SPY")]
    assert searches[1]["raw_path"] == "/api/suggest/multiasset?text=S%26P%231&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE"
    infos = sim.records("http", "/api/instruments/info")
    assert [i["query"] for i in infos] == [
        [["symbol", s], ["timezoneOffset", "-300"], ["withExDividends", "true"]] for s in ("AAPL", "SPY")]
    assert [n for n, _ in infos[0]["headers"]][2:] == [
        "Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With", "X-CSRF-Token",
        "X-Atmosphere-tracking-id", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
        "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"]
    # The tracking id the WebSocket handed out is sent with every request.
    tracking = [v for n, v in infos[0]["headers"] if n == "X-Atmosphere-tracking-id"][0]
    assert len(tracking) == 36
