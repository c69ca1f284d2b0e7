#!/usr/bin/python3
"""A DXtrade web platform on 127.0.0.1 for end-to-end tests and the demo.

One process serves plain HTTP and, given a certificate, HTTPS on two ports; both carry the
login page (with the CSRF meta markers), the login, the account switch, the user settings
and the Atmosphere WebSocket at /client/connector. A scenario file (JSON) chooses the
credentials, accounts, the data pushed in the WebSocket's initial burst and injected
faults. It also answers symbol suggestions and instrument
info from the scenario's instruments, accepts the market-data subscriptions, order cancels,
order pre-checks, orders and position closes, takes short-locate issue/accept/decline
requests (pushing the locate quote on the WebSocket later) and answers order-history
requests with ORDERS messages on the WebSocket. Every request and every WebSocket message
received is appended to the record file as one JSON line (with "at", the arrival time in
seconds since the epoch), so tests can assert what the client sent and when.

Scenario keys: "credentials" {username, password}; "csrf_token"; "accounts" (DXtrade account
records); "current_account" (id or null); "data" {account id: {metrics, positions, orders}};
"instruments"; "locate_destinations"; "locate_orders"; "default_routes"; "user_settings"
(the starting settings of every login); "faults": no_csrf, login_status, switch_status,
settings_put_status (HTTP statuses to answer with), ws_no_accounts (burst without ACCOUNTS),
ws_close_after_burst (close code 4001 after the burst), ws_without_login (upgrade without a
session cookie), ws_split_messages (every burst message cut across two text messages),
ws_oversized_orders (N: an ORDERS message of N bytes after the burst's first message), history_close (the
WebSockets are closed instead of answering a history request), silent (a list of "login_page", "login", "connector": those requests are
read and recorded, and never answered while the simulator runs), and "endpoints" {path: fault} for the REST operations below, where a fault
is {"status": N, "body": text or JSON, "set_cookie": [values]} (answered instead of the
normal answer; 200 with a body changes only the answer) or {"drop": true} (the connection
is closed without an answer).

"locate_quote" {"delay_ms", "mode", "noise_symbol", "noise_delay_ms", "rate", "expires_at"}:
after an issue request, mode "quote" (default) pushes a SHORT_LOCATE_UPDATE with a quote for
the requested symbol after delay_ms (with "remember_locates", later logins list it among the
locate orders, and accept/decline change its state); "pending" pushes one without a quote; "silent" pushes
nothing; "close" closes the session's WebSockets instead. With noise_symbol, an update for
that symbol is pushed first, after noise_delay_ms. "locate_issue_answer" is the issue's
200 body. "history" [{"accountId", "orders"}]: one ORDERS message per entry, pushed
history_delay_ms after a history request (an empty list pushes nothing). "pre_check_answer"
and "order_answer" are the 200 bodies of the pre-check and the order.

"market" {"rate_ms", "batch", "quotes", "summaries", "ladders", "prints"}: after a quote
subscription, every rate_ms (default 200) the session's WebSockets get one QUOTE message for
the subscribed symbols found in "quotes" (symbol -> QUOTE entry members; the first push is
followed by a SUMMARY with the entry of "summaries"); after a depth subscription, one LADDER per
symbol of "ladders" (symbol -> {"bids": [[price, size]...], "asks": [...]}) with modelFilter
ORDER; after a time-and-sales subscription, one TIME_AND_SALE carrying the next "batch"
(default 1) prints of "prints" (symbol -> [[price, size, exchange, time ms]...], in a cycle).
Removal lists stop a symbol's ladders or prints; quotes have no removal.

"market_pushes" {path: [{"delay_ms", "message"}]}: after a session's first request to a
market-data path ("/api/marketdata", "/api/marketdepth", "/api/timeandsale"), each message
(a whole DXtrade message: {"type", "body"}) is pushed on the session's WebSockets
delay_ms after that request, so a client sees data only once it has subscribed.

HTTPS/WSS: make a CA and a server certificate with make-test-ca, pass them here, and point
the client's SSL_CERT_FILE (or SSL_CERT_DIR) at the CA: corvax's HTTP and WebSocket clients
both verify certificates and host names and honour those two OpenSSL variables.

Prints "ready http=PORT https=PORT" (https=0 without a certificate) once listening; stops
on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import json
import signal
import socket
import ssl
import time
import uuid

from aiohttp import WSCloseCode, WSMsgType, web

LOGIN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Trading Platform</title>
{csrf}
</head><body><div id="app">Loading...</div></body></html>
"""


