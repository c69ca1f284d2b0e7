"""The four account views over a real login, handshake and account switch."""

import pytest

from conftest import PASSWORD, USERNAME, header, run_cli_many, write_config

SEC_CH_UA = '"Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133"'
USER_AGENT = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/133.0.0.0 Safari/537.36")
# The headers every API request carries after its own, in this order.
API_COMMON = ["Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
              "Sec-Fetch-Site", "Origin", "Referer", "Cookie"]


def names(headers):
    return [name for name, _ in headers]


class Views:
    """The four view commands, run at once against one simulator with no configured account."""

    def __init__(self, sim, runs):
        self.sim = sim
        self.status, self.positions, self.orders, self.accounts = runs


@pytest.fixture(scope="module")
def views(module_simulator, tmp_path_factory):
    sim = module_simulator()
    config = write_config(tmp_path_factory.mktemp("views"), sim.http_url + "/")
    return Views(sim, run_cli_many([(config, "status"), (config, "positions"), (config, "orders"),
                                    (config, "accounts")]))


@pytest.mark.parametrize("command", ["status", "positions", "orders", "accounts"])
def test_each_view_connects_with_the_same_lines(views, command):
    run = getattr(views, command)
    sim = views.sim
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


def test_status_view(views):
    assert views.status.out_lines == [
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


def test_positions_view(views):
    assert views.positions.out_lines == [
        f"{'Symbol':<10} {'Qty':>8} {'Cost':>12} {'Cost Basis':>12}",
        "-" * 46,
        # AAPL comes from the instrument list (the position carries only its instrument id).
        f"{'AAPL':<10} {100:>8.1f} {18950.5:>12.2f} {189.505:>12.2f}",
        f"{'P-CODE-ONLY':<10} {-20:>8.1f} {-840:>12.2f} {42:>12.2f}",
    ]


def test_orders_view(views):
    assert views.orders.out_lines == [
        f"{'Symbol':<10} {'Side':>6} {'Type':>8} {'Qty':>8} {'Price':>10} {'Status':>10}",
        "-" * 57,
        f"{'MSFT':<10} {'BUY':>6} {'LIMIT':>8} {10:>8.1f} {410.25:>10.2f} {'WORKING':>10}",
        f"{'TSLA':<10} {'SELL':>6} {'MARKET':>8} {0:>8.1f} {0:>10.2f} {'PENDING':>10}",
    ]


def test_accounts_view(views):
    assert views.accounts.out_lines == [
        "=== Accounts ===",
        "  ACC1 (DEMO1) - Paper STOCK, ETF *",
        "  2002 (DEMO2) - Paper ",
        "  LIVE9 (REAL9) - Live STOCK",
    ]


def test_one_websocket_and_one_switch_per_login(views):
    sim = views.sim
    # Four logins, each with one WebSocket (the account did not change) and one switch.
    assert len(sim.records("ws_open")) == 4
    switches = sim.records("http", "/api/accounts/switch")
    assert [s["query"] for s in switches] == [[["accountId", "ACC1"]]] * 4


def test_login_page_request_headers(views):
    sim = views.sim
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


def test_login_request(views):
    sim = views.sim
    login = sim.records("http", "/api/auth/login")[0]
    assert names(login["headers"]) == ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                                       "Accept-Encoding", "X-Requested-With", *API_COMMON, "Content-Length"]
    # Compact, members in alphabetical order.
    assert login["body"] == f'{{"password":"{PASSWORD}","username":"{USERNAME}"}}'
    assert header(login, "Content-Type") == "application/json; charset=UTF-8"
    assert header(login, "Origin") == sim.http_url
    assert header(login, "Referer") == sim.http_url + "/"
    assert header(login, "Cookie").startswith("JSESSIONID=")


def test_switch_request(views):
    (switch, *_) = views.sim.records("http", "/api/accounts/switch")
    assert names(switch["headers"])[:8] == ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                                            "Accept-Encoding", "X-Requested-With", "X-CSRF-Token"]
    assert names(switch["headers"])[8:17] == API_COMMON
    assert header(switch, "X-CSRF-Token") == "c5rf-7f3a-token"
    assert switch["body"] == ""


def test_websocket_upgrade_request(views):
    sim = views.sim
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


def test_route_saved_over_the_websocket(views):
    sim = views.sim
    # ACC1 has a STOCK route but no saved user route: the route is saved over the WebSocket.
    saves = [m["data"] for m in sim.records("ws_message") if m["data"] != "X"]
    assert saves == ['{"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"ARCA"}},'
                     '"type":"SAVE_USER_SETTINGS"}'] * 4
    assert sim.records("http", "/api/users/settings") == []
