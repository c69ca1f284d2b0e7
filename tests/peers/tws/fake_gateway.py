#!/usr/bin/python3
"""A fake TWS / IB Gateway for tests, speaking the TWS API text protocol.

Usage: fake_gateway.py --scenario FILE [--port 0]

Listens on 127.0.0.1 (an ephemeral port by default) and prints one line
"ready <api port> <control port>" on stdout once both listeners are up.

The scenario (JSON) picks a mode and the canned data; see DEFAULTS below.
The control port takes one JSON object per line and answers one JSON line:
  {"cmd": "push", "fields": [...]}          send one message to every client
  {"cmd": "raw", "hex": "..."}              send raw bytes (a broken frame, say) to every client
  {"cmd": "pnl", "values": [d, u, r]}       send a PnL update to every open PnL request
  {"cmd": "open_order", "order": {...}}     add or replace an order (open_orders fields) and push its
                                            openOrder to every client
  {"cmd": "order_status", "order_id": N,    push an orderStatus of a known order, or of an order the
   "status": S, ...}                        gateway never reported (fields given here win)
  {"cmd": "set", "key": K, "value": V}      change a scenario key for later answers (accounts,
                                            positions, summary, fail_positions, fail_summary,
                                            completed_orders, executions, fail_executions, ...)
  {"cmd": "tick", "symbol": S, "type": T,   push a tickPrice (with "price", and "size" for 1/2/4) or a
   ...}                                     tickSize ("size" only) to every market-data request of S
  {"cmd": "depth", "symbol": S, "op": O,    push one depth row change to every depth request of S
   "side": D, "position": P, ...}           ("price", "size"; "error": code sends that error instead)
  {"cmd": "print", "symbol": S, ...}        push one AllLast trade ("price", "size", "exchange", "time")
  {"cmd": "burst", "symbol": S, "count": N} push N quote and N trade ticks at once (throughput tests)
  {"cmd": "recorded"}                       the decoded client messages, layout failures and the
                                            number of connections accepted so far
  {"cmd": "close"} / {"cmd": "reset"}       end every client connection (FIN / RST)
Every request a client sends is decoded field by field and its field count
checked against the layout at the negotiated version; mismatches are recorded
as failures (and answered with error 321) so tests fail loudly.
"""

import argparse
import asyncio
import json
import socket
import struct
import sys
import time
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

MAX_DOUBLE = "1.7976931348623157E308"
CONNECTION_TIME = "20250415 19:38:30 EST"

DEFAULTS = {
    "mode": "normal",
    "server_version": 178,
    "accounts": ["DU1234567"],
    "next_id": 1,
    "summary": [],          # [account, tag, value, currency]
    "positions": [],        # {account, con_id, symbol, sec_type, exchange, currency, position, avg_cost}
    "open_orders": [],      # {order_id, con_id, symbol, action, quantity, order_type, limit_price, tif, account,
                            #  status, filled, remaining, avg_fill_price, perm_id, client_id; open_status:
                            #  the openOrder's own status when it differs from the orderStatus's}
    "symbols": [],          # {con_id, symbol, sec_type, primary_exchange, currency, derivative_sec_types, description}
    "contracts": {},        # symbol -> {con_id, min_tick, multiplier, long_name, trading_hours, primary_exchange, ...}
    "pnl": {},              # account -> [daily, unrealized, realized] (null = not available)
    "fill_market_orders": True,
    "notices": True,
    "fail_positions": False,  # answer reqPositions with an error and no lines (the client times out)
    "fail_summary": False,    # answer reqAccountSummary with error 321 for its request id
    # Market data. quotes: symbol -> {bid, bid_size, ask, ask_size, last, last_size, volume, close, time};
    # a symbol in "silent_symbols" is accepted but never ticks; any other symbol is unknown (error 200).
    "quotes": {},
    "silent_symbols": [],
    "delayed_symbols": [],    # no live subscription: 354 for live requests, delayed ticks after type 3
    "refused_symbols": {},    # symbol -> error code for every market-data request of it (10089, 10168, ...)
    "books": {},              # symbol -> {"bids": [[price, size, venue]...], "asks": [...]}
    "prints": {},             # symbol -> [[price, size, exchange, epoch seconds]...] sent after reqTickByTickData
    "completed_orders": [], # {perm_id, symbol, action, quantity, filled, order_type, limit_price, tif, account,
                            #  status, completed_time, completed_status, con_id, manual}
    "executions": [],       # {exec_id, perm_id, order_id, symbol, account, side (BOT/SLD), shares, price, time,
                            #  commission, client_id}; time as TWS sends it ("yyyymmdd hh:mm:ss Zone")
    "fail_executions": None,  # [code, text]: answer reqExecutions with that error for its request id
    # Order entry (see Gateway.trade): "order_mode" accept | fill | reject | silent for placeOrder
    # ("accept" fills MKT orders when fill_market_orders); "reject_reason" the 201 text's reason;
    # "what_if" the preview answer: {"mode": "answer" | "reject" | "silent", the nine margin texts
    # initMarginBefore .. equityWithLoanAfter, "commission", "warning"}.
    "order_mode": "accept",
    "reject_reason": "insufficient funds",
    "what_if": {"mode": "answer"},
}

