"""Hostile peers against the real corvax-cli: a fake TWS gateway whose answers never end, flood,
drip, lie or close, a DXtrade platform whose messages carry "|" or span text messages, and a
server that closes at once. Each run ends with its status and one line, in bounded time and
memory (an address-space limit where memory is the point), and never by a signal."""

import concurrent.futures
import copy
import json
import os
import pathlib
import resource
import signal
import subprocess

import pytest

from conftest import CLI, PASSWORD, SOURCE_DIR, TIME_LIMIT_S, USERNAME, run_cli, write_config
from e2e_support import load_fixture_module

ibkr = load_fixture_module("ibkr_fixtures", SOURCE_DIR / "tests" / "e2e" / "ibkr" / "conftest.py")

# ASan reserves terabytes of address space up front: a sanitized build is held to a peak
# resident size instead of an address-space limit.
SANITIZED = b"libasan.so" in pathlib.Path(CLI).read_bytes() if CLI else False
MEMORY_MB = 250
# A run that waits on nothing ends within the suite's usual bound; one that waits out a 30 s
# deadline ends well before the 90 s at which the unbounded waits were still running.
QUICK = TIME_LIMIT_S
DEADLINE = 85
CLOSED = "TWS connection closed: failed to fill whole buffer (server closed the connection)"


def address_space(mb):
    def setup():
        resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
    return None if SANITIZED else setup


def one_line(run):
    text = run.stderr.decode("utf-8")
    assert text.endswith("\n"), text[-500:]
    return text.splitlines()[-1]


def position_line(quantity, avg_cost="1.5"):
    return ["61", "3", "DU1234567", "1", "X", "STK", "", "0", "", "", "N", "USD", "X", "X", quantity, avg_cost]


# id, scenario changes, command, status, last line of standard error, time bound (s), memory-bound case
IBKR_CASES = [
    ("positions-flood", {"hostile": {"61": {"do": "flood", "per_second": 10000}}}, ["positions"], 1,
     "Failed to load positions: the answer from TWS exceeded 10000 messages", QUICK, True),
    ("positions-drip", {"hostile": {"61": {"do": "drip", "every_s": 2}}}, ["positions"], 1,
     "Failed to load positions: no complete answer from TWS within 30000 ms", DEADLINE, False),
    ("open-orders-without-end", {"hostile": {"16": {"do": "no_end"}}}, ["orders"], 1,
     "Failed to load open orders: no complete answer from TWS within 30000 ms", DEADLINE, False),
    ("order-status-flood", {"hostile": {"16": {"do": "flood", "per_second": 10000}}}, ["--json", "orders"], 1,
     "Failed to load open orders: the answer from TWS exceeded 10000 messages", QUICK, True),
    ("summary-without-end", {"hostile": {"62": {"do": "no_end"}}}, ["status"], 1,
     "Failed to load account summary: no complete answer from TWS within 30000 ms", DEADLINE, False),
    ("summary-refused", {"fail_summary": True}, ["--json", "status"], 1,
     "Failed to load account summary: TWS error 321 (id 1000000000): Error validating request: "
     "account summary refused", QUICK, False),
    ("summary-refused-accounts-still-work", {"fail_summary": True}, ["accounts"], 0,
     "[ibkr] failed to fetch the account summary: TWS error 321 (id 1000000000): Error validating request: "
     "account summary refused", QUICK, False),
    ("position-quantity-1,000", {"hostile": {"61": {"do": "fields", "messages": [position_line("1,000")],
                                                    "end": True}}}, ["positions"], 1,
     "Failed to load positions: 1 message from TWS could not be read", QUICK, False),
    ("position-quantity-hex", {"hostile": {"61": {"do": "fields", "messages": [position_line("0x10")],
                                                  "end": True}}}, ["--json", "positions"], 1,
     "Failed to load positions: 1 message from TWS could not be read", QUICK, False),
    ("frame-of-nul-bytes", {"hostile": {"61": {"do": "nul_frame", "size": (16 << 20) - 1}}}, ["positions"], 1,
     "Failed to load positions: 1 message from TWS could not be read", QUICK, True),
    ("close-during-positions", {"hostile": {"61": {"do": "close"}}}, ["status"], 1,
     f"Connection failed: config error: Failed to fetch positions: {CLOSED}", QUICK, False),
    ("close-during-lookup", {"hostile": {"81": {"do": "close"}}}, ["lookup", "aapl"], 1,
     f"Symbol search failed for 'AAPL': config error: Symbol search failed: {CLOSED}", QUICK, False),
    ("live-account-code-with-controls", {"accounts": ["U1\x1b]0;pwned\x07"]}, ["status"], 1,
     r"Connection failed: live account guard: account U1\x1b]0;pwned\x07 is not a paper account "
     "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.", QUICK, False),
    ("error-326-with-controls", {"mode": "reject_client_id", "reject_message": "in use\x1b[2J\r\nforged"},
     ["status"], 1, r"TWS rejected the connection (client id 2001): error 326: in use\x1b[2J\x0d\x0aforged",
     QUICK, False),
]


