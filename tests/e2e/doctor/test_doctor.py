"""corvax-cli doctor against real peers: every check passes, and each kind of failure shows
its line and hint and ends with status 1. No run ever shows the stored credentials."""

import datetime
import json
import pathlib
import subprocess

import pytest

from conftest import PASSWORD, dxtrade_config, ibkr_config, make_dated_certs, run_doctor, write_config
from e2e_support import clear_secret, stop_process


def assert_all_ok(run):
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stderr == ""
    *checks, summary = run.lines
    assert checks and all(line.startswith("ok    ") for line in checks), run.stdout
    assert summary == f"{len(checks)} ok, 0 warn, 0 FAIL"


def test_all_pass_on_the_simulator_over_https(simulator, tmp_path):
    sim = simulator(tls_san="DNS:localhost,IP:127.0.0.1")
    config = dxtrade_config(tmp_path, f"https://localhost:{sim.https_port}")
    env = {"SSL_CERT_FILE": sim.ca_file}
    text = run_doctor(config, env=env)
    assert_all_ok(text)
    assert [l.split(":")[0] for l in text.lines[:-1]] == [
        "ok    config file", "ok    config permissions", "ok    config loads", "ok    config legacy credentials",
        "ok    config broker", "ok    config base URL", "ok    config risk limits", "ok    keyring session bus", "ok    keyring Secret Service",
        'ok    keyring entry "username"', 'ok    keyring entry "password"', "ok    dxtrade name resolves",
        "ok    dxtrade TCP connect", "ok    dxtrade TLS", "ok    dxtrade login page", "ok    dxtrade CSRF marker"]
    assert text.line("ok    dxtrade TLS: verified; subject ").endswith(" UTC")
    assert "names localhost 127.0.0.1, expires " in text.line("ok    dxtrade TLS")
    # The login page was fetched, and nothing else: no login, no stream.
    assert {r.get("path") for r in sim.records()} == {"/"}

    doc = json.loads(run_doctor(config, "--json", env=env).stdout)
    assert doc["ok"] is True
    assert [(c["area"], c["name"], c["verdict"]) for c in doc["checks"]] == [
        tuple(l.split(":")[0][6:].split(" ", 1)) + ("ok",) for l in text.lines[:-1]]
    assert all(c["hint"] is None for c in doc["checks"])


def test_all_pass_on_the_fake_gateway(gateway, tmp_path):
    gw = gateway({"accounts": ["DU1234567", "U7654321"]})
    run = run_doctor(ibkr_config(tmp_path, gw.address, client_id=17))
    assert_all_ok(run)
    assert run.line("ok    config risk limits") == "ok    config risk limits: max_quantity=500, max_notional=25000"
    assert run.line("ok    ibkr gateway address") == f"ok    ibkr gateway address: {gw.address}, client id 17"
    assert run.line("ok    ibkr API handshake") == "ok    ibkr API handshake: server version 178"
    assert run.line("ok    ibkr client id") == "ok    ibkr client id: 17 accepted"
    assert run.line("ok    ibkr managed accounts") == \
        "ok    ibkr managed accounts: DU1234567 (paper), U7654321 (live)"
    assert run.line("ok    ibkr account") == "ok    ibkr account: DU1234567 (paper) is used"
    # IBKR needs no credentials, so the keyring is not checked.
    assert not any(" keyring " in l for l in run.lines)
    # The handshake, the API start and the managed-accounts request reached the gateway, and nothing else.
    assert [m["id"] for m in gw.control({"cmd": "recorded"})["recorded"]] == ["handshake", "71", "17"]


