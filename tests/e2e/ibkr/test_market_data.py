"""`quote` and `watch` on the ibkr back end against the fake TWS gateway: the requests on the
wire, the lines for found, unknown, silent, delayed and refused symbols, the book kept from
row operations, prints, the NDJSON form, and every way a watch ends."""

import json
import signal
import subprocess
import time

from conftest import CLI, write_config
from line_reader import LineReader

AAPL = ("AAPL bid 187.49 x 300 ask 187.51 x 200 last 187.5 x 100 volume 1234567 "
        "time 2025-04-15T19:38:31.000Z")
MSFT = ("MSFT bid 402.1 x 100 ask 402.2 x 400 last 402.15 x 50 volume 7654321 "
        "time 2025-04-15T19:38:32.000Z")
DLYD = ("DLYD bid 10.5 x 10 ask 10.6 x 20 last 10.55 x 5 volume 1000 "
        "time 2025-04-15T19:38:33.000Z (delayed)")


def empty(symbol):
    return f"{symbol} bid -- ask -- last -- volume -- time --"


def cli(config, *args, timeout=60):
    return subprocess.run([CLI, "-c", config, *args], capture_output=True, text=True, timeout=timeout)


def settled(read, done, timeout=5):
    """read() once done(value) holds, polling: the gateway reads a leaving client's last bytes on its own time."""
    deadline = time.monotonic() + timeout
    value = read()
    while not done(value) and time.monotonic() < deadline:
        time.sleep(0.05)
        value = read()
    return value


def mkt_data_requests(gw):
    """symbol -> reqId of every reqMktData, in order."""
    return [(f[4], f[2]) for f in gw.recorded("1")]


def test_quote_lines_in_the_order_given_for_found_unknown_and_silent_symbols(gateway, workdir):
    gw = gateway()
    config = write_config(workdir, gw.address)
    started = time.monotonic()
    run = cli(config, "quote", "msft", "ZZZZ", "QUIET", "AAPL")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [MSFT, empty("ZZZZ"), empty("QUIET"), AAPL]
    err = run.stderr.splitlines()
    assert "ZZZZ: no such contract (TWS error 200)" in err
    assert "No quote for QUIET within 5 s" in err
    assert 5 <= time.monotonic() - started < 15
    requests = gw.recorded("1")
    assert requests[0] == ["1", "11", requests[0][2], "0", "MSFT", "STK", "", "0", "", "", "SMART", "", "USD",
                           "", "", "0", "", "0", "0", ""]
    assert [f[4] for f in requests] == ["MSFT", "ZZZZ", "QUIET", "AAPL"]
    # Every request still open is cancelled before the client goes.
    open_ids = {req for sym, req in mkt_data_requests(gw) if sym != "ZZZZ"}
    cancelled = settled(lambda: {f[2] for f in gw.recorded("2")}, lambda ids: open_ids <= ids)
    assert open_ids <= cancelled
    assert all(f[1] == "2" for f in gw.recorded("2"))


def test_quote_json_document_and_exit_1_when_no_symbol_had_data(gateway, workdir):
    gw = gateway()
    config = write_config(workdir, gw.address)
    run = cli(config, "--json", "quote", "AAPL", "ZZZZ")
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == {"quotes": [
        {"symbol": "AAPL", "bid": 187.49, "bidSize": 300.0, "ask": 187.51, "askSize": 200.0, "last": 187.5,
         "lastSize": 100.0, "volume": 1234567, "prevClose": 185.1, "time": "2025-04-15T19:38:31.000Z",
         "delayed": False},
        {"symbol": "ZZZZ", "bid": None, "bidSize": None, "ask": None, "askSize": None, "last": None,
         "lastSize": None, "volume": None, "prevClose": None, "time": None, "delayed": False}]}

    none = cli(config, "quote", "ZZZZ", "NOPERM")
    assert none.returncode == 1
    assert none.stdout.splitlines() == [empty("ZZZZ"), empty("NOPERM")]
    err = none.stderr.splitlines()
    assert "ZZZZ: no such contract (TWS error 200)" in err
    assert "NOPERM: no market data permission (TWS error 10089)" in err


def test_refused_live_data_falls_back_to_delayed_and_is_marked(gateway, workdir):
    gw = gateway()
    run = cli(write_config(workdir, gw.address), "quote", "DLYD", "AAPL")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [DLYD, AAPL]
    assert "DLYD: no live market data subscription, showing delayed data (TWS error 10167)" in run.stderr
    # Live first; after 354 the data type goes to delayed once and DLYD is asked for again.
    ids = [f[0] for f in gw.recorded() if f[0] in ("1", "59")]
    assert ids == ["1", "1", "59", "1"]
    assert gw.recorded("59") == [["59", "1", "3"]]
    assert [f[4] for f in gw.recorded("1")] == ["DLYD", "AAPL", "DLYD"]