class Platform:
    def __init__(self, scenario, record_path):
        self.scenario = scenario
        self.faults = scenario.get("faults", {})
        self.record_file = open(record_path, "a", encoding="utf-8")
        # DXTSID -> {"account": id or None, "sockets": set(), "settings": {...}}; user settings
        # live per login so that concurrent test runs do not see each other's saves.
        self.sessions = {}
        self.streams = set()  # every open stream, whichever session it belongs to
        self.tasks = set()
        self.locate_count = 0
        self.issued = []
        # Set when the simulator stops: the requests held by the "silent" fault end then.
        self.stopping = asyncio.Event()

    # ---- recording -------------------------------------------------------------------
    def record(self, entry):
        entry["at"] = time.time()  # when it arrived, for tests that time the client's waits
        self.record_file.write(json.dumps(entry) + "\n")
        self.record_file.flush()

    def record_request(self, request, body, kind="http"):
        self.record({
            "kind": kind,
            "scheme": request.scheme,
            "method": request.method,
            "path": request.path,
            "raw_path": request.raw_path,
            "query_string": request.query_string,
            "query": [[k, v] for k, v in request.query.items()],
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            "body": body,
        })

    # ---- helpers -----------------------------------------------------------------------
    async def hold_if_silent(self, stage):
        """With the "silent" fault for `stage`: the request stays unanswered until the simulator stops."""
        if stage in self.faults.get("silent", []):
            await self.stopping.wait()
            return web.Response(status=503, text="stopping")
        return None

    def new_session(self):
        return {"account": self.scenario.get("current_account"), "sockets": set(),
                "settings": dict(self.scenario.get("user_settings", {})),
                "quotes": [], "ladders": [], "prints": [], "pump": None, "summarised": set(), "print_at": {}}

    def session_of(self, request):
        sid = request.cookies.get("DXTSID")
        session = self.sessions.get(sid) if sid else None
        if session is None and self.faults.get("ws_without_login") and request.path == "/client/connector":
            session = self.new_session()
        return session

    def account(self, account_id):
        for acc in self.scenario.get("accounts", []):
            if str(acc["id"]) == account_id:
                return acc
        return None

    @staticmethod
    def frame(message):
        """One message with its Atmosphere length: the text's length in UTF-16 code units."""
        text = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
        return f"{len(text.encode('utf-16-le')) // 2}|{text}"

    async def send_burst(self, ws, messages):
        """The burst, shaped by the faults ws_split_messages (each message cut in two text
        messages) and ws_oversized_orders (an ORDERS message padded to that many bytes, sent
        after the first message)."""
        size = self.faults.get("ws_oversized_orders")
        for index, msg in enumerate(messages):
            if size and index == 1:  # after ACCOUNTS, so that the session has its account
                await ws.send_str(self.frame({"type": "ORDERS", "body": [], "padding": "x" * size}))
            text = self.frame(msg)
            if self.faults.get("ws_split_messages"):
                half = len(text) // 2
                await ws.send_str(text[:half])
                await ws.send_str(text[half:])
            else:
                await ws.send_str(text)

    def burst(self, account_id, settings):
        """The messages pushed right after the upgrade, for the session's account."""
        sc = self.scenario
        accounts = sc.get("accounts", [])
        msgs = []
        if not self.faults.get("ws_no_accounts"):
            body = {"availableAccounts": accounts}
            current = self.account(account_id) if account_id else None
            if current is not None:
                body["currentAccount"] = current
            msgs.append({"type": "ACCOUNTS", "body": body})
        data = sc.get("data", {})
        for acc in accounts:
            metrics = data.get(str(acc["id"]), {}).get("metrics")
            if metrics is not None:
                msgs.append({"type": "ACCOUNT_METRICS", "accountId": acc["id"], "body": {"allMetrics": metrics}})
        if sc.get("instruments"):
            msgs.append({"type": "INSTRUMENTS", "body": sc["instruments"]})
        if account_id:
            mine = data.get(account_id, {})
            msgs.append({"type": "POSITIONS", "accountId": account_id, "body": mine.get("positions", [])})
            msgs.append({"type": "ORDERS", "accountId": account_id, "body": mine.get("orders", [])})
        if "locate_destinations" in sc:
            msgs.append({"type": "SHORT_LOCATE_DESTINATIONS", "body": {"destinationCodes": sc["locate_destinations"]}})
        if "locate_orders" in sc:
            msgs.append({"type": "SHORT_LOCATE_ORDER", "accountId": account_id,
                         "body": sc["locate_orders"] + self.issued})
        if "default_routes" in sc:
            msgs.append({"type": "CMEG_DEFAULT_BROKERAGE_ROUTING", "body": {"defaultRoutes": sc["default_routes"]}})
        msgs.append({"type": "USER_SETTINGS", "body": {"settings": settings}})
        return msgs

    # ---- HTTP handlers -----------------------------------------------------------------
    async def login_page(self, request):
        self.record_request(request, await request.text())
        if (held := await self.hold_if_silent("login_page")) is not None:
            return held
        csrf = "" if self.faults.get("no_csrf") else \
            f'<meta name="csrf" content="{self.scenario.get("csrf_token", "csrf-token-1")}">'
        resp = web.Response(text=LOGIN_PAGE.format(csrf=csrf), content_type="text/html")
        resp.headers.add("Set-Cookie", f"JSESSIONID={uuid.uuid4().hex}; Path=/; HttpOnly")
        return resp

    async def login(self, request):
        text = await request.text()
        # The password is a test value from the scenario; recorded so tests can check the body.
        self.record_request(request, text)
        if (held := await self.hold_if_silent("login")) is not None:
            return held
        try:
            given = json.loads(text)
        except ValueError:
            return web.json_response({"error": "bad body"}, status=400)
        creds = self.scenario.get("credentials", {})
        if self.faults.get("login_status"):
            return web.Response(status=self.faults["login_status"], text="login refused")
        ok = given == {"username": creds.get("username"), "password": creds.get("password")}
        if not ok:
            return web.json_response({"loginInfoTO": {"successful": False, "errorMessage": "Invalid credentials"}})
        sid = uuid.uuid4().hex
        self.sessions[sid] = self.new_session()
        resp = web.json_response({"loginInfoTO": {"successful": True, "userLogin": creds.get("username")}})
        resp.headers.add("Set-Cookie", f"DXTSID={sid}; Path=/; Secure; HttpOnly")
        resp.headers.add("Set-Cookie", "LOGIN_STATE=ok; Path=/")
        return resp

    async def switch(self, request):
        self.record_request(request, await request.text())
        session = self.session_of(request)
        account_id = request.query.get("accountId", "")
        status = self.faults.get("switch_status")
        if status:
            resp = web.Response(status=status, text=f"switch refused for {account_id}")
            resp.headers.add("Set-Cookie", "SWITCH_STATE=refused; Path=/")
            return resp
        if session is None:
            return web.Response(status=401, text="no session")
        if self.account(account_id) is None:
            return web.Response(status=404, text=f"unknown account {account_id}")
        session["account"] = account_id
        for ws in list(session["sockets"]):
            try:
                await ws.send_str(self.frame({"type": "ACCOUNT_SWITCHED", "body": {"accountId": account_id}}))
            except ConnectionError:
                pass
        resp = web.json_response({})
        resp.headers.add("Set-Cookie", f"ACCOUNT={account_id}; Path=/")
        return resp

    async def settings(self, request):
        text = await request.text()
        self.record_request(request, text)
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        if request.method == "PUT":
            status = self.faults.get("settings_put_status")
            if status:
                return web.Response(status=status, text="settings refused")
            try:
                session["settings"].update(json.loads(text).get("settings", {}))
            except (ValueError, AttributeError):
                return web.Response(status=400, text="bad settings")
        resp = web.json_response({"settings": session["settings"]})
        resp.headers.add("Set-Cookie", "REFRESHED=1; Path=/")
        return resp

    async def suggest(self, request):
        self.record_request(request, await request.text())
        if self.session_of(request) is None:
            return web.Response(status=401, text="no session")
        text = request.query.get("text", "")
        found = [{"id": i.get("id"), "name": i.get("symbol"), "description": i.get("description"),
                  "type": i.get("type"), "exchange": i.get("exchange"), "tickSize": i.get("priceIncrement")}
                 for i in self.scenario.get("instruments", []) if text and str(i.get("symbol", "")).startswith(text)]
        return web.json_response({"suggests": found})

    async def instrument_info(self, request):
        self.record_request(request, await request.text())
        if self.session_of(request) is None:
            return web.Response(status=401, text="no session")
        symbol = request.query.get("symbol", "")
        for instrument in self.scenario.get("instruments", []):
            if instrument.get("symbol") == symbol:
                return web.json_response(instrument)
        return web.Response(status=404, text=f"no instrument {symbol}")

    async def accepted(self, request):
        """Subscriptions and cancels: recorded and answered with an empty object."""
        def answer(session):
            self.market_pushes(request, session)
            return {}, []
        return await self.rest(request, answer)

    def market_pushes(self, request, session):
        pushed = session.setdefault("market_pushed", set())
        entries = self.scenario.get("market_pushes", {}).get(request.path)
        if not entries or request.path in pushed:
            return
        pushed.add(request.path)
        for entry in entries:
            self.later(self.push(session, [entry["message"]], entry.get("delay_ms", 0)))

    # ---- market data -------------------------------------------------------------------
    async def subscribed(self, request):
        """A market-data subscription: recorded, answered with an empty object, and the
        session's symbol lists changed; the pump pushes the data."""
        text = await request.text()
        self.record_request(request, text)
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        try:
            body = json.loads(text)
        except ValueError:
            body = {}
        key = {"/api/marketdata": "quotes", "/api/marketdepth": "ladders", "/api/timeandsale": "prints"}[request.path]

        def symbols(entries):
            out = []
            for e in entries or []:
                sym = e.get("symbol") if isinstance(e, dict) else e
                if isinstance(e, dict) and e.get("modelFilter") != "ORDER":
                    continue
                if isinstance(sym, str) and sym not in out:
                    out.append(sym)
            return out

        for sym in symbols(body.get("symbolsToAdd")):
            if sym not in session[key]:
                session[key].append(sym)
        for sym in symbols(body.get("symbolsToRemove")):
            if sym in session[key]:
                session[key].remove(sym)
        self.market_pushes(request, session)
        if session["pump"] is None:
            session["pump"] = asyncio.ensure_future(self.pump(session))
            self.tasks.add(session["pump"])
        resp = self.answer(request, {})
        return resp if resp is not None else web.Response(status=499)

    def market_messages(self, session):
        market = self.scenario.get("market", {})
        msgs = []
        quotes = [dict(market["quotes"][s], symbol=s) for s in session["quotes"] if s in market.get("quotes", {})]
        if quotes:
            msgs.append({"type": "QUOTE", "body": quotes})
        fresh = [s for s in session["quotes"] if s in market.get("summaries", {}) and s not in session["summarised"]]
        if fresh:
            session["summarised"].update(fresh)
            msgs.append({"type": "SUMMARY", "body": [dict(market["summaries"][s], symbol=s) for s in fresh]})
        for s in session["ladders"]:
            book = market.get("ladders", {}).get(s)
            if book is not None:
                msgs.append({"type": "LADDER", "body": [{
                    "orderBookSymbol": {"symbol": s, "modelFilter": "ORDER"},
                    "bids": [{"price": p, "size": n} for p, n in book.get("bids", [])],
                    "asks": [{"price": p, "size": n} for p, n in book.get("asks", [])]}]})
        blocks = []
        for s in session["prints"]:
            prints = market.get("prints", {}).get(s, [])
            if not prints:
                continue
            entries = []
            for _ in range(market.get("batch", 1)):
                i = session["print_at"].get(s, 0)
                p = prints[i % len(prints)]
                session["print_at"][s] = i + 1
                entry = {"time": p[3] if len(p) > 3 else int(time.time() * 1000), "price": p[0], "size": p[1]}
                if len(p) > 2 and p[2]:
                    entry["exchangeCode"] = p[2]
                entries.append(entry)
            blocks.append({"symbol": s, "list": entries})
        if blocks:
            msgs.append({"type": "TIME_AND_SALE", "body": blocks})
        return msgs

    async def pump(self, session):
        rate = self.scenario.get("market", {}).get("rate_ms", 200) / 1000
        while True:
            for ws in list(session["sockets"]):
                for msg in self.market_messages(session):
                    try:
                        await ws.send_str(self.frame(msg))
                    except ConnectionError:
                        pass
            await asyncio.sleep(rate)

    # ---- order entry, short locates, order history ---------------------------------------
    def endpoint_fault(self, request):
        return self.faults.get("endpoints", {}).get(request.path)

    def answer(self, request, body, status=200, set_cookie=()):
        """The normal answer, unless the scenario injects a fault for this path."""
        fault = self.endpoint_fault(request)
        if fault is not None:
            if fault.get("drop"):
                request.transport.close()
                return None
            status = fault.get("status", 200)
            body = fault.get("body", "")
            set_cookie = fault.get("set_cookie", [])
        if isinstance(body, (dict, list)):
            resp = web.json_response(body, status=status)
        else:
            resp = web.Response(status=status, text=body, content_type="text/plain")
        for value in set_cookie:
            resp.headers.add("Set-Cookie", value)
        return resp

    async def push(self, session, messages, delay_ms):
        await asyncio.sleep(delay_ms / 1000)
        for ws in list(session["sockets"]):
            for msg in messages:
                try:
                    await ws.send_str(self.frame(msg))
                except ConnectionError:
                    pass

    async def close_sockets(self, session, delay_ms):
        await asyncio.sleep(delay_ms / 1000)
        for ws in list(session["sockets"]):
            await ws.close(code=1001, message=b"going away")

    def later(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def rest(self, request, make_answer):
        """Records the request, checks the session and answers; make_answer(session) returns
        (body, set_cookie) and may schedule WebSocket pushes."""
        self.record_request(request, await request.text())
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        body, cookies = make_answer(session)
        resp = self.answer(request, body, set_cookie=cookies)
        # A dropped answer: the transport is already closed, so nothing of this reaches the client.
        return resp if resp is not None else web.Response(status=499)

    def locate_issued(self, request, session):
        settings = self.scenario.get("locate_quote", {})
        mode = settings.get("mode", "quote")
        symbol = request.query.get("symbol", "")
        quantity = int(request.query.get("quantity", "0") or 0)
        if self.endpoint_fault(request) is None:
            if settings.get("noise_symbol"):
                noise = {"type": "SHORT_LOCATE_UPDATE",
                         "body": {"id": "NOISE-1", "symbol": settings["noise_symbol"], "quantity": 1,
                                  "status": "QUOTED", "availableQuantity": 1, "ratePerShare": 0.5}}
                self.later(self.push(session, [noise], settings.get("noise_delay_ms", 0)))
            self.locate_count += 1
            locate_id = str(73000000000000 + self.locate_count)
            update = {"id": locate_id, "symbol": symbol, "quantity": quantity, "destination": "LOCA",
                      "status": "PENDING"}
            if mode == "quote":
                rate = settings.get("rate", 0.0123456)
                update.update({"status": "QUOTED", "availableQuantity": quantity, "ratePerShare": rate,
                               "totalCost": round(quantity * rate, 6),
                               "expiresAt": settings.get("expires_at", "2026-01-02T15:30:00Z")})
                if self.scenario.get("remember_locates"):
                    # Later logins list the quoted locate among their locate orders.
                    self.issued.append({
                        "orderId": int(locate_id), "createdTime": int(time.time() * 1000),
                        "state": "LOCATE_OFFER_RECEIVED", "symbol": symbol, "requestedQuantity": quantity,
                        "offerQuantity": quantity, "offerPrice": rate, "totalPrice": update["totalCost"],
                        "provider": "LOCA"})
            delay = settings.get("delay_ms", 200)
            if mode in ("quote", "pending"):
                self.later(self.push(session, [{"type": "SHORT_LOCATE_UPDATE", "body": update}], delay))
            elif mode == "close":
                self.later(self.close_sockets(session, delay))
        return self.scenario.get("locate_issue_answer", {"status": "SUBMITTED"}), ["SLS_TOKEN=issued; Path=/"]

    def history_requested(self, session):
        orders = [{"type": "ORDERS", "accountId": entry["accountId"], "body": entry["orders"]}
                  for entry in self.scenario.get("history", [])]
        if self.faults.get("history_close"):
            self.later(self.close_sockets(session, self.scenario.get("history_delay_ms", 100)))
        elif orders:
            self.later(self.push(session, orders, self.scenario.get("history_delay_ms", 100)))
        return {}, []

    async def locate_issue(self, request):
        return await self.rest(request, lambda session: self.locate_issued(request, session))

    def locate_answered(self, request):
        if self.endpoint_fault(request) is None:
            locate_id = request.query.get("shortLocateOrderId") or request.query.get("locateId")
            state = "LOCATE_OFFER_ACCEPTED" if request.path.endswith("/accept") else "REJECTED"
            for entry in self.issued:
                if str(entry["orderId"]) == locate_id:
                    entry["state"] = state
        return {"status": "OK"}, []

    async def locate_answer(self, request):
        return await self.rest(request, lambda session: self.locate_answered(request))

    async def history(self, request):
        return await self.rest(request, self.history_requested)

    async def pre_check(self, request):
        answer = self.scenario.get("pre_check_answer", {
            "resultingBP": 3812.4567, "estimatedBPEffect": -187.54321, "metrics": {"potentialDayTrader": False}})
        return await self.rest(request, lambda session: (answer, []))

    async def order(self, request):
        answer = self.scenario.get("order_answer", {"orderId": 9100, "status": "ACCEPTED"})
        if "trading" in self.scenario:
            text = await request.text()
            return await self.rest(request, lambda session: self.trading_order(session, text))
        return await self.rest(request, lambda session: (answer, []))

    async def close_position(self, request):
        if "trading" in self.scenario:
            text = await request.text()
            return await self.rest(request, lambda session: self.trading_close(session, text))
        return await self.rest(request, lambda session: ({"status": "ACCEPTED"}, []))

    async def cancel(self, request):
        if "trading" not in self.scenario:
            return await self.accepted(request)
        self.record_request(request, await request.text())
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        return self.trading_cancel(request, session)

    async def market_data(self, request):
        if "trading" in self.scenario:
            text = await request.text()
            return await self.rest(request, lambda session: self.trading_quotes(session, text))
        return await self.subscribed(request)

    # ---- trading: the fate of orders, cancels and closes ----------------------------------
    # "trading" {"mode": "accept" | "fill" | "reject" | "reject_message" | "silent",
    #            "reason": rejection text, "delay_ms": before the ORDERS push (default 100),
    #            "cancel": "cancel" | "silent", "quotes": {symbol: {"bid", "ask", "markPrice"}},
    #            "echo_request_id": true to answer an order with its "requestId" too}
    # An order is answered {"orderId": N} and then, by mode: WORKING; WORKING then COMPLETED
    # (filled); REJECTED with its rejectReason in ORDERS; a TRADE_LOG MESSAGE naming the order
    # as rejected; nothing. Order records echo the request id as "clientOrderId". A cancel of a
    # known order chain pushes it CANCELED; an unknown chain is answered 404. A close request
    # becomes a closing order that fills. Quotes are pushed on a market-data subscription.
    def trading_push(self, session, messages):
        self.later(self.push(session, messages, self.scenario["trading"].get("delay_ms", 100)))

    def trading_record(self, order_id, account, symbol, side, quantity, request_id, status, filled=0.0, reason=None,
                       order_type="MARKET"):
        record = {"orderId": order_id, "orderChainId": order_id, "clientOrderId": request_id, "account": account,
                  "instrument": symbol, "side": side, "type": order_type, "quantity": quantity,
                  "filledQuantity": filled, "remainingQuantity": abs(quantity) - filled, "status": status,
                  "tif": "DAY"}
        if reason is not None:
            record["rejectReason"] = reason
        return record

    def trading_new_id(self):
        self.trading_count = getattr(self, "trading_count", 0) + 1
        return 9100 + self.trading_count

    def trading_fate(self, session, account, record):
        settings = self.scenario["trading"]
        mode = settings.get("mode", "accept")
        messages = []
        if mode in ("accept", "fill"):
            messages.append({"type": "ORDERS", "accountId": account, "body": [dict(record, status="WORKING")]})
            self.trading_orders().append(dict(record, status="WORKING"))
        if mode == "fill":
            messages.append({"type": "ORDERS", "accountId": account,
                             "body": [dict(record, status="COMPLETED", filledQuantity=abs(record["quantity"]),
                                           remainingQuantity=0)]})
        if mode == "reject":
            messages.append({"type": "ORDERS", "accountId": account,
                             "body": [dict(record, status="REJECTED", rejectReason=settings.get("reason", "rejected"))]})
        if mode == "reject_message":
            messages.append({"type": "MESSAGE", "accountId": account, "body": [{
                "messageCategory": "TRADE_LOG",
                "parameters": {"orderStatus": "REJECTED", "rejectReason": settings.get("reason", "rejected"),
                               "symbol": record["instrument"], "orderKey": str(record["orderId"])}}]})
        if messages:
            self.trading_push(session, messages)

    def trading_orders(self):
        if not hasattr(self, "placed_orders"):
            self.placed_orders = []
        return self.placed_orders

    def trading_order(self, session, text):
        if self.endpoint_fault_path("/api/orders/single") is not None:
            return {}, []
        body = json.loads(text)
        order_id = self.trading_new_id()
        leg = body["legs"][0]
        record = self.trading_record(order_id, body.get("accountId"), leg["symbol"], body["orderSide"],
                                     body["quantity"], body["requestId"], "NEW", order_type=body["orderType"])
        self.trading_fate(session, body.get("accountId"), record)
        answer = {"orderId": order_id}
        if self.scenario["trading"].get("echo_request_id"):
            answer["requestId"] = body["requestId"]
        return self.scenario.get("order_answer", answer), []

    def trading_close(self, session, text):
        body = json.loads(text)
        key = body["positionKey"]
        order_id = self.trading_new_id()
        account = key.get("accountId")
        quantity = 0
        for position in self.scenario.get("data", {}).get(account, {}).get("positions", []):
            if position.get("positionKey", {}).get("positionCode") == key["positionCode"]:
                quantity = -position.get("quantity", 0)
        record = self.trading_record(order_id, account, key["symbol"], "SELL" if quantity < 0 else "BUY", quantity,
                                     body["requestId"], "NEW")
        self.trading_fate(session, account, record)
        return {"status": "ACCEPTED"}, []

    def trading_cancel(self, request, session):
        chain = request.query.get("orderChainId", "")
        account = request.query.get("accountId", "")
        known = [o for o in self.scenario.get("data", {}).get(account, {}).get("orders", []) + self.trading_orders()
                 if str(o.get("orderChainId")) == chain]
        if not known:
            return web.Response(status=404, text=f"order chain {chain} not found")
        if self.scenario["trading"].get("cancel", "cancel") == "cancel":
            self.trading_push(session, [{"type": "ORDERS", "accountId": account,
                                         "body": [dict(known[0], status="CANCELED")]}])
        return web.json_response({})

    def trading_quotes(self, session, text):
        quotes = self.scenario["trading"].get("quotes", {})
        wanted = json.loads(text).get("symbolsToAdd", [])
        body = [dict(quotes[s], symbol=s) for s in wanted if s in quotes]
        if body:
            self.later(self.push(session, [{"type": "QUOTE", "body": body}], 50))
        return {}, []

    def endpoint_fault_path(self, path):
        return self.faults.get("endpoints", {}).get(path)

    async def connector(self, request):
        self.record_request(request, None, kind="ws_open")
        if (held := await self.hold_if_silent("connector")) is not None:
            return held
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        session["sockets"].add(ws)
        self.streams.add(ws)
        reader = asyncio.ensure_future(self.read_socket(ws, session))
        try:
            tracking = str(uuid.uuid4())
            hello = f"{tracking}|{int(time.time() * 1000)}|X|"
            await ws.send_str(f"{len(hello)}|{hello}")
            await self.send_burst(ws, self.burst(session["account"], session["settings"]))
            if self.faults.get("ws_close_after_burst"):
                await ws.close(code=4001, message=b"bye")
            await reader
        finally:
            session["sockets"].discard(ws)
            self.streams.discard(ws)
            reader.cancel()
        return ws

    async def close_streams(self):
        """Closes every open stream ("going away"), so that stopping does not wait on a client
        that keeps its socket open."""
        if self.streams:
            await asyncio.wait([asyncio.ensure_future(ws.close(code=WSCloseCode.GOING_AWAY)) for ws in self.streams],
                               timeout=2)

    async def read_socket(self, ws, session):
        async for msg in ws:
            if msg.type != WSMsgType.TEXT:
                continue
            self.record({"kind": "ws_message", "data": msg.data})
            try:
                parsed = json.loads(msg.data)
            except ValueError:
                continue
            if isinstance(parsed, dict) and parsed.get("type") == "SAVE_USER_SETTINGS":
                session["settings"].update(parsed.get("body", {}).get("settings", {}))


def listening_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    return sock


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    with open(args.scenario, encoding="utf-8") as f:
        platform = Platform(json.load(f), args.record)

    app = web.Application()
    app.router.add_get("/", platform.login_page)
    app.router.add_post("/api/auth/login", platform.login)
    app.router.add_post("/api/accounts/switch", platform.switch)
    app.router.add_route("GET", "/api/users/settings", platform.settings)
    app.router.add_route("PUT", "/api/users/settings", platform.settings)
    app.router.add_get("/client/connector", platform.connector)
    app.router.add_get("/api/suggest/multiasset", platform.suggest)
    app.router.add_get("/api/instruments/info", platform.instrument_info)
    app.router.add_route("PUT", "/api/instruments/subscribeInstrumentSymbols", platform.accepted)
    for path in ("/api/marketdepth", "/api/timeandsale"):
        app.router.add_route("PUT", path, platform.subscribed)
    app.router.add_route("PUT", "/api/marketdata", platform.market_data)
    app.router.add_route("DELETE", "/api/orders/cancel", platform.cancel)
    app.router.add_post("/api/prospectiveMetrics/orders/single", platform.pre_check)
    app.router.add_post("/api/orders/single", platform.order)
    app.router.add_post("/api/positions/close", platform.close_position)
    app.router.add_post("/api/shortlocate/issue", platform.locate_issue)
    app.router.add_post("/api/shortlocate/accept", platform.locate_answer)
    app.router.add_post("/api/shortlocate/decline", platform.locate_answer)
    app.router.add_post("/api/orders/historyToOrders", platform.history)

    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    plain = listening_socket()
    await web.SockSite(runner, plain).start()
    https_port = 0
    if args.tls_cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        secure = listening_socket()
        await web.SockSite(runner, secure, ssl_context=ctx).start()
        https_port = secure.getsockname()[1]
    print(f"ready http={plain.getsockname()[1]} https={https_port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    platform.stopping.set()
    await platform.close_streams()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