def test_warnings_alone_pass_and_doctor_moves_no_credentials(simulator, tmp_path):
    sim = simulator()
    lines = ["[broker]", f'base_url = "{sim.http_url}"', 'username = "file-user"', 'password = "file-Secret-77"']
    config = write_config(tmp_path, lines, mode=0o644)
    before = pathlib.Path(config).read_text()
    run = run_doctor(config)
    assert run.returncode == 0, run.stdout
    assert run.line("warn  config permissions") == "warn  config permissions: mode 0644: other users can read the file"
    assert run.hint_after("warn  config permissions") == f"      fix: chmod 600 {config}"
    assert run.line("warn  config legacy credentials") == \
        'warn  config legacy credentials: "username" and "password" are still in the file in plain text'
    assert run.line("warn  config base URL").startswith(f"warn  config base URL: {sim.http_url} is not HTTPS")
    assert run.line("warn  config risk limits") == \
        "warn  config risk limits: none set: orders are checked against the instrument's increments only"
    assert run.hint_after("warn  config risk limits") == ("      fix: Add a [risk] table with max_quantity, max_notional "
                                                          "and price_collar_percent (see config.example.toml).")
    assert run.lines[-1].endswith(" ok, 4 warn, 0 FAIL")
    assert "file-Secret-77" not in run.stdout + run.stderr and "file-user" not in run.stdout
    # A diagnosis changes nothing: the file keeps its credentials, the keyring its entries.
    assert pathlib.Path(config).read_text() == before
    assert subprocess.run(["secret-tool", "lookup", "service", "corvax", "username", "password"],
                          capture_output=True, text=True).stdout == PASSWORD


def test_no_config_file(tmp_path):
    missing = str(tmp_path / "none.toml")
    run = run_doctor(missing)
    assert run.returncode == 1
    assert run.line("FAIL  config loads") == \
        f"FAIL  config loads: Config file not found: {missing}. Copy config.example.toml to {missing}"
    assert run.hint_after("FAIL  config loads") == \
        f"      fix: Copy config.example.toml to {missing} and fill in [broker]."
    # The keyring is still checked; nothing is said about a broker no file names.
    assert run.line("ok    keyring Secret Service")
    assert not any("dxtrade" in l or "ibkr" in l for l in run.lines)
    doc = json.loads(run_doctor(missing, "--json").stdout)
    assert doc["ok"] is False
    assert {"area": "config", "name": "loads", "verdict": "fail",
            "detail": f"Config file not found: {missing}. Copy config.example.toml to {missing}",
            "hint": f"Copy config.example.toml to {missing} and fill in [broker]."} in doc["checks"]


def test_missing_keyring_entry(simulator, tmp_path):
    sim = simulator()
    clear_secret("password")
    run = run_doctor(dxtrade_config(tmp_path, sim.http_url))
    assert run.returncode == 1
    assert run.line('ok    keyring entry "username"') == 'ok    keyring entry "username": stored (value not shown)'
    assert run.line('FAIL  keyring entry "password"').startswith('FAIL  keyring entry "password": ')
    assert run.hint_after('FAIL  keyring entry "password"') == (
        "      fix: No credentials saved. Open Settings and enter your broker username/password. From a shell: "
        'secret-tool store --label="corvax password" service corvax username password')
    # The road to the platform is still checked.
    assert run.line("ok    dxtrade login page")