def run_ibkr_case(directory, changes, args, memory_point):
    scenario = copy.deepcopy(ibkr.demo_scenario())
    scenario.update(changes)
    gateway = ibkr.Gateway(directory, scenario)
    try:
        config = ibkr.write_config(directory, gateway.address)
        return run_cli("-c", config, *args, time_limit=120,
                       preexec=address_space(MEMORY_MB) if memory_point else None)
    finally:
        gateway.stop()


def test_hostile_gateway_answers_end_each_run_with_its_line(tmp_path):
    # The cases wait on deadlines, not on the processor: they run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(IBKR_CASES)) as pool:
        futures = {}
        for name, changes, args, *_ in IBKR_CASES:
            directory = tmp_path / name
            directory.mkdir()
            futures[name] = pool.submit(run_ibkr_case, directory, changes, args, _[-1])
        runs = {name: future.result() for name, future in futures.items()}
    failures = []
    for name, _, args, status, line, seconds, memory_point in IBKR_CASES:
        run = runs[name]
        try:
            run.assert_sound(status=status, time_limit=seconds)
            if memory_point:
                assert run.peak_mb < MEMORY_MB, f"peak {run.peak_mb:.0f} MB"
            last = one_line(run)
            assert last == line or (name.startswith("error-326") and last.endswith(line)), last
            for raw in (b"\x1b", b"\x07", b"\r"):
                assert raw not in run.stdout + run.stderr
            if status == 1:
                assert run.stdout == b""
            else:
                assert "DU1234567" in run.stdout.decode()
        except AssertionError as e:
            failures.append(f"{name}: {e}")
    assert not failures, "\n".join(failures)


def test_unset_numbers_are_null_never_huge_or_infinite(tmp_path):
    scenario = copy.deepcopy(ibkr.demo_scenario())
    scenario["summary"] = [
        ["DU1234567", "NetLiquidation", "1.7976931348623157E308", "USD"],
        ["DU1234567", "TotalCashValue", "9223372036854775807", "USD"],
        ["DU1234567", "BuyingPower", "0x10", "USD"],
        ["DU1234567", "AvailableFunds", "-Infinity", "USD"],
        ["DU1234567", "EquityWithLoanValue", "99500.75", "USD"],
    ]
    scenario["positions"] = [{"account": "DU1234567", "con_id": 1, "symbol": "AAPL", "position": 5,
                              "avg_cost": None}]
    gateway = ibkr.Gateway(tmp_path, scenario)
    try:
        config = ibkr.write_config(tmp_path, gateway.address)
        status = run_cli("-c", config, "--json", "status")
        positions = run_cli("-c", config, "--json", "positions")
        table = run_cli("-c", config, "positions")
    finally:
        gateway.stop()
    for run in (status, positions, table):
        run.assert_sound(status=0)
    metrics = json.loads(status.stdout)["metrics"]
    assert (metrics["netLiquidation"], metrics["cashWithoutLoan"], metrics["stockBuyingPower"],
            metrics["availableFunds"], metrics["equity"]) == (None, None, None, None, 99500.75)
    position = json.loads(positions.stdout)["positions"][0]
    assert (position["quantity"], position["cost"], position["costBasis"]) == (5, None, None)
    assert b"inf" not in table.stdout and b"e+308" not in table.stdout