class Watch:
    """A running `corvax-cli watch` with its output read line by line."""

    def __init__(self, config, *args):
        self.proc = subprocess.Popen([CLI, "-c", config, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = LineReader(self.proc.stdout)

    def finish(self, timeout=10):
        self.proc.wait(timeout=timeout)
        rest = self.proc.stdout.read().decode()
        return self.proc.returncode, rest, self.proc.stderr.read().decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def test_watch_with_count_prints_that_many_quote_lines(gateway, workdir):
    gw = gateway()
    run = cli(write_config(workdir, gw.address), "watch", "AAPL", "--count", "3", timeout=30)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 3
    assert all(line.startswith("AAPL bid 187.49") for line in lines)
    assert settled(lambda: gw.recorded("2"), bool), "the quote request was not cancelled"


def test_watch_depth_applies_insert_update_and_delete_in_order_then_stops_on_sigint(gateway, workdir):
    gw = gateway()
    w = Watch(write_config(workdir, gw.address), "--json", "watch", "AAPL", "--depth")
    try:
        books = []
        while len(books) < 6:  # the six inserts of the initial book, one line each
            obj = json.loads(w.out.line())
            assert obj["symbol"] == "AAPL" and "time" in obj
            if obj["type"] == "depth":
                books.append((obj["bids"], obj["asks"]))
        assert books[-1] == ([{"price": 187.49, "size": 300}, {"price": 187.48, "size": 500},
                              {"price": 187.47, "size": 800}],
                             [{"price": 187.51, "size": 200}, {"price": 187.52, "size": 400},
                              {"price": 187.53, "size": 600}])
        steps = [({"op": 1, "side": 1, "position": 0, "price": 187.495, "size": 900},
                  [187.495, 187.48, 187.47], [187.51, 187.52, 187.53]),
                 ({"op": 2, "side": 0, "position": 0}, [187.495, 187.48, 187.47], [187.52, 187.53]),
                 ({"op": 0, "side": 0, "position": 0, "price": 187.505, "size": 10},
                  [187.495, 187.48, 187.47], [187.505, 187.52, 187.53]),
                 ({"op": 1, "side": 1, "position": 7, "price": 1, "size": 1}, None, None),  # missing row: ignored
                 ({"op": 2, "side": 1, "position": 2}, [187.495, 187.48], [187.505, 187.52, 187.53])]
        for change, bids, asks in steps:
            assert gw.control({"cmd": "depth", "symbol": "AAPL", **change})["ok"]
            if bids is None:
                continue
            obj = json.loads(w.out.line())
            while obj["type"] != "depth":
                obj = json.loads(w.out.line())
            assert ([b["price"] for b in obj["bids"]], [a["price"] for a in obj["asks"]]) == (bids, asks)
        w.proc.send_signal(signal.SIGINT)
        started = time.monotonic()
        status, rest, err = w.finish()
        assert status == 0, err
        assert time.monotonic() - started < 3
        for line in rest.splitlines():
            json.loads(line)
    finally:
        w.kill()
    depth = gw.recorded("10")[0]
    assert depth == ["10", "5", depth[2], "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "10",
                     "1", ""]
    assert settled(lambda: gw.recorded("11"), bool) == [["11", "1", depth[2], "1"]]
    assert settled(lambda: [f[2] for f in gw.recorded("2")], bool) == [f[2] for f in gw.recorded("1")]


def test_watch_trades_for_seconds_and_sigterm(gateway, workdir):
    gw = gateway()
    config = write_config(workdir, gw.address)
    run = cli(config, "watch", "AAPL", "--trades", "--for", "1.5", timeout=30)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "AAPL trade 187.5 x 100 NASDAQ 2025-04-15T19:38:31.000Z" in lines
    assert "AAPL trade 187.51 x 25 ARCA 2025-04-15T19:38:32.000Z" in lines
    tbt = gw.recorded("97")[0]
    assert tbt == ["97", tbt[1], "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "AllLast", "0", "0"]
    assert settled(lambda: gw.recorded("98"), bool) == [["98", tbt[1]]]

    w = Watch(config, "watch", "AAPL", "--trades")
    try:
        w.out.line()
        w.proc.send_signal(signal.SIGTERM)
        status, _, err = w.finish()
        assert status == 0, err
    finally:
        w.kill()


def test_watch_fails_when_the_gateway_ends_the_stream(gateway, workdir):
    gw = gateway()
    w = Watch(write_config(workdir, gw.address), "watch", "AAPL")
    try:
        assert w.out.line().startswith("AAPL bid 187.49")
        gw.control({"cmd": "close"})
        status, _, err = w.finish(timeout=15)
        assert status == 1
        assert err.splitlines()[-1] == "Market data stream ended."
    finally:
        w.kill()


def test_watch_keeps_up_with_a_burst_and_never_drops_trades_silently(gateway, workdir):
    gw = gateway()
    w = Watch(write_config(workdir, gw.address), "--json", "watch", "AAPL", "--trades")
    try:
        w.out.line()
        assert gw.control({"cmd": "burst", "symbol": "AAPL", "count": 20000})["ok"]
        trades = 0
        deadline = time.monotonic() + 60
        while trades < 20002 and time.monotonic() < deadline:
            obj = json.loads(w.out.line(timeout=30))
            trades += obj["type"] == "trade"
        assert trades == 20002  # the two canned prints and every print of the burst
        w.proc.send_signal(signal.SIGINT)
        status, _, err = w.finish()
        assert status == 0, err
        assert "Dropped" not in err
    finally:
        w.kill()
