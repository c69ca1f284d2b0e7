"""The four account views over a real login, handshake and account switch."""

from conftest import PASSWORD, USERNAME, run_cli_many, write_config

SEC_CH_UA = '"Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133"'
USER_AGENT = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/133.0.0.0 Safari/537.36")


def names(headers):
    return [name for name, _ in headers]


def header(entry, name):
    values = [v for n, v in entry["headers"] if n.lower() == name.lower()]
    assert len(values) == 1, (name, entry["headers"])
    return values[0]


def test_views_without_configured_account(simulator, tmp_path):
    sim = simulator()
    config = write_config(tmp_path, sim.http_url + "/")
    status, positions, orders, accounts = run_cli_many(
        [(config, "status"), (config, "positions"), (config, "orders"), (config, "accounts")])

    for run in (status, positions, orders, accounts):
        assert run.returncode == 0, run.stderr
        # The trailing "/" of base_url is kept in the connecting line, dropped from requests.
        assert run.err_lines[0] == f"Connecting to {sim.http_url}/ (Dxtrade)..."
        assert run.err_lines[1:5] == [
            '[connect] Account switch: target=ACC1, current=Some("ACC1"), needs_new_ws=false',
            "[connect] Pre-drain short locate: 2 destinations, 0 requests",
            "[connect] Post-drain short locate: 2 destinations, 0 requests",
            "[connect] Final short locate: 2 destinations, 0 requests",
        ]
        assert len(run.err_lines) == 6
        assert run.err_lines[-1].endswith('] [connect] Final cookie keys: ["ACCOUNT", "DXTSID", "JSESSIONID", '
                                          '"LOGIN_STATE"]')

    assert status.out_lines == [
        "=== Account Status ===",
        "Account:  ACC1 (DEMO1)",
        "Type:     Paper",
        "Currency: USD",
        "",
        "--- Metrics ---",
        f"Equity:          {1234.5:>12.2f}",
        f"Cash Balance:    {1000:>12.2f}",
        f"Available Funds: {2000.25:>12.2f}",
        f"Open P&L:        {-12.5:>12.2f}",
        f"Initial Margin:  {300:>12.2f}",
        "",
        "Positions: 2",
        "Orders:    2",
    ]
    assert positions.out_lines == [
        f"{'Symbol':<10} {'Qty':>8} {'Cost':>12} {'Cost Basis':>12}",
        "-" * 46,
        # AAPL comes from the instrument list (the position carries only its instrument id).
        f"{'AAPL':<10} {100:>8.1f} {18950.5:>12.2f} {189.505:>12.2f}",
        f"{'P-CODE-ONLY':<10} {-20:>8.1f} {-840:>12.2f} {42:>12.2f}",
    ]
    assert orders.out_lines == [
        f"{'Symbol':<10} {'Side':>6} {'Type':>8} {'Qty':>8} {'Price':>10} {'Status':>10}",
        "-" * 57,
        f"{'MSFT':<10} {'BUY':>6} {'LIMIT':>8} {10:>8.1f} {410.25:>10.2f} {'WORKING':>10}",
        f"{'TSLA':<10} {'SELL':>6} {'MARKET':>8} {0:>8.1f} {0:>10.2f} {'PENDING':>10}",
    ]
    assert accounts.out_lines == [
        "=== Accounts ===",
        "  ACC1 (DEMO1) - Paper STOCK, ETF *",
        "  2002 (DEMO2) - Paper ",
        "  LIVE9 (REAL9) - Live STOCK",
    ]

    # Four logins, each with one WebSocket (the account did not change) and one switch.
    assert len(sim.records("ws_open")) == 4
    switches = sim.records("http", "/api/accounts/switch")
    assert [s["query"] for s in switches] == [[["accountId", "ACC1"]]] * 4

    page = sim.records("http", "/")[0]
    assert page["method"] == "GET"
    assert page["headers"] == [
        ["Host", f"127.0.0.1:{sim.http_port}"],
        ["User-Agent", USER_AGENT],
        ["Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                   "image/apng,*/*;q=0.8"],
        ["Accept-Language", "en-US,en;q=0.9"],
        ["Accept-Encoding", "gzip, deflate, br, zstd"],
        ["Sec-CH-UA", SEC_CH_UA],
        ["Sec-CH-UA-Mobile", "?0"],
        ["Sec-CH-UA-Platform", '"Linux"'],
        ["Sec-Fetch-Dest", "document"],
        ["Sec-Fetch-Mode", "navigate"],
        ["Sec-Fetch-Site", "none"],
        ["Sec-Fetch-User", "?1"],
        ["Upgrade-Insecure-Requests", "1"],
    ]

    api_common = ["Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                  "Sec-Fetch-Site", "Origin", "Referer", "Cookie"]
    login = sim.records("http", "/api/auth/login")[0]
    assert names(login["headers"]) == ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                                       "Accept-Encoding", "X-Requested-With", *api_common, "Content-Length"]
    # Compact, members in alphabetical order.
    assert login["body"] == f'{{"password":"{PASSWORD}","username":"{USERNAME}"}}'
    assert header(login, "Content-Type") == "application/json; charset=UTF-8"
    assert header(login, "Origin") == sim.http_url
    assert header(login, "Referer") == sim.http_url + "/"
    assert header(login, "Cookie").startswith("JSESSIONID=")

    switch = switches[0]
    assert names(switch["headers"])[:8] == ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                                            "Accept-Encoding", "X-Requested-With", "X-CSRF-Token"]
    assert names(switch["headers"])[8:17] == api_common
    assert header(switch, "X-CSRF-Token") == "c5rf-7f3a-token"
    assert switch["body"] == ""

    upgrade = sim.records("ws_open")[0]
    assert upgrade["raw_path"] == (
        "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
        "&guest-mode=false")
    assert names(upgrade["headers"]) == ["Host", "Cookie", "Origin", "Connection", "Upgrade",
                                         "Sec-WebSocket-Version", "Sec-WebSocket-Key"]
    assert header(upgrade, "Host") == f"127.0.0.1:{sim.http_port}"
    assert header(upgrade, "Origin") == sim.http_url
    assert len(header(upgrade, "Sec-WebSocket-Key")) == 24

    # ACC1 has a STOCK route but no saved user route: the route is saved over the WebSocket.
    saves = [m["data"] for m in sim.records("ws_message") if m["data"] != "X"]
    assert saves == ['{"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"ARCA"}},'
                     '"type":"SAVE_USER_SETTINGS"}'] * 4
    assert sim.records("http", "/api/users/settings") == []
