"""Hostile files, peers and buses against the real corvax-cli: each run ends with the
right status and a one-line message, in bounded time and memory, without the password."""

import json
import os
import pathlib
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading

import pytest

from conftest import (PASSWORD, SOURCE_DIR, USERNAME, Peer, limit_file_size, run_cli, write_config)
from e2e_support import store_secret

NESTED_ARRAY = "y = " + "[" * 10_000 + "]" * 10_000 + "\n"
NESTED_TABLES = "z = " + "{a = " * 4_000 + "1" + "}" * 4_000 + "\n"


# ---- Configuration files ------------------------------------------------------------------

def make_fifo(directory):
    path = pathlib.Path(directory) / "config.fifo"
    os.mkfifo(path)
    return str(path)


def make_large(directory):
    path = pathlib.Path(directory) / "large.toml"
    path.write_text('[broker]\nbase_url = "x"\n' + "# padding\n" * 210_000)
    return str(path)


def make_nested(text):
    def make(directory):
        return write_config(directory, extra=text)
    return make


@pytest.mark.parametrize("make,reason", [
    (make_nested(NESTED_ARRAY), "arrays or tables nested deeper than 32 levels at line 4"),
    (make_nested(NESTED_TABLES), "arrays or tables nested deeper than 32 levels at line 4"),
    (make_fifo, "not a regular file"),
    (lambda _: "/dev/zero", "not a regular file"),
    (make_large, "larger than 1048576 bytes"),
], ids=["nested-arrays", "nested-inline-tables", "fifo", "dev-zero", "two-mebibytes"])
def test_config_that_is_no_config_is_refused_in_one_line(tmp_path, make, reason):
    path = make(tmp_path)
    run = run_cli("-c", path, "status")
    run.assert_sound(status=1)
    verb = "parse" if "nested" in reason else "read"
    assert run.stderr.decode() == f"Error loading config: config error: Failed to {verb} {path}: {reason}\n"
    assert run.stdout == b""


# ---- Login answers ------------------------------------------------------------------------

def one_line(run):
    """The last line of standard error, which must be the whole failure message."""
    text = run.stderr.decode("utf-8")
    assert text.endswith("\n")
    return text.splitlines()[-1]


@pytest.mark.parametrize("mode", ["deep-json", "deep-object"])
def test_deep_login_answers_are_refused(peers, tmp_path, mode):
    peer = peers.hostile(mode)
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    assert one_line(run) == "Connection failed: IO error: Failed to read JSON: JSON nested deeper than 127 levels"
    assert len(run.stderr) < 1000


def test_huge_refused_login_answer_is_quoted_to_a_bound(peers, tmp_path):
    peer = peers.hostile("huge-answer")
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    text = run.stderr.decode("utf-8")
    # The indented rendering keeps its lines; it is cut with a visible marker.
    assert "Connection failed: login failed: Login failed: {\n  \"loginInfoTO\": {\n" in text
    assert text.endswith(" bytes]\n") and "…[truncated " in text
    assert len(run.stderr) < 6000


def test_login_page_that_inflates_without_end_is_cut_off(peers, tmp_path):
    peer = peers.hostile("gzip-bomb")
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    assert one_line(run) == f"Connection failed: HTTP error: {peer.http_url}/: response body larger than 16 MiB"


def test_huge_error_body_is_cut_off(peers, tmp_path):
    peer = peers.hostile("huge-400")
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    assert one_line(run) == (f"Connection failed: HTTP error: {peer.http_url}/api/auth/login: "
                             "response body larger than 16 MiB")


# A password holding the characters JSON escapes: an echo of the login body carries it in
# its escaped form, which the mask must find as well as the raw one.
QUOTING_PASSWORD = 'Pw-"q"\\bs\\-9'
QUOTING_PASSWORD_JSON = json.dumps(QUOTING_PASSWORD)[1:-1]


@pytest.fixture
def quoting_password():
    store_secret("password", QUOTING_PASSWORD)
    yield
    store_secret("password", PASSWORD)


ECHO_JSON_SHOWN = json.dumps({"loginInfoTO": {"successful": False},
                              "request": {"password": "***", "username": USERNAME}}, indent=2)


@pytest.mark.parametrize("mode,message", [
    ("echo-400", "Connection failed: HTTP error: HTTP 400 from {url}/api/auth/login: ***\n"),
    ("echo-json", f"Connection failed: login failed: Login failed: {ECHO_JSON_SHOWN}\n"),
], ids=["echo-400", "echo-json"])
def test_echoed_password_is_masked(peers, tmp_path, quoting_password, mode, message):
    peer = peers.hostile(mode)
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    output = (run.stdout + run.stderr).decode("utf-8")
    assert QUOTING_PASSWORD not in output and QUOTING_PASSWORD_JSON not in output
    assert output.endswith(message.replace("{url}", peer.http_url))


