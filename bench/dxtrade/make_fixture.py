#!/usr/bin/env python3
"""Writes fixtures/stream.txt: a realistic DXtrade WebSocket stream, one text
message per line (compact JSON never holds a raw newline).

Mix: a handshake frame with the tracking id, heartbeat padding frames, mostly
QUOTE messages of 200-300 bytes, some TRADE and ACCOUNT_METRICS messages, ORDERS
and POSITIONS lists of 1-6 KB and one INSTRUMENTS list of about 50 KB. Every
JSON message is sent as its length, "|", the message and "|", as the platform
does with message-size tracking on. Deterministic (fixed seed): run it again
only to change the mix.
"""
import json
import os
import random

rng = random.Random(20240611)
SYMBOLS = ["AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "AMD", "NFLX", "INTC", "SPY", "QQQ",
           "IWM", "GME", "AMC", "PLTR", "SOFI", "F", "BAC", "JPM", "XOM", "CVX", "KO", "PEP"]
ACCOUNT = "1042871"
TIME0 = 1718120000000


def frame(message):
    text = json.dumps(message, separators=(",", ":"))
    return f"{len(text)}|{text}|"


def price(base):
    return round(base * (1 + rng.uniform(-0.01, 0.01)), 2)


def quote(t):
    sym = rng.choice(SYMBOLS)
    base = 20 + sum(map(ord, sym)) % 400
    bid = price(base)
    return {"type": "QUOTE", "accountId": None, "body": [{
        "symbol": sym, "bid": bid, "ask": round(bid + 0.01 * rng.randint(1, 5), 2),
        "markPrice": round(bid + 0.005, 3), "date": t, "bidSize": rng.randint(1, 50) * 100,
        "askSize": rng.randint(1, 50) * 100, "bidExchange": rng.choice(["NSDQ", "ARCA", "BATS", "EDGX"]),
        "askExchange": rng.choice(["NSDQ", "ARCA", "BATS", "EDGX"]), "currency": "USD",
        "change": round(rng.uniform(-3, 3), 2), "changePercent": round(rng.uniform(-2, 2), 4)}]}


def trade(t):
    sym = rng.choice(SYMBOLS)
    return {"type": "TRADE", "accountId": None, "body": [{
        "symbol": sym, "last": price(100), "volume": rng.randint(10000, 9000000), "quantity": rng.randint(1, 20) * 100,
        "time": t, "lastDirection": rng.choice([-1, 0, 1])}]}


def metrics(t):
    return {"type": "ACCOUNT_METRICS", "accountId": ACCOUNT, "body": {"allMetrics": {
        "availableFunds": round(rng.uniform(10000, 50000), 2), "openPl": round(rng.uniform(-500, 500), 2),
        "equity": round(rng.uniform(25000, 30000), 2), "initialMargin": 1200.5, "maintenanceMargin": 900.25,
        "netLiquidation": 27000.0, "cashWithoutLoan": 25000.0, "stockBuyingPower": 100000.0,
        "settledFunds": 24000.0, "dayClosedPl": 12.5, "dayNetPl": -3.25, "dayOpenPl": -15.75}}}


def order(i, t):
    sym = rng.choice(SYMBOLS)
    qty = rng.randint(1, 10) * 100
    return {"account": ACCOUNT, "orderId": 880000 + i, "orderCode": f"OC{880000 + i}", "version": rng.randint(1, 5),
            "clientOrderId": f"web-{rng.getrandbits(64):016x}", "actionCode": "NEW", "legCount": 1,
            "type": rng.choice(["LIMIT", "MARKET", "STOP"]), "instrument": sym,
            "status": rng.choice(["WORKING", "COMPLETED", "CANCELED", "REJECTED"]), "finalStatus": False,
            "side": rng.choice(["BUY", "SELL"]), "tif": "DAY", "orderChainId": 990000 + i,
            "legs": [{"instrument": sym, "positionEffect": "OPENING", "price": price(100), "legRatio": 1,
                      "quantity": qty, "filledQuantity": 0, "remainingQuantity": qty, "averagePrice": "NaN"}],
            "quantity": qty, "limitPrice": price(100), "averagePrice": "NaN", "filledQuantity": 0,
            "remainingQuantity": qty, "timeInForce": "DAY", "instruments": {sym: {"id": 1000 + i}},
            "createdTime": t - 60000, "modifiedTime": t}


def position(i, t):
    return {"uid": f"pos-{i}", "accountId": ACCOUNT,
            "positionKey": {"instrumentId": 1000 + i, "positionCode": f"PC{i:06d}"},
            "quantity": rng.randint(-5, 5) * 100, "cost": round(rng.uniform(1000, 90000), 2),
            "costBasis": round(rng.uniform(10, 400), 4), "openCost": round(rng.uniform(1000, 90000), 2),
            "marginRate": 0.25, "time": t - 3600000, "modifiedTime": t, "userLogin": "trader1",
            "takeProfit": None, "stopLoss": None}


def instrument(i):
    sym = SYMBOLS[i % len(SYMBOLS)] + ("" if i < len(SYMBOLS) else str(i))
    return {"id": 1000 + i, "symbol": sym, "description": f"{sym} Common Stock", "type": "STOCK",
            "subtype": "COMMON", "currency": "USD", "currencyPrecision": 2, "precision": 2, "pipsSize": 0.01,
            "quantityIncrement": 1, "quantityPrecision": 0, "priceIncrement": 0.01, "lotSize": 1,
            "multiplier": 1, "open": True, "tradingHours": "09:30-16:00",
            "additionalFields": {"easyToBorrow": rng.choice(["true", "false"]), "exchange": "NASDAQ"}}


def main():
    frames = ["36|0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0|1718120000000|X|"]
    instruments = {"type": "INSTRUMENTS", "accountId": None, "body": []}
    i = 0
    while len(json.dumps(instruments, separators=(",", ":"))) < 50000:
        instruments["body"].append(instrument(i))
        i += 1
    frames.append(frame(instruments))
    t = TIME0
    for n in range(2400):
        t += rng.randint(5, 400)
        r = rng.random()
        if n % 150 == 0:
            count = rng.randint(2, 8)
            frames.append(frame({"type": "ORDERS", "accountId": ACCOUNT, "body": [order(n + k, t) for k in range(count)]}))
        elif n % 150 == 75:
            count = rng.randint(3, 14)
            frames.append(frame({"type": "POSITIONS", "accountId": ACCOUNT,
                                 "body": [position(n + k, t) for k in range(count)]}))
        elif r < 0.05:
            frames.append("1|X")
        elif r < 0.07:
            frames.append(frame(metrics(t)))
        elif r < 0.12:
            frames.append(frame(trade(t)))
        else:
            frames.append(frame(quote(t)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "stream.txt")
    with open(out, "w") as f:
        f.write("\n".join(frames) + "\n")


if __name__ == "__main__":
    main()
