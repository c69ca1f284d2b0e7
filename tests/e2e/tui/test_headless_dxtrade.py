"""corvax-tui headless against the DXtrade simulator: the watchlist follows the quotes,
the ladder applies book changes, time and sales lists the newest print first, open P&L
follows the quotes, resize and quit; failures end with their message and status."""

import json

from conftest import rows, run_headless, dxtrade

BASE = dxtrade.base_scenario


def quote(symbol, bid, ask, mark):
    return {"type": "QUOTE", "body": [{"symbol": symbol, "bid": bid, "ask": ask, "markPrice": mark}]}


def trade(symbol, last, volume):
    return {"type": "TRADE", "body": [{"symbol": symbol, "last": last, "volume": volume}]}


def ladder(symbol, bids, asks):
    level = lambda price, size: {"price": price, "size": size, "marketMakerTOs": [{"exchangeCode": "NSDQ", "size": size}]}
    return {"type": "LADDER", "body": [{"orderBookSymbol": {"symbol": symbol, "modelFilter": "ORDER"},
                                        "bids": [level(*b) for b in bids], "asks": [level(*a) for a in asks]}]}


def prints(symbol, entries):
    return {"type": "TIME_AND_SALE",
            "body": [{"symbol": symbol, "list": [{"time": t, "price": p, "size": s, "exchangeCode": "ARCA"}
                                                for t, p, s in entries]}]}


# After the client subscribes: a first picture at once, a second one four seconds later.
PUSHES = {
    "/api/marketdata": [
        {"delay_ms": 0, "message": quote("AAPL", 190.10, 190.12, 190.11)},
        {"delay_ms": 0, "message": trade("AAPL", 190.11, 1200000)},
        {"delay_ms": 0, "message": quote("MSFT", 410.00, 410.50, 410.25)},
        {"delay_ms": 4000, "message": quote("AAPL", 195.00, 195.02, 195.01)},
        {"delay_ms": 4000, "message": trade("AAPL", 195.01, 1300000)},
    ],
    "/api/marketdepth": [
        {"delay_ms": 0, "message": ladder("AAPL", [(190.10, 300), (190.09, 500)], [(190.12, 200), (190.13, 400)])},
        {"delay_ms": 4000, "message": ladder("AAPL", [(195.00, 700)], [(195.02, 100)])},
    ],
    "/api/timeandsale": [
        {"delay_ms": 0, "message": prints("AAPL", [(1709650797000, 190.10, 100), (1709650798000, 190.12, 50)])},
    ],
}

SESSION = """
size 80 24
wait_for 190.13
wait_for ARCA
dump first
wait_for 1.30M
wait_for 700     195.00
dump second
resize 60 16
dump small
resize 40 10
dump tiny
key q
"""


def test_a_session_follows_quotes_book_and_prints_then_quits(simulator, tmp_path):
    sim = simulator({"market_pushes": PUSHES})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    run = run_headless(tmp_path, config, SESSION, "AAPL", "MSFT", "SPY")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""

    first = run.screen("first")
    status = first.splitlines()[0]
    assert status.startswith(" corvax  DEMO1  PAPER   dxtrade  Connected  updated "), status
    assert rows(first, "AAPL")[0].startswith("> AAPL        190.10    190.12    190.11"), first
    assert rows(first, "MSFT")[0].startswith("  MSFT        410.00    410.50    410.25 "), first
    assert rows(first, "SPY")[0].startswith("  SPY         512.10    512.12    512.11"), first
    assert rows(first, "AAPL")[0].endswith("1.20M"), first
    # The ladder: asks above the inside market, bids below, the inside marked.
    ladder = [line[:31].rstrip() for line in first.splitlines()[7:11]]
    assert ladder == ["                190.13      400",
                      ">               190.12      200",
                      ">       300     190.10",
                      "        500     190.09"], first
    # Time and sales: newest first.
    assert first.index("190.12       50 ARCA") < first.index("190.10      100 ARCA"), first
    # The position in AAPL (100 at 189.505) is valued at the last price.
    assert rows(first, "AAPL")[1].split()[-1] == "+60.50", first

    second = run.screen("second")
    assert rows(second, "AAPL")[0].startswith("> AAPL        195.00    195.02    195.01+"), second
    assert rows(second, "AAPL")[0].endswith("1.30M"), second
    # The new book replaced the old one: the levels that went away are gone.
    ladder = [line[:31].rstrip() for line in second.splitlines()[7:10]]
    assert ladder == [">               195.02      100", ">       700     195.00", ""], second
    assert rows(second, "AAPL")[1].split()[-1] == "+550.50", second

    small = run.screen("small").splitlines()
    assert len(small) == 16 and max(len(line) for line in small) <= 60
    tiny = run.screen("tiny").splitlines()
    assert len(tiny) == 10 and max(len(line) for line in tiny) <= 40
    assert tiny[-1] == "Terminal 40x10 is smaller than 60x16: sh"

    subscribed = {(e["path"], e.get("body")) for e in sim.records("http") if e["path"] in PUSHES}
    paths = {path for path, _ in subscribed}
    assert paths == set(PUSHES), subscribed


def test_keys_add_and_remove_symbols_and_the_config_watchlist_is_used(simulator, tmp_path):
    sim = simulator({"market_pushes": PUSHES})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    with open(config, "a") as f:
        f.write('\n[tui]\nwatchlist = ["MSFT", "AAPL"]\n')
    script = """
wait_for 410.50
key a
type tsla
key Enter
key Up
key Up
key d
key Tab
dump edited
"""
    run = run_headless(tmp_path, config, script)
    assert run.returncode == 0, run.stderr
    screen = run.screen("edited")
    assert rows(screen, "MSFT") == [], screen
    listed = [line[2:].split()[0] for line in screen.splitlines()[2:4]]
    assert listed == ["AAPL", "TSLA"], screen
    assert screen.splitlines()[-1] == "Removed MSFT", screen
    # The cursor went to the positions pane: its first row is marked (the ladder above marks
    # its inside market with '>' too, so only the positions pane is read).
    positions = screen[screen.index("  POSITION"):]
    assert [line for line in positions.splitlines() if line.startswith("> ")][0].split()[1] == "AAPL", screen


def test_a_failed_login_restores_and_reports(simulator, tmp_path):
    sim = simulator({"credentials": {"username": "someone", "password": "else"}})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    run = run_headless(tmp_path, config, "wait_for never shown\n")
    assert run.returncode == 1
    assert run.stderr.startswith("Connection failed: login failed: "), run.stderr
    assert run.stdout == ""


def test_scripts_and_arguments_that_do_not_read_are_usage_errors(tmp_path):
    config = dxtrade.write_config(tmp_path, "http://127.0.0.1:9")
    run = run_headless(tmp_path, config, "size 80\n")
    assert (run.returncode, run.stderr) == (2, "script line 1: size needs a width and a height from 1 to 1000\n")
    run = run_headless(tmp_path, config, "quit\n", "AA;PL")
    assert run.returncode == 2
    assert run.stderr == "Not a symbol: 'AA;PL' (1 to 20 of A-Z, a-z, 0-9, '.', ':', '/', '_', '-')\n"
