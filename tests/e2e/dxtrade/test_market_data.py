"""`quote` and `watch` on the DXtrade back end against the simulator: the subscription
bodies, the lines for found and silent symbols, the JSON forms, and every way a watch ends."""

import json
import signal
import subprocess
import time

from conftest import CLI, run_cli, write_config
from line_reader import LineReader

AAPL = "AAPL bid 187.49 ask 187.51 last 187.5 volume -- time 2025-04-15T19:38:31.000Z"
SPY = "SPY bid 512.1 ask 512.12 last 512.11 volume -- time 2025-04-15T19:38:32.000Z"


def bodies(sim, path):
    return [json.loads(e["body"]) for e in sim.records("http", path)]


def test_quote_found_and_silent_symbols_with_exit_statuses(simulator, tmp_path):
    sim = simulator()
    config = write_config(tmp_path, sim.http_url)
    run = run_cli(config, "quote", "spy", "NODATA", "AAPL")
    assert run.returncode == 0, run.stderr
    assert run.out_lines == [SPY, "NODATA bid -- ask -- last -- volume -- time --", AAPL]
    assert "No quote for NODATA within 5 s" in run.err_lines
    assert bodies(sim, "/api/marketdata") == [{"symbolsToAdd": ["SPY", "NODATA", "AAPL"], "symbolsToRemove": []}]

    none = run_cli(config, "quote", "NODATA")
    assert none.returncode == 1
    assert none.out_lines == ["NODATA bid -- ask -- last -- volume -- time --"]


def test_quote_json_carries_the_previous_close(simulator, tmp_path):
    sim = simulator()
    run = run_cli(write_config(tmp_path, sim.http_url), "--json", "quote", "AAPL")
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == {"quotes": [
        {"symbol": "AAPL", "bid": 187.49, "bidSize": None, "ask": 187.51, "askSize": None, "last": 187.5,
         "lastSize": None, "volume": None, "prevClose": 185.1, "time": "2025-04-15T19:38:31.000Z",
         "delayed": False}]}


def test_watch_depth_and_trades_as_ndjson_with_count_then_unsubscribes(simulator, tmp_path):
    sim = simulator()
    run = run_cli(write_config(tmp_path, sim.http_url), "--json", "watch", "AAPL", "--depth", "--trades",
                  "--count", "8")
    assert run.returncode == 0, run.stderr
    objects = [json.loads(line) for line in run.out_lines]
    assert len(objects) == 8
    assert all(o["symbol"] == "AAPL" and o["time"] for o in objects)
    kinds = {o["type"] for o in objects}
    assert kinds == {"quote", "depth", "trade"}
    depth = next(o for o in objects if o["type"] == "depth")
    assert depth["bids"] == [{"price": 187.49, "size": 300}, {"price": 187.48, "size": 500}]
    assert depth["asks"] == [{"price": 187.51, "size": 200}, {"price": 187.52, "size": 400}]
    trade = next(o for o in objects if o["type"] == "trade")
    assert trade == {"type": "trade", "symbol": "AAPL", "time": "2025-04-15T19:38:31.000Z", "price": 187.5,
                     "size": 100, "exchange": "Q"}
    ladder = [{"modelFilter": "ORDER", "symbol": "AAPL"}, {"modelFilter": "COMPOSITE_REGIONAL", "symbol": "AAPL"}]
    assert bodies(sim, "/api/marketdepth") == [{"symbolsToAdd": ladder, "symbolsToRemove": []},
                                               {"symbolsToAdd": [], "symbolsToRemove": ladder}]
    assert bodies(sim, "/api/timeandsale") == [{"symbolsToAdd": ["AAPL"], "symbolsToRemove": []},
                                               {"symbolsToAdd": [], "symbolsToRemove": ["AAPL"]}]


def test_watch_for_seconds_prints_quote_lines(simulator, tmp_path):
    sim = simulator()
    started = time.monotonic()
    run = run_cli(write_config(tmp_path, sim.http_url), "watch", "AAPL", "--for", "1")
    assert run.returncode == 0, run.stderr
    assert time.monotonic() - started < 10
    assert run.out_lines and all(line == AAPL for line in run.out_lines)


def test_watch_stops_on_sigint_after_unsubscribing(simulator, tmp_path):
    sim = simulator()
    proc = subprocess.Popen([CLI, "-c", write_config(tmp_path, sim.http_url), "watch", "AAPL", "--trades"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out = LineReader(proc.stdout)
        assert out.line(timeout=20).startswith("AAPL ")
        proc.send_signal(signal.SIGINT)
        started = time.monotonic()
        assert proc.wait(timeout=10) == 0, proc.stderr.read()
        assert time.monotonic() - started < 3
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # The removal is sent (and answered) before the process exits.
    assert bodies(sim, "/api/timeandsale")[-1] == {"symbolsToAdd": [], "symbolsToRemove": ["AAPL"]}


def test_watch_fails_when_the_platform_ends_the_stream(simulator, tmp_path):
    sim = simulator({"faults": {"ws_close_after_burst": True}})
    run = run_cli(write_config(tmp_path, sim.http_url), "watch", "AAPL")
    assert run.returncode == 1
    assert run.err_lines[-1] == "Market data stream ended."
