"""corvax-tui headless on the ibkr back end against the fake TWS gateway: the account,
its positions and working orders show, and an order the gateway pushes later appears
in the orders pane without moving the rows already there."""

import threading
import time

from conftest import ibkr, rows, run_headless

SESSION = """
size 100 30
wait_for DU1234567
dump connected
wait_for 7001
dump pushed
key q
"""


def test_positions_and_orders_then_a_pushed_order(gateway, workdir):
    gw = gateway()
    config = ibkr.write_config(workdir, gw.address)
    # The order arrives once the screen is up: the script waits for the account first.
    def push_when_connected():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (workdir / "dumps" / "connected.txt").exists():
            time.sleep(0.05)
        gw.control({"cmd": "open_order", "order": {
            "order_id": 7001, "con_id": 272093, "symbol": "MSFT", "action": "SELL", "quantity": 3,
            "order_type": "LMT", "limit_price": 420.5, "tif": "DAY", "account": "DU1234567",
            "status": "Submitted", "filled": 0, "remaining": 3, "perm_id": 79, "client_id": 3}})

    pusher = threading.Thread(target=push_when_connected)
    pusher.start()
    run = run_headless(workdir, config, SESSION, "AAPL", broker="ibkr")
    pusher.join()
    assert run.returncode == 0, run.stderr
    connected = run.screen("connected")
    assert " PAPER " in connected.splitlines()[0] and "ibkr  Connected" in connected.splitlines()[0], connected
    assert rows(connected, "AAPL")[1].split()[:3] == ["AAPL", "100", "150.25"], connected
    assert rows(connected, "XYZ")[0].split()[:3] == ["XYZ", "-100", "12.50"], connected
    pushed = run.screen("pushed")
    orders = [line.split()[0] for line in pushed.splitlines() if line[2:].split()[:1] in (["5"], ["6"], ["7001"])]
    assert orders == ["5", "6", "7001"], pushed