# ---- DXtrade: messages framed by their announced length ------------------------------------

def dx_run(peers, directory, args, data=None, faults=None, preexec=None):
    """One run against the simulator on the demo scenario, `data` and `faults` merged in."""
    directory.mkdir(exist_ok=True)
    scenario = json.loads((SOURCE_DIR / "tests/peers/dxtrade/scenarios/demo.json").read_text())
    scenario["credentials"] = {"username": USERNAME, "password": PASSWORD}
    scenario["data"].update(data or {})
    scenario.setdefault("faults", {}).update(faults or {})
    path = directory / "scenario.json"
    path.write_text(json.dumps(scenario))
    sim = peers.simulator(path, directory / "record.jsonl")
    return run_cli("-c", write_config(directory, sim.http_url), *args, preexec=preexec)


def test_bar_inside_a_message_and_a_message_across_text_messages_lose_nothing(peers, tmp_path):
    plain = dx_run(peers, tmp_path / "plain", ["orders"])
    plain.assert_sound(status=0)
    assert b"MSFT" in plain.stdout and b"TSLA" in plain.stdout

    demo = json.loads((SOURCE_DIR / "tests/peers/dxtrade/scenarios/demo.json").read_text())
    account = demo["data"]["ACC1"]
    account["orders"][1]["rejectReason"] = "price | out of band"
    bar = dx_run(peers, tmp_path / "bar", ["orders"], data={"ACC1": account})
    bar.assert_sound(status=0)
    assert bar.stdout == plain.stdout

    split = dx_run(peers, tmp_path / "split", ["orders"], faults={"ws_split_messages": True})
    split.assert_sound(status=0)
    assert split.stdout == plain.stdout


@pytest.mark.parametrize("args,part", [(["orders"], "open orders"), (["--json", "positions"], "positions"),
                                       (["status"], "account summary")])
def test_oversized_message_at_connect_fails_the_views(peers, tmp_path, args, part):
    run = dx_run(peers, tmp_path / "big", args, faults={"ws_oversized_orders": 20_000_000},
                 preexec=address_space(MEMORY_MB))
    run.assert_sound(status=1)
    assert run.peak_mb < MEMORY_MB, f"peak {run.peak_mb:.0f} MB"
    assert one_line(run) == (f"Failed to load {part}: the stream failed during connect: "
                             "The WebSocket message exceeded the locally configured limit")
    assert run.stdout == b""


def test_history_on_a_closed_stream_fails(peers, tmp_path):
    run = dx_run(peers, tmp_path / "history", ["order-history"], faults={"history_close": True})
    run.assert_sound(status=1)
    assert one_line(run) == "No orders found for the specified date range."


# ---- No run ends by SIGPIPE ---------------------------------------------------------------

def test_no_run_ends_by_sigpipe(peers, tmp_path):
    peer = peers.hostile("accept-close")
    config = write_config(tmp_path, peer.http_url.replace("http://", "https://"))
    for args in (["doctor"], ["--json", "doctor"]):
        run = run_cli("-c", config, *args)
        assert run.returncode != -signal.SIGPIPE and run.returncode == 1, run.returncode
        text = (run.stdout + run.stderr).decode()
        assert "the server closed the connection" in text, text

    # Standard output a pipe nobody reads any more: the write fails, and says so.
    read_end, write_end = os.pipe()
    os.close(read_end)
    proc = subprocess.run([CLI, "--help"], stdout=write_end, stderr=subprocess.PIPE, timeout=60)
    os.close(write_end)
    assert proc.returncode == 1, proc.returncode
    assert proc.stderr.decode() == "write error: Broken pipe\n"