def test_no_secret_service_on_the_bus(simulator, tmp_path):
    sim = simulator()
    conf = tmp_path / "bus.conf"
    conf.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={tmp_path}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>""")
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    try:
        address = bus.stdout.readline().strip()
        assert address, "dbus-daemon did not start"
        run = run_doctor(dxtrade_config(tmp_path, sim.http_url), env={"DBUS_SESSION_BUS_ADDRESS": address})
    finally:
        stop_process(bus)
    assert run.returncode == 1
    assert run.line("ok    keyring session bus")
    assert run.line("FAIL  keyring Secret Service").startswith("FAIL  keyring Secret Service: ")
    assert run.hint_after("FAIL  keyring Secret Service").startswith("      fix: No keyring backend available.")
    assert not any("keyring entry" in l for l in run.lines)


def test_live_account_guard_on_a_configured_live_account_listed_second(gateway, tmp_path):
    gw = gateway({"accounts": ["DU1234567", "U1111111"]})
    refused = run_doctor(ibkr_config(tmp_path, gw.address, account_id="U1111111", allow_live=False))
    assert refused.returncode == 1
    assert refused.line("FAIL  ibkr account") == \
        "FAIL  ibkr account: U1111111 (live) would be used, and allow_live is false"
    allowed = run_doctor(ibkr_config(tmp_path, gw.address, account_id="U1111111", allow_live=True))
    assert_all_ok(allowed)
    assert allowed.line("ok    ibkr account") == "ok    ibkr account: U1111111 (live) is used"


def test_closed_port(gateway, tmp_path):
    gw = gateway({"mode": "refuse"})
    run = run_doctor(ibkr_config(tmp_path, gw.address))
    assert run.returncode == 1
    assert run.line("FAIL  ibkr TCP connect") == \
        f"FAIL  ibkr TCP connect: connect to {gw.address} failed: Connection refused"
    assert run.hint_after("FAIL  ibkr TCP connect").startswith("      fix: Start TWS or IB Gateway")
    assert run.lines[-1].endswith(", 1 FAIL")


def test_client_id_in_use(gateway, tmp_path):
    gw = gateway({"mode": "reject_client_id"})
    run = run_doctor(ibkr_config(tmp_path, gw.address, client_id=5))
    assert run.returncode == 1
    assert run.line("ok    ibkr API handshake") == "ok    ibkr API handshake: answered"
    assert run.line("FAIL  ibkr client id") == (
        "FAIL  ibkr client id: TWS rejected the connection (client id 5): error 326: Unable to connect as the "
        "client id is already in use. Retry with a unique client id.")
    assert run.hint_after("FAIL  ibkr client id") == (
        "      fix: Another API client is connected with client id 5: close it, or set a different client_id "
        "in [broker].")


def test_tls_with_a_wrong_host_or_an_untrusted_ca(simulator, tmp_path):
    sim = simulator(tls_san="DNS:other.invalid")
    config = dxtrade_config(tmp_path, f"https://127.0.0.1:{sim.https_port}")
    wrong_host = run_doctor(config, env={"SSL_CERT_FILE": sim.ca_file})
    assert wrong_host.returncode == 1
    assert wrong_host.line("FAIL  dxtrade TLS").startswith("FAIL  dxtrade TLS: IP address mismatch; subject ")
    assert "names other.invalid, expires " in wrong_host.line("FAIL  dxtrade TLS")
    assert wrong_host.hint_after("FAIL  dxtrade TLS").startswith("      fix: The certificate is not for 127.0.0.1:")
    assert not any("login page" in l for l in wrong_host.lines)

    untrusted = run_doctor(config, env={"SSL_CERT_FILE": "/dev/null"})
    assert untrusted.returncode == 1
    assert untrusted.line("FAIL  dxtrade TLS").startswith("FAIL  dxtrade TLS: unable to get local issuer certificate")
    assert "SSL_CERT_FILE is set to /dev/null" in untrusted.hint_after("FAIL  dxtrade TLS")
    assert sim.records() == []


def test_a_gateway_that_never_answers_the_handshake(gateway, tmp_path):
    gw = gateway({"mode": "silent"})
    run = run_doctor(ibkr_config(tmp_path, gw.address))
    assert run.returncode == 1
    assert run.line("ok    ibkr TCP connect")
    assert run.line("FAIL  ibkr API handshake") == "FAIL  ibkr API handshake: handshake timed out after 5000 ms"
    assert "accept the incoming connection" in run.hint_after("FAIL  ibkr API handshake")


@pytest.mark.parametrize("accounts,account_id,status,line,hint", [
    (["U1111111", "DU1234567"], None, 1,
     "FAIL  ibkr account: U1111111 (live) would be used, and allow_live is false",
     "Runs refuse a live account unless [account] allow_live = true; set it only if you mean to trade live, or "
     "pick a paper account (codes starting DU) with [account] id."),
    (["DU1234567", "DU7654321"], "DU9999999", 0,
     "warn  ibkr account: configured id DU9999999 is not among them; DU1234567 (paper) is used",
     "Set [account] id to one of the managed accounts."),
], ids=["live-account", "unlisted-id"])
def test_ibkr_account_verdicts(gateway, tmp_path, accounts, account_id, status, line, hint):
    gw = gateway({"accounts": accounts})
    run = run_doctor(ibkr_config(tmp_path, gw.address, account_id=account_id))
    assert run.returncode == status, run.stdout
    assert run.line(line.split(":")[0]) == line
    assert run.hint_after(line.split(":")[0]) == f"      fix: {hint}"
    verdict = line.split()[0]
    assert run.lines[-1].endswith(", 1 FAIL" if verdict == "FAIL" else ", 1 warn, 0 FAIL"), run.stdout


EXPIRED_LINE = ("FAIL  dxtrade TLS: certificate has expired; subject CN=dxtrade simulator, "
                "names localhost 127.0.0.1, expires 2020-02-01 00:00:00 UTC")


def test_expired_and_soon_expiring_certificates(simulator, tmp_path):
    expired = simulator(certs=make_dated_certs(tmp_path / "expired", "20200101000000Z", "20200201000000Z"))
    # Four days and 23 hours left: four whole days however long the run takes.
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    ends = now + datetime.timedelta(days=5, hours=-1)
    soon = simulator(certs=make_dated_certs(tmp_path / "soon", (now - datetime.timedelta(days=1)).strftime(
        "%Y%m%d%H%M%SZ"), ends.strftime("%Y%m%d%H%M%SZ")))

    run = run_doctor(dxtrade_config(tmp_path, f"https://localhost:{expired.https_port}"),
                     env={"SSL_CERT_FILE": expired.ca_file})
    assert run.returncode == 1
    assert run.line("FAIL  dxtrade TLS") == EXPIRED_LINE
    assert run.hint_after("FAIL  dxtrade TLS") == (
        "      fix: Check this machine's clock; if it is right, the platform's certificate is out of date and "
        "only the platform can replace it.")
    assert not any("login page" in l for l in run.lines)
    assert expired.records() == []

    run = run_doctor(dxtrade_config(tmp_path, f"https://localhost:{soon.https_port}"),
                     env={"SSL_CERT_FILE": soon.ca_file})
    assert run.returncode == 0, run.stdout
    assert run.line("warn  dxtrade TLS") == (
        "warn  dxtrade TLS: verified, but expires in 4 days; subject CN=dxtrade simulator, "
        f"names localhost 127.0.0.1, expires {ends:%Y-%m-%d %H:%M:%S} UTC")
    assert run.hint_after("warn  dxtrade TLS") == \
        "      fix: Runs stop working when it expires; tell the platform's operator."
    assert run.line("ok    dxtrade login page")
    assert run.lines[-1].endswith(" ok, 1 warn, 0 FAIL")


def test_login_page_without_the_csrf_marker(simulator, tmp_path):
    sim = simulator({"faults": {"no_csrf": True}})
    run = run_doctor(dxtrade_config(tmp_path, sim.http_url))
    assert run.returncode == 0, run.stdout
    assert run.line("warn  dxtrade CSRF marker") == \
        "warn  dxtrade CSRF marker: the page has no csrf meta tag; the login would go out without a CSRF token"
    assert run.hint_after("warn  dxtrade CSRF marker") == (
        "      fix: If logging in then fails, base_url probably points at a page other than the platform's "
        "login page.")
    # No login is attempted to find out.
    assert [r["path"] for r in sim.records()] == ["/"]


def test_group_writable_config(simulator, tmp_path):
    config = dxtrade_config(tmp_path, simulator().http_url, mode=0o620)
    run = run_doctor(config)
    assert run.returncode == 0, run.stdout
    assert run.line("warn  config permissions") == \
        "warn  config permissions: mode 0620: other users have access to the file"
    assert run.hint_after("warn  config permissions") == f"      fix: chmod 600 {config}"


def test_unknown_broker_option(simulator, tmp_path):
    run = run_doctor(dxtrade_config(tmp_path, simulator().http_url), "--broker", "nope")
    assert run.returncode == 1
    assert run.line("FAIL  config broker") == "FAIL  config broker: --broker nope: unknown broker type"
    assert run.hint_after("FAIL  config broker") == "      fix: Use --broker dxtrade or --broker ibkr."
    assert run.lines[-1].endswith(", 1 FAIL")
    # The keyring is still checked; no broker is, as none was named that exists.
    assert run.line("ok    keyring Secret Service")
    assert not [l for l in run.lines if l.split()[1:2] in (["dxtrade"], ["ibkr"])], run.stdout