# Tags TWS sends (per currency) when a summary request asks for "$LEDGER:ALL".
LEDGER_TAGS = {
    "CashBalance", "TotalCashBalance", "AccruedCash", "StockMarketValue", "OptionMarketValue",
    "FutureOptionValue", "FuturesPNL", "NetLiquidationByCurrency", "UnrealizedPnL", "RealizedPnL",
    "ExchangeRate", "FundValue", "NetDividend", "MutualFundValue", "MoneyMarketFundValue",
    "CorporateBondValue", "TBondValue", "TBillValue", "WarrantValue", "FxCashBalance",
    "AccountOrGroup", "RealCurrency", "IssuerOptionValue", "Currency",
}

# Client message layouts: message id -> field count (including the id) at version v.
def expected_fields(msg_id, v):
    return {
        71: 4, 17: 2, 8: 3, 62: 5, 63: 3, 61: 2, 64: 2, 16: 2, 49: 2,
        3: 115 if v < 177 else 114,
        4: 4, 81: 3, 9: 19, 92: 4, 93: 2,
        1: 20, 2: 3, 59: 3, 10: 18, 11: 4, 82: 1, 97: 17, 98: 2, 99: 2, 7: 10,
    }.get(msg_id)


def tws_time(text):
    """An execution or completion time as TWS writes it, as an aware datetime (None if unreadable)."""
    text = " ".join(text.split())
    try:
        if "-" in text[:9]:
            return datetime.strptime(text, "%Y%m%d-%H:%M:%S").replace(tzinfo=timezone.utc)
        parts = text.split(" ")
        zone = ZoneInfo(parts[2]) if len(parts) > 2 else ZoneInfo("America/New_York")
        return datetime.strptime(" ".join(parts[:2]), "%Y%m%d %H:%M:%S").replace(tzinfo=zone)
    except (ValueError, KeyError):
        return None


def num(x):
    if x is None:
        return MAX_DOUBLE
    x = float(x)
    if x.is_integer():
        return str(int(x))
    return repr(x)


def price(x):
    """Prices the way TWS (Java) prints doubles."""
    if x is None:
        return MAX_DOUBLE
    return repr(float(x))


def encode(fields):
    payload = b"".join(str(f).encode() + b"\0" for f in fields)
    return struct.pack(">I", len(payload)) + payload