def test_controls_in_an_error_body_are_escaped_and_the_quote_bounded(peers, tmp_path):
    peer = peers.hostile("control-400")
    run = run_cli("-c", write_config(tmp_path, peer.http_url), "status")
    run.assert_sound()
    for raw in (b"\x1b", b"\x07", b"\r", b"\x00", "\x9b".encode()):
        assert raw not in run.stderr
    line = one_line(run)
    assert line.startswith(f"Connection failed: HTTP error: HTTP 400 from {peer.http_url}/api/auth/login: "
                           r"\x1b]0;pwned\x07\x1b[2Jcleared\x0d\x0asecond line\x00end\x9b31m" + "yyy")
    assert line.endswith(f"…[truncated {1_000_000 - (500 - 42)} bytes]")


def demo_scenario(tmp_path, **changes):
    scenario = json.loads((SOURCE_DIR / "tests/peers/dxtrade/scenarios/demo.json").read_text())
    scenario["credentials"] = {"username": USERNAME, "password": PASSWORD}
    scenario.update(changes)
    path = tmp_path / "scenario.json"
    path.write_text(json.dumps(scenario))
    return path


CONTROL = "\x1b]0;pwned\x07\x1b[2J\nX"
CONTROL_SHOWN = r"\x1b]0;pwned\x07\x1b[2J\x0aX"


@pytest.fixture(scope="module")
def control_views(tmp_path_factory):
    """The four views against a platform whose texts carry terminal controls: the account
    code and currency, a position's symbol, and an order's instrument, side, type and status."""
    tmp_path = tmp_path_factory.mktemp("controls")
    scenario = json.loads((SOURCE_DIR / "tests/peers/dxtrade/scenarios/demo.json").read_text())
    scenario["accounts"][0].update(accountCode=CONTROL, currency="US\x9b31mD")
    data = scenario["data"]["ACC1"]
    data["positions"][0]["symbol"] = "AA\x1b[2JPL"
    data["orders"][0].update(instrument="MS\x07FT", side="B\rUY", type="LIM\x1bIT", status="WORK\nING")
    sim = Peer([sys.executable, str(SOURCE_DIR / "tests" / "peers" / "dxtrade" / "simulator.py"),
                "--scenario", str(demo_scenario(tmp_path, accounts=scenario["accounts"], data=scenario["data"])),
                "--record", str(tmp_path / "record.jsonl")])
    try:
        config = write_config(tmp_path, sim.http_url)
        yield {command: run_cli("-c", config, command) for command in ("status", "positions", "orders", "accounts")}
    finally:
        sim.stop()


@pytest.mark.parametrize("command,line", [
    ("status", f"Account:  ACC1 ({CONTROL_SHOWN})"),
    ("status", r"Currency: US\x9b31mD"),
    ("positions", "{:<10} {:>8.1f} {:>12.2f} {:>12.2f}".format(r"AA\x1b[2JPL", 100, 18950.5, 189.505)),
    ("orders", "{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}".format(r"MS\x07FT", r"B\x0dUY", r"LIM\x1bIT", 10, 410.25,
                                                                   r"WORK\x0aING")),
    ("accounts", f"  ACC1 ({CONTROL_SHOWN}) - Paper STOCK, ETF *"),
], ids=["status-code", "status-currency", "position-symbol", "order-fields", "accounts"])
def test_controls_in_websocket_texts_are_escaped_in_every_view(control_views, command, line):
    run = control_views[command]
    run.assert_sound(status=0)
    out = run.stdout.decode("utf-8")
    for raw in ("\x1b", "\x07", "\r", "\x9b"):
        assert raw not in out
    assert line in out.splitlines()


# ---- A session bus that never answers -----------------------------------------------------

