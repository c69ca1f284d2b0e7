#!/usr/bin/python3
"""A DXtrade web platform on 127.0.0.1 for end-to-end tests and the demo.

One process serves plain HTTP and, given a certificate, HTTPS on two ports; both carry the
login page (with the CSRF meta markers), the login, the account switch, the user settings
and the Atmosphere WebSocket at /client/connector. A scenario file (JSON) chooses the
credentials, accounts, the data pushed in the WebSocket's initial burst and injected
faults. It also answers symbol suggestions and instrument
info from the scenario's instruments, and accepts the market-data subscriptions and order
cancels. Every request and every WebSocket message received is appended to the record
file as one JSON line, so tests can assert what the client sent.

Scenario keys: "credentials" {username, password}; "csrf_token"; "accounts" (DXtrade account
records); "current_account" (id or null); "data" {account id: {metrics, positions, orders}};
"instruments"; "locate_destinations"; "locate_orders"; "default_routes"; "user_settings"
(the starting settings of every login); "faults": no_csrf, login_status, switch_status,
settings_put_status (HTTP statuses to answer with), ws_no_accounts (burst without ACCOUNTS),
ws_close_after_burst (close code 4001 after the burst), ws_without_login (upgrade without a
session cookie).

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

from aiohttp import WSMsgType, web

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

    # ---- recording -------------------------------------------------------------------
    def record(self, entry):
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
    def new_session(self):
        return {"account": self.scenario.get("current_account"), "sockets": set(),
                "settings": dict(self.scenario.get("user_settings", {}))}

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
        text = json.dumps(message, separators=(",", ":"))
        return f"{len(text)}|{text}"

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
            msgs.append({"type": "SHORT_LOCATE_ORDER", "accountId": account_id, "body": sc["locate_orders"]})
        if "default_routes" in sc:
            msgs.append({"type": "CMEG_DEFAULT_BROKERAGE_ROUTING", "body": {"defaultRoutes": sc["default_routes"]}})
        msgs.append({"type": "USER_SETTINGS", "body": {"settings": settings}})
        return msgs

    # ---- HTTP handlers -----------------------------------------------------------------
    async def login_page(self, request):
        self.record_request(request, await request.text())
        csrf = "" if self.faults.get("no_csrf") else \
            f'<meta name="csrf" content="{self.scenario.get("csrf_token", "csrf-token-1")}">'
        resp = web.Response(text=LOGIN_PAGE.format(csrf=csrf), content_type="text/html")
        resp.headers.add("Set-Cookie", f"JSESSIONID={uuid.uuid4().hex}; Path=/; HttpOnly")
        return resp

    async def login(self, request):
        text = await request.text()
        # The password is a test value from the scenario; recorded so tests can check the body.
        self.record_request(request, text)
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
        self.record_request(request, await request.text())
        if self.session_of(request) is None:
            return web.Response(status=401, text="no session")
        return web.json_response({})

    async def connector(self, request):
        self.record_request(request, None, kind="ws_open")
        session = self.session_of(request)
        if session is None:
            return web.Response(status=401, text="no session")
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        session["sockets"].add(ws)
        reader = asyncio.ensure_future(self.read_socket(ws, session))
        try:
            tracking = str(uuid.uuid4())
            hello = f"{tracking}|{int(time.time() * 1000)}|X|"
            await ws.send_str(f"{len(hello)}|{hello}")
            for msg in self.burst(session["account"], session["settings"]):
                await ws.send_str(self.frame(msg))
            if self.faults.get("ws_close_after_burst"):
                await ws.close(code=4001, message=b"bye")
            await reader
        finally:
            session["sockets"].discard(ws)
            reader.cancel()
        return ws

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
    for path in ("/api/instruments/subscribeInstrumentSymbols", "/api/marketdata", "/api/marketdepth",
                 "/api/timeandsale"):
        app.router.add_route("PUT", path, platform.accepted)
    app.router.add_route("DELETE", "/api/orders/cancel", platform.accepted)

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
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