class Gateway:
    def __init__(self, scenario):
        self.s = dict(DEFAULTS)
        self.s.update(scenario)
        self.recorded = []
        self.failures = []
        self.clients = set()
        self.connections = 0    # TCP connections accepted on the API port, ever
        self.orders = {}        # order id -> order dict (placed or canned)
        self.last_order_id = self.s["next_id"] - 1
        for o in self.s["open_orders"]:
            self.orders[o["order_id"]] = dict(o)
        self.perm = 987654321
        self.exec_serial = 0

    # ---- building answers --------------------------------------------------
    # openOrder as TWS sends it for a plain stock order at 178 (135 fields), with
    # TWS's real defaults; the order's own values are put in by index below.
    OPEN_ORDER_TEMPLATE = (
        "5|12|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|GTC||DU1234567||0||7|987654321|0|0|0||"
        "987654321.0/DU1234567/100|||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|0||0|None||0||||?|0|0||0|0||||||"
        "0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|Submitted|" + "|".join([MAX_DOUBLE] * 9) + "||||||0|0|0|None|"
        + "|".join([MAX_DOUBLE] * 6) + "|0||||0|1|0|0|0|||0||100|0.02||").split("|")

    def open_order(self, v, o):
        f = list(self.OPEN_ORDER_TEMPLATE)
        perm = o.get("perm_id", 0)
        for index, value in ((1, o["order_id"]), (2, o.get("con_id", 0)), (3, o["symbol"]), (11, o["symbol"]),
                             (13, o["action"]), (14, num(o["quantity"])), (15, o["order_type"]),
                             (16, price(o.get("limit_price") or 0.0)), (18, o["tif"]), (20, o["account"]),
                             (24, o.get("client_id", 0)), (25, perm),
                             (30, "%s.0/%s/%s" % (perm, o["account"], num(o["quantity"]))),
                             (93, o.get("open_status", o.get("status", "Submitted")))):
            f[index] = value
        if v < 177:
            f.insert(34, "")  # faProfile, between faPercentage and modelCode
        return f

    def order_status(self, o, status=None):
        return ["3", o["order_id"], status or o.get("status", "Submitted"), num(o.get("filled", 0)),
                num(o.get("remaining", o["quantity"])), price(o.get("avg_fill_price", 0.0)),
                o.get("perm_id", 0), "0", price(o.get("last_fill_price", 0.0)), o.get("client_id", 0), "", "0"]

    def execution(self, v, o, exec_id):
        f = ["11", "-1", o["order_id"], o.get("con_id", 0), o["symbol"], "STK", "", "0.0", "", "", "ISLAND", "USD",
             o["symbol"], "NMS", exec_id, "20250415  19:38:31", o["account"], "ISLAND",
             "BOT" if o["action"] == "BUY" else "SLD", num(o["quantity"]), price(o["avg_fill_price"]),
             o.get("perm_id", 0), o.get("client_id", 0), "0", num(o["quantity"]), price(o["avg_fill_price"]),
             "", "", "", "", "2"]
        if v >= 178:
            f.append("0")
        return f

    # completedOrder for a stock order at 178 (100 fields), TWS's real defaults; the order's
    # own values are put in by index below.
    COMPLETED_ORDER_TEMPLATE = (
        "101|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|0|MKT|0.0|0.0|DAY||DU1234567||0||987654321|0|0|0||||||||||0"
        "||-1||||||2147483647|0|0||3|0||0|None||0|0|0||0|0||||0|0|0|2147483647|2147483647||||IB|0|0||0|Filled|0|0|0|"
        + MAX_DOUBLE + "|" + MAX_DOUBLE + "|0|1|0||100|2147483647|0|Not an insider or substantial shareholder|0|0|"
        "9223372036854775807|20250415 19:38:31 America/New_York|Filled Size: 100||100|0.02||").split("|")

    def completed_order(self, v, o):
        f = list(self.COMPLETED_ORDER_TEMPLATE)
        filled = o.get("filled", 0)
        for index, value in ((1, o.get("con_id", 0)), (2, o["symbol"]), (10, o["symbol"]), (12, o["action"]),
                             (13, num(o.get("quantity", 0))), (14, o["order_type"]),
                             (15, price(o.get("limit_price") or 0.0)), (17, o.get("tif", "DAY")),
                             (19, o["account"]), (23, o["perm_id"]), (76, o["status"]), (86, num(filled)),
                             (93, o.get("completed_time", "")),
                             (94, o.get("completed_status", "%s Size: %s" % (o["status"], num(filled))))):
            f[index] = value
        if v < 177:
            f.insert(31, "")  # faProfile, between faPercentage and modelCode
        return f

    def execution_answer(self, v, req, e):
        f = ["11", req, e.get("order_id", 0), e.get("con_id", 0), e["symbol"], "STK", "", "0.0", "", "", "ISLAND",
             "USD", e["symbol"], "NMS", e["exec_id"], e["time"], e["account"], "ISLAND", e["side"],
             num(e["shares"]), price(e["price"]), e["perm_id"], e.get("client_id", 0), "0",
             num(e.get("cum_qty", e["shares"])), price(e.get("avg_price", e["price"])), "", "", "", "", "2"]
        if v >= 178:
            f.append("0")
        return f

    def executions_match(self, f, e):
        account, since, symbol, sec_type, exchange, side = f[4], f[5], f[6], f[7], f[8], f[9]
        if account and e["account"] != account:
            return False
        if symbol and e["symbol"] != symbol:
            return False
        if sec_type and sec_type != "STK":
            return False
        if exchange and exchange != "ISLAND":
            return False
        if side and {"BUY": "BOT", "SELL": "SLD"}.get(side) != e["side"]:
            return False
        if since:
            start, when = tws_time(since), tws_time(e["time"])
            if start is None:
                self.failures.append("unreadable executions filter time %r" % since)
            elif when is not None and when < start:
                return False
        return True

    def contract_data(self, req_id, symbol, c):
        return ["10", req_id, symbol, c.get("sec_type", "STK"), "", "0", "", "SMART", c.get("currency", "USD"),
                symbol, "NMS", "NMS", c["con_id"], price(c.get("min_tick", 0.01)), c.get("multiplier", ""),
                "ACTIVETIM,AD,LMT,MKT", "SMART,AMEX,NYSE,NASDAQ", "1", "0", c.get("long_name", ""),
                c.get("primary_exchange", "NASDAQ"), "", "Technology", "Computers", "Computers", "US/Eastern",
                c.get("trading_hours", ""), c.get("liquid_hours", ""), "", "", "1", "ISIN", "US0000000000",
                "1", "", "", "26,26,26,26", "", "COMMON", "1", "1", "100"]

    # ---- one client connection ---------------------------------------------
    async def serve(self, reader, writer):
        self.connections += 1
        mode = self.s["mode"]
        sock = writer.get_extra_info("socket")
        try:
            head = await reader.readexactly(8)
            if head[:4] != b"API\0":
                self.failures.append("bad handshake prefix %r" % head[:4])
                writer.close()
                return
            (n,) = struct.unpack(">I", head[4:])
            text = (await reader.readexactly(n)).decode()
            self.recorded.append({"id": "handshake", "fields": [text]})
            versions = text.split(" ")[0][1:]
            lo, _, hi = versions.partition("..")
            client_max = int(hi or lo)
            if mode == "close_before_version":
                writer.close()
                return
            if mode == "reset_before_version":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return
            if mode == "silent":
                await reader.read()  # until the client gives up
                writer.close()
                return
            v = 163 if mode == "old_server" else min(client_max, self.s["server_version"])
            writer.write(encode([v, CONNECTION_TIME]))
            await writer.drain()
            if mode == "old_server":
                await reader.read()
                writer.close()
                return
            session = {"v": v, "writer": writer, "sock": sock, "pnl": {},
                       "md_type": 1, "mkt": {}, "depth": {}, "tbt": {}}
            fields = await self.read_message(reader, session)
            if fields is None or fields[0] != "71":
                self.failures.append("expected startApi first, got %r" % (fields,))
                writer.close()
                return
            session["client_id"] = int(fields[2])
            if mode == "close_after_start":
                writer.close()
                return
            if mode == "reject_client_id":
                writer.write(encode(["4", "2", "-1", "326", self.s.get(
                    "reject_message", "Unable to connect as the client id is already in use. "
                                      "Retry with a unique client id."), ""]))
                await writer.drain()
                writer.close()
                return
            self.clients.add(session["writer"])
            session_ref = session
            self.sessions = getattr(self, "sessions", [])
            self.sessions.append(session_ref)
            self.send(session, ["15", "1", ",".join(self.s["accounts"])])
            self.send(session, ["9", "1", self.last_order_id + 1])
            if self.s["notices"]:
                self.send(session, ["4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""])
                self.send(session, ["4", "2", "-1", "2158", "Sec-def data farm connection is OK:secdefil", ""])
            await writer.drain()
            while True:
                fields = await self.read_message(reader, session)
                if fields is None:
                    break
                self.answer(session, fields)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            self.clients.discard(writer)
            if hasattr(self, "sessions"):
                self.sessions = [s for s in self.sessions if s["writer"] is not writer]
            try:
                writer.close()
            except Exception:
                pass

    async def read_message(self, reader, session):
        try:
            head = await reader.readexactly(4)
        except asyncio.IncompleteReadError:
            return None
        (n,) = struct.unpack(">I", head)
        payload = await reader.readexactly(n)
        if not payload.endswith(b"\0"):
            self.failures.append("payload does not end with NUL: %r" % payload[:40])
            return []
        fields = [f.decode("latin-1") for f in payload[:-1].split(b"\0")]
        self.recorded.append({"id": fields[0], "fields": fields})
        want = expected_fields(int(fields[0]) if fields[0].isdigit() else -1, session["v"])
        if want is None:
            self.failures.append("unexpected message id %s" % fields[0])
        elif len(fields) != want:
            self.failures.append("message %s has %d fields, expected %d: %r" % (fields[0], len(fields), want, fields))
            if fields[0] != "71":
                self.send(session, ["4", "2", "-1", "321", "Error validating request: field count", ""])
        return fields

    def send(self, session, fields):
        session["writer"].write(encode(fields))

    def answer(self, session, f):
        if self.hostile_answer(session, f):
            return
        v = session["v"]
        mid = f[0]
        if mid == "17":
            self.send(session, ["15", "1", ",".join(self.s["accounts"])])
        elif mid == "8":
            self.send(session, ["9", "1", self.last_order_id + 1])
        elif mid == "49":
            self.send(session, ["49", "1", int(time.time())])
        elif mid == "62":
            req, tags = f[2], set(f[4].split(","))
            if self.s["fail_summary"]:
                self.send(session, ["4", "2", req, "321", "Error validating request: account summary refused", ""])
                return
            for account, tag, value, currency in self.s["summary"]:
                if tag in tags or ("$LEDGER:ALL" in tags and tag in LEDGER_TAGS):
                    self.send(session, ["63", "1", req, account, tag, value, currency])
            self.send(session, ["64", "1", req])
        elif mid == "61":
            if self.s["fail_positions"]:
                # Position requests carry no id: TWS's refusal is a general error, and no end marker comes.
                self.send(session, ["4", "2", "-1", "321", "Error validating request: positions refused", ""])
                return
            for p in self.s["positions"]:
                self.send(session, ["61", "3", p["account"], p["con_id"], p["symbol"], p.get("sec_type", "STK"),
                                    "", "0.0", "", "", p.get("exchange", "NASDAQ"), p.get("currency", "USD"),
                                    p["symbol"], "NMS", num(p["position"]), price(p["avg_cost"])])
            self.send(session, ["62", "1"])
        elif mid == "16":
            for o in self.orders.values():
                if o.get("status") in ("Filled", "Cancelled"):
                    continue
                self.send(session, self.open_order(v, o))
                self.send(session, self.order_status(o))
            self.send(session, ["53", "1"])
        elif mid == "3":
            self.trade(session, f)
        elif mid == "4":
            oid = int(f[2])
            o = self.orders.get(oid)
            if o is None or o.get("status") in ("Filled", "Cancelled"):
                self.send(session, ["4", "2", oid, "10147",
                                    "OrderId %d that needs to be cancelled is not found." % oid, ""])
            else:
                self.send(session, self.order_status(o, "PendingCancel"))
                o["status"] = "Cancelled"
                self.send(session, self.order_status(o))
                self.send(session, ["4", "2", oid, "202", "Order Canceled - reason:", ""])
        elif mid == "81":
            req, pattern = f[1], f[2].lower()
            hits = [s for s in self.s["symbols"]
                    if s["symbol"].lower().startswith(pattern) or pattern in s.get("description", "").lower()]
            out = ["79", req, len(hits)]
            for s in hits[:16]:
                kinds = s.get("derivative_sec_types", [])
                out += [s["con_id"], s["symbol"], s.get("sec_type", "STK"), s.get("primary_exchange", ""),
                        s.get("currency", "USD"), len(kinds)] + kinds
                if v >= 176:
                    out += [s.get("description", ""), ""]
            self.send(session, out)
        elif mid == "9":
            req, symbol = f[2], f[4]
            c = self.s["contracts"].get(symbol)
            if c is None:
                self.send(session, ["4", "2", req, "200", "No security definition has been found for the request", ""])
            else:
                self.send(session, self.contract_data(req, symbol, c))
                self.send(session, ["52", "1", req])
        elif mid == "92":
            req, account = f[1], f[2]
            values = self.s["pnl"].get(account)
            if values is None:
                self.send(session, ["4", "2", req, "321", "Error validating request: unknown account " + account, ""])
            else:
                session["pnl"][req] = account
                self.send(session, ["94", req] + [price(x) for x in values])
        elif mid == "93":
            session["pnl"].pop(f[1], None)
        elif mid in ("1", "2", "59", "10", "11", "82", "97", "98"):
            self.market(session, f)
        elif mid == "99":
            api_only = f[1] == "1"
            for o in self.s["completed_orders"]:
                if api_only and o.get("manual"):
                    continue
                self.send(session, self.completed_order(v, o))
            self.send(session, ["102"])
        elif mid == "7":
            req = f[2]
            if self.s["fail_executions"]:
                code, text = self.s["fail_executions"]
                self.send(session, ["4", "2", req, code, text, ""])
                return
            for e in self.s["executions"]:
                if self.executions_match(f, e):
                    self.send(session, self.execution_answer(v, req, e))
                    self.send(session, ["59", "1", e["exec_id"], price(e.get("commission", 1.0)), "USD",
                                        MAX_DOUBLE, MAX_DOUBLE, ""])
            self.send(session, ["55", "1", req])

    # ---- market data ---------------------------------------------------------
    def refused(self, session, req, symbol):
        """Answers a market-data request of an unknown or refused symbol; True when it did."""
        code = self.s["refused_symbols"].get(symbol)
        if code is not None:
            self.send(session, ["4", "2", req, code, "Requested market data is not subscribed.", ""])
            return True
        known = symbol in self.s["quotes"] or symbol in self.s["silent_symbols"] or symbol in self.s["books"]
        if not known and symbol not in self.s["prints"]:
            self.send(session, ["4", "2", req, "200", "No security definition has been found for the request", ""])
            return True
        return False

    # Live tick type -> delayed tick type.
    DELAYED = {0: 69, 1: 66, 2: 67, 3: 70, 4: 68, 5: 71, 8: 74, 9: 75, 45: 88}

    def quote_burst(self, req, q, delayed):
        """The ticks of one quote: bid, ask, last with sizes, sizes again, volume, close, last trade time."""
        def t(kind):
            return self.DELAYED[kind] if delayed else kind
        out = []
        for kind, size_kind, p, size in ((1, 0, "bid", "bid_size"), (2, 3, "ask", "ask_size"),
                                         (4, 5, "last", "last_size")):
            if q.get(p) is not None:
                out.append(["1", "6", req, t(kind), price(q[p]), num(q.get(size, 0)), "1" if kind != 4 else "0"])
                if q.get(size) is not None:
                    out.append(["2", "6", req, t(size_kind), num(q[size])])
        if q.get("volume") is not None:
            out.append(["2", "6", req, t(8), num(q["volume"])])
        if q.get("close") is not None:
            out.append(["1", "6", req, t(9), price(q["close"]), "0", "0"])
        if q.get("time") is not None:
            out.append(["46", "6", req, t(45), str(q["time"])])
        return out

    def market(self, session, f):
        mid = f[0]
        if mid == "59":
            session["md_type"] = int(f[2])
        elif mid == "1":
            req, symbol = f[2], f[4]
            if self.refused(session, req, symbol):
                return
            delayed = symbol in self.s["delayed_symbols"]
            if delayed and session["md_type"] not in (3, 4):
                self.send(session, ["4", "2", req, "354", "Requested market data is not subscribed.", ""])
                return
            session["mkt"][req] = symbol
            self.send(session, ["81", req, "0.01", "9c0001", "3"])
            if delayed:
                self.send(session, ["4", "2", req, "10167",
                                    "Requested market data is not subscribed. Displaying delayed market data.", ""])
            self.send(session, ["58", "1", req, "3" if delayed else "1"])
            for msg in self.quote_burst(req, self.s["quotes"].get(symbol, {}), delayed):
                self.send(session, msg)
        elif mid == "2":
            session["mkt"].pop(f[2], None)
        elif mid == "10":
            req, symbol, smart = f[2], f[4], f[16] == "1"
            if self.refused(session, req, symbol):
                return
            session["depth"][req] = (symbol, smart)
            book = self.s["books"].get(symbol, {})
            for side, key in ((1, "bids"), (0, "asks")):
                for pos, row in enumerate(book.get(key, [])):
                    self.send(session, self.depth_row(req, smart, pos, 0, side, row[0], row[1],
                                                      row[2] if len(row) > 2 else "ARCA"))
        elif mid == "11":
            session["depth"].pop(f[2], None)
        elif mid == "82":
            self.send(session, ["80", "2", "ISLAND", "STK", "NASDAQ", "Deep2", "1", "NYSE", "STK", "NYSE", "Deep", "2"])
        elif mid == "97":
            req, symbol, kind = f[1], f[3], f[14]
            if self.refused(session, req, symbol):
                return
            session["tbt"][req] = (symbol, kind)
            for p in self.s["prints"].get(symbol, []):
                self.send(session, self.tick_trade(req, kind, p))
        elif mid == "98":
            session["tbt"].pop(f[1], None)

    @staticmethod
    def depth_row(req, smart, pos, op, side, px, size, venue="ARCA"):
        if smart:
            return ["13", "1", req, pos, venue, op, side, price(px), num(size), "1"]
        return ["12", "1", req, pos, op, side, price(px), num(size)]

    @staticmethod
    def tick_trade(req, kind, p):
        t = "2" if kind == "AllLast" else "1"
        return ["99", req, t, str(p[3] if len(p) > 3 else int(time.time())), price(p[0]), num(p[1]), "0",
                p[2] if len(p) > 2 else "", ""]
    def place(self, session, f):
        oid = int(f[1])
        if oid <= self.last_order_id:
            self.send(session, ["4", "2", oid, "103", "Duplicate order id", ""])
            return
        self.last_order_id = oid
        self.perm += 1
        o = {"order_id": oid, "symbol": f[3], "action": f[16], "quantity": float(f[17] or 0),
             "order_type": f[18], "limit_price": float(f[19]) if f[19] else None, "tif": f[21],
             "account": f[23], "status": "Submitted", "filled": 0, "perm_id": self.perm,
             "client_id": session["client_id"], "con_id": self.s["contracts"].get(f[3], {}).get("con_id", 0)}
        o["remaining"] = o["quantity"]
        self.orders[oid] = o
        self.send(session, self.open_order(session["v"], o))
        self.send(session, self.order_status(o))
        if o["order_type"] == "MKT" and self.s["fill_market_orders"]:
            self.exec_serial += 1
            exec_id = "0000e0d5.67fe667b.01.%02d" % self.exec_serial
            o.update(status="Filled", filled=o["quantity"], remaining=0, avg_fill_price=187.5, last_fill_price=187.5)
            self.send(session, self.execution(session["v"], o, exec_id))
            self.send(session, self.order_status(o))
            self.send(session, ["59", "1", exec_id, "1.0", "USD", MAX_DOUBLE, MAX_DOUBLE, ""])

    # ---- hostile answers ---------------------------------------------------
    # Scenario key "hostile": {request message id: how to answer it instead}, one of
    #   {"do": "close"}                     end the connection (FIN) instead of answering
    #   {"do": "no_end"}                    the normal answer without its end marker
    #   {"do": "flood", "per_second": N}    position lines (61) or order statuses (16) without
    #                                       end, N a second until the client goes away
    #   {"do": "drip", "every_s": S}        one line every S seconds, no end marker
    #   {"do": "fields", "messages": [[...], ...], "end": true}
    #                                       these messages (field lists, "{req}" replaced by the
    #                                       request id), then the normal end marker if "end"
    #   {"do": "nul_frame", "size": N}      one frame of N NUL bytes, then the normal answer
    # and the scenario key "reject_message" is the text of error 326 in mode reject_client_id.
    HOSTILE_END = {"61": ["62", "1"], "16": ["53", "1"], "62": ["64", "1", "{req}"]}

    def hostile_line(self, mid, req, n):
        if mid == "61":
            return ["61", "3", self.s["accounts"][0], 1000 + n, "FLD%d" % n, "STK", "", "0.0", "", "", "NASDAQ",
                    "USD", "FLD", "NMS", "1", "1.0"]
        if mid == "62":
            return ["63", "1", req, self.s["accounts"][0], "NetLiquidation", "1000.0", "USD"]
        return ["3", n, "Submitted", "0", "1", "0.0", n, "0", "0.0", "0", "", "0"]

    def hostile_answer(self, session, f):
        plan = self.s.get("hostile", {}).get(f[0])
        if plan is None:
            return False
        mid, how = f[0], plan["do"]
        req = f[2] if mid == "62" else ""
        writer = session["writer"]
        if how == "close":
            writer.close()
        elif how == "no_end":
            saved, self.s["hostile"] = self.s["hostile"], {}
            buffer = []
            real_send = self.send
            self.send = lambda s, fields: buffer.append(fields)
            try:
                self.answer(session, f)
            finally:
                self.send, self.s["hostile"] = real_send, saved
            end = [str(x) for x in self.HOSTILE_END[mid]]
            for fields in buffer:
                if [str(x) for x in fields[:2]] != end[:2]:
                    self.send(session, fields)
        elif how in ("flood", "drip"):
            asyncio.ensure_future(self.hostile_stream(writer, mid, req, plan))
        elif how == "fields":
            for fields in plan["messages"]:
                self.send(session, [req if x == "{req}" else x for x in fields])
            if plan.get("end"):
                self.send(session, [req if x == "{req}" else x for x in self.HOSTILE_END[mid]])
        elif how == "nul_frame":
            writer.write(struct.pack(">I", plan["size"]) + bytes(plan["size"]))
            saved, self.s["hostile"] = self.s["hostile"], {}
            try:
                self.answer(session, f)
            finally:
                self.s["hostile"] = saved
        return True

    async def hostile_stream(self, writer, mid, req, plan):
        n = 0
        try:
            while not writer.is_closing():
                if plan["do"] == "drip":
                    writer.write(encode(self.hostile_line(mid, req, n)))
                    n += 1
                    await writer.drain()
                    await asyncio.sleep(plan["every_s"])
                    continue
                batch = max(1, plan.get("per_second", 10000) // 100)
                writer.write(b"".join(encode(self.hostile_line(mid, req, n + i)) for i in range(batch)))
                n += batch
                await writer.drain()
                await asyncio.sleep(0.01)
        except (ConnectionError, asyncio.CancelledError):
            pass

    def market_push(self, session, cmd):
        symbol = cmd["symbol"]
        name = cmd["cmd"]
        if name == "tick":
            for req, sym in session["mkt"].items():
                if sym != symbol:
                    continue
                t = cmd["type"]
                if "price" in cmd:
                    self.send(session, ["1", "6", req, t, price(cmd["price"]), num(cmd.get("size", 0)),
                                        cmd.get("attr", 0)])
                else:
                    self.send(session, ["2", "6", req, t, num(cmd["size"])])
        elif name == "depth":
            for req, (sym, smart) in session["depth"].items():
                if sym != symbol:
                    continue
                if "error" in cmd:
                    self.send(session, ["4", "2", req, cmd["error"], cmd.get("text", "Market depth data has been RESET."),
                                        ""])
                else:
                    self.send(session, self.depth_row(req, smart, cmd["position"], cmd["op"], cmd["side"],
                                                      cmd.get("price", 0), cmd.get("size", 0)))
        elif name == "print":
            for req, (sym, kind) in session["tbt"].items():
                if sym == symbol:
                    self.send(session, self.tick_trade(req, kind, [cmd["price"], cmd["size"], cmd.get("exchange", ""),
                                                              cmd.get("time", int(time.time()))]))
        elif name == "burst":
            n = int(cmd["count"])
            for req, sym in session["mkt"].items():
                if sym == symbol:
                    for i in range(n):
                        self.send(session, ["1", "6", req, 1, price(100 + (i % 100) / 100), "100", "1"])
            for req, (sym, kind) in session["tbt"].items():
                if sym == symbol:
                    for i in range(n):
                        self.send(session, self.tick_trade(req, kind, [100 + (i % 100) / 100, 1 + i % 10, "ARCA", 1744745911]))
    # ---- order entry: what-if previews and the fate of orders --------------------
    WHAT_IF_FIELDS = ("initMarginBefore", "maintMarginBefore", "equityWithLoanBefore", "initMarginChange",
                      "maintMarginChange", "equityWithLoanChange", "initMarginAfter", "maintMarginAfter",
                      "equityWithLoanAfter")
    WHAT_IF_DEFAULTS = ("25000.0", "22500.0", "100000.0", "7512.5", "6760.0", "-1.0", "32512.5", "29260.0",
                        "99999.0")

    def trade(self, session, f):
        """placeOrder: a what-if (whatIf field set) gets a preview, any other the scenario's order_mode."""
        v = session["v"]
        what_if = f[84 if v >= 177 else 85] == "1"
        if what_if:
            return self.what_if(session, f)
        mode = self.s["order_mode"]
        if mode == "accept":
            return self.place(session, f)
        if mode == "fill":
            return self.place_and_fill(session, f)
        oid = int(f[1])
        self.last_order_id = max(self.last_order_id, oid)
        if mode == "reject":
            self.send(session, ["4", "2", oid, "201", "Order rejected - reason:" + self.s["reject_reason"], ""])
            self.send(session, ["3", oid, "Inactive", "0", num(float(f[17] or 0)), "0", "0", "0", "0",
                                session["client_id"], "", "0"])
        # "silent": the order is recorded and nothing is answered.

    def place_and_fill(self, session, f):
        """Places the order and fills it at once, whatever its type."""
        self.place(session, f)
        o = self.orders.get(int(f[1]))
        if o is not None and o["status"] != "Filled":
            o.update(status="Filled", filled=o["quantity"], remaining=0, avg_fill_price=o.get("limit_price") or 187.5)
            self.send(session, self.order_status(o))

    def what_if(self, session, f):
        oid = int(f[1])
        self.last_order_id = max(self.last_order_id, oid)
        settings = self.s["what_if"]
        mode = settings.get("mode", "answer")
        if mode == "reject":
            self.send(session, ["4", "2", oid, "201", "Order rejected - reason:" + self.s["reject_reason"], ""])
            return
        if mode == "silent":
            return
        o = {"order_id": oid, "symbol": f[3], "action": f[16], "quantity": float(f[17] or 0), "order_type": f[18],
             "limit_price": float(f[19]) if f[19] else None, "tif": f[21], "account": f[23],
             "status": "PreSubmitted", "client_id": session["client_id"]}
        out = self.open_order(178, o)
        out[92] = "1"
        for i, key in enumerate(self.WHAT_IF_FIELDS):
            out[94 + i] = settings.get(key, self.WHAT_IF_DEFAULTS[i])
        out[103] = settings.get("commission", "1.0")
        out[104] = settings.get("commission", "1.0")
        out[105] = settings.get("commission", "1.0")
        out[106] = "USD"
        out[107] = settings.get("warning", "")
        if session["v"] < 177:
            out.insert(34, "")
        self.send(session, out)

    # ---- control -----------------------------------------------------------
    async def control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                cmd = json.loads(line)
                reply = self.command(cmd)
            except Exception as e:  # a broken command must not kill the gateway
                reply = {"ok": False, "error": repr(e)}
            writer.write((json.dumps(reply) + "\n").encode())
            await writer.drain()
        writer.close()

    def command(self, cmd):
        sessions = list(getattr(self, "sessions", []))
        name = cmd["cmd"]
        if name == "recorded":
            return {"ok": True, "recorded": self.recorded, "failures": self.failures,
                    "connections": self.connections}
        if name == "push":
            for s in sessions:
                self.send(s, cmd["fields"])
        elif name == "raw":
            for s in sessions:
                s["writer"].write(bytes.fromhex(cmd["hex"]))
        elif name == "pnl":
            for s in sessions:
                for req in s["pnl"]:
                    self.send(s, ["94", req] + [price(x) for x in cmd["values"]])
        elif name == "open_order":
            o = dict(cmd["order"])
            self.orders[o["order_id"]] = o
            for s in sessions:
                self.send(s, self.open_order(s["v"], o))
        elif name == "order_status":
            o = dict(self.orders.get(cmd["order_id"], {"order_id": cmd["order_id"], "quantity": 0}))
            o.update({k: v for k, v in cmd.items() if k != "cmd"})
            if cmd["order_id"] in self.orders:
                self.orders[cmd["order_id"]] = o
            for s in sessions:
                self.send(s, self.order_status(o))
        elif name == "set":
            self.s[cmd["key"]] = cmd["value"]
        elif name in ("tick", "depth", "print", "burst"):
            for s in sessions:
                self.market_push(s, cmd)
        elif name in ("close", "reset"):
            for s in sessions:
                if name == "reset":
                    s["sock"].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s["writer"].transport.abort()
                else:
                    s["writer"].close()
        else:
            return {"ok": False, "error": "unknown command " + name}
        return {"ok": True, "clients": len(sessions)}




async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with open(args.scenario) as fh:
        gateway = Gateway(json.load(fh))
    if gateway.s["mode"] == "refuse":
        # Bind to learn a free port, then close it: nothing listens there.
        probe = socket.socket()
        probe.bind(("127.0.0.1", args.port))
        port = probe.getsockname()[1]
        probe.close()
        control = await asyncio.start_server(gateway.control, "127.0.0.1", 0)
        print("ready %d %d" % (port, control.sockets[0].getsockname()[1]), flush=True)
        await control.serve_forever()
        return
    api = await asyncio.start_server(gateway.serve, "127.0.0.1", args.port)
    control = await asyncio.start_server(gateway.control, "127.0.0.1", 0)
    print("ready %d %d" % (api.sockets[0].getsockname()[1], control.sockets[0].getsockname()[1]), flush=True)
    await asyncio.gather(api.serve_forever(), control.serve_forever())


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