def stopped_dbus_daemon(directory):
    conf = pathlib.Path(directory) / "bus.conf"
    conf.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={directory}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow own="*"/></policy></busconfig>""")
    proc = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile", "--print-address=1"],
                            stdout=subprocess.PIPE, text=True)
    address = proc.stdout.readline().strip()
    assert address, "dbus-daemon did not start"
    proc.send_signal(signal.SIGSTOP)
    return address, proc


def test_a_bus_that_never_answers_ends_with_the_store_hint(tmp_path):
    daemon_address, daemon = stopped_dbus_daemon(tmp_path)
    silent_path = tmp_path / "silent.sock"
    silent = socket.socket(socket.AF_UNIX)
    silent.bind(str(silent_path))
    silent.listen(8)
    results = {}
    addresses = {"stopped-daemon": daemon_address, "silent-socket": f"unix:path={silent_path}"}
    config = write_config(tmp_path)

    def attempt(name):
        results[name] = run_cli("-c", config, "status", env={"DBUS_SESSION_BUS_ADDRESS": addresses[name]})

    try:
        workers = [threading.Thread(target=attempt, args=(name,)) for name in addresses]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    finally:
        daemon.send_signal(signal.SIGCONT)
        daemon.terminate()
        daemon.wait(timeout=10)
        silent.close()
    for name, run in results.items():
        run.assert_sound(status=1, time_limit=45)
        assert run.seconds >= 19, name
        assert one_line(run) == (
            "Connection failed: config error: Failed to load credentials: cannot connect to the D-Bus session bus "
            "(org.freedesktop.DBus.Error.Timeout: no answer from the session bus within 20 s) \u2014 "
            "No keyring backend available. Make sure gnome-keyring-daemon is running with its Secret Service "
            "component (gnome-keyring-daemon --start --components=secrets) and that corvax was built with "
            "Secret Service support."), name


# ---- Output that cannot be written --------------------------------------------------------

@pytest.mark.parametrize("args,stdout,message", [
    (["-V"], "/dev/full", "write error: No space left on device"),
    (["--help"], "/dev/full", "write error: No space left on device"),
    (["-V"], False, "write error: Bad file descriptor"),
    (["--help"], False, "write error: Bad file descriptor"),
], ids=["version-full", "help-full", "version-closed", "help-closed"])
def test_lost_output_before_connecting_fails(args, stdout, message):
    run = run_cli(*args, stdout=stdout)
    run.assert_sound(status=1)
    assert run.stderr.decode() == message + "\n"


def test_lost_output_of_a_command_fails(peers, tmp_path):
    sim = peers.simulator(demo_scenario(tmp_path), tmp_path / "record.jsonl")
    run = run_cli("-c", write_config(tmp_path, sim.http_url), "status", stdout="/dev/full")
    run.assert_sound(status=1)
    assert one_line(run) == "write error: No space left on device"


def test_dates_past_the_calendar_are_refused(peers, tmp_path):
    sim = peers.simulator(demo_scenario(tmp_path), tmp_path / "record.jsonl")
    config = write_config(tmp_path, sim.http_url)
    run = run_cli("-c", config, "order-history", "--from", "40000-01-01")
    run.assert_sound(status=1)
    assert one_line(run) == "Invalid date '40000-01-01': input is out of range (expected YYYY-MM-DD)"
    run = run_cli("-c", config, "order-history", "--from", "2024-01-01", "--to", "32768-01-01")
    run.assert_sound(status=1)
    assert one_line(run) == "Invalid date '32768-01-01': input is out of range"


# ---- Migration of legacy credentials ------------------------------------------------------

LEGACY = (f'[broker]\nbroker_type = "dxtrade"\nbase_url = "http://127.0.0.1:9"\n'
          f'username = "{USERNAME}"\npassword = "{PASSWORD}"\n[account]\nallow_live = false\n')


def test_migration_rewrites_only_the_loaded_file_even_when_its_name_is_not_utf8(tmp_path):
    home = tmp_path / "home"
    default = home / ".config" / "corvax" / "config.toml"
    default.parent.mkdir(parents=True)
    default.write_text("# the user's other configuration\n")
    odd = os.path.join(os.fsencode(tmp_path), b"caf\xe9.toml")
    with open(odd, "w") as f:
        f.write(LEGACY)
    os.chmod(odd, 0o640)

    run = run_cli("-c", odd, "status", env={"HOME": str(home)})
    run.assert_sound(status=1)
    assert b"Warning" not in run.stderr
    assert default.read_text() == "# the user's other configuration\n"
    rewritten = open(odd).read()
    assert "password" not in rewritten and 'base_url = "http://127.0.0.1:9"' in rewritten
    assert stat.S_IMODE(os.stat(odd).st_mode) == 0o640


def test_migration_as_root_keeps_the_owner_of_the_file(tmp_path):
    assert os.geteuid() == 0, "this test chowns a file to another user and must run as root (as CI does)"
    path = pathlib.Path(write_config(tmp_path))
    path.write_text(LEGACY)
    os.chown(path, 12345, 12346)
    os.chmod(path, 0o600)

    run = run_cli("-c", str(path), "status")
    run.assert_sound(status=1)
    info = os.stat(path)
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (12345, 12346, 0o600)
    assert "password" not in path.read_text()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.toml"]


def test_migration_that_cannot_rewrite_leaves_the_file_and_warns(tmp_path):
    path = pathlib.Path(write_config(tmp_path))
    path.write_text(LEGACY)
    run = run_cli("-c", str(path), "status", preexec=limit_file_size(8))
    run.assert_sound(status=1)
    assert path.read_text() == LEGACY
    assert run.err_lines[0] == (f"Warning: could not rewrite {path} without its credentials; they are now in the "
                                "keyring, and the plain-text username and password stay in that file")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.toml"]
