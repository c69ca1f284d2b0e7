"""The real corvax-cli binary: start-up messages and exit statuses, before any broker is reached."""
import os
import subprocess

import pytest

CLI = os.environ["CORVAX_CLI"]


def run(*args, home=None):
    env = {k: v for k, v in os.environ.items() if k != "CORVAX_DEBUG"}
    if home is not None:
        env["HOME"] = str(home)
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=env, timeout=60)


@pytest.fixture
def config(tmp_path):
    def write(text):
        path = tmp_path / "config.toml"
        path.write_text(text)
        return str(path)
    return write


def test_no_arguments_prints_help_on_stderr_with_status_2():
    r = run()
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.startswith("Quarvelle Trader CLI\nUsage: corvax-cli [OPTIONS] [SUBCOMMAND]")
    for name in ["status", "positions", "orders", "accounts", "probe-history", "order-history", "lookup", "locate"]:
        assert f"\n  {name} " in r.stderr


@pytest.mark.parametrize("args,stdout_start", [
    (["--help"], "Quarvelle Trader CLI\n"),
    (["--version"], "0.9.310 (0c07a68b)\n"),
    (["-V"], "0.9.310 (0c07a68b)\n"),
    (["help", "order-history"], "Dump order history for a date range\n"),
])
def test_help_and_version_on_stdout_with_status_0(args, stdout_start):
    r = run(*args)
    assert r.returncode == 0
    assert r.stdout.startswith(stdout_start)
    assert r.stderr == ""


@pytest.mark.parametrize("args,message", [
    (["locate"], "Short locate operations\nUsage: corvax-cli locate [OPTIONS] [SUBCOMMAND]"),
    (["locate", "request", "AAPL", "abc"], "QUANTITY: not a 64-bit integer: 'abc'\nRun with --help for more information.\n"),
    (["status", "--config", "x.toml"], "The following arguments were not expected: x.toml --config\n"),
    (["nosuch"], "The following argument was not expected: nosuch\n"),
])
def test_usage_errors_exit_2(args, message):
    r = run(*args)
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.startswith(message)


def test_missing_config_names_the_path_twice(tmp_path):
    path = str(tmp_path / "nope.toml")
    r = run("--config", path, "status")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (f"Error loading config: config error: Config file not found: {path}. "
                        f"Copy config.example.toml to {path}\n")


def test_default_config_path_under_home(tmp_path):
    r = run("status", home=tmp_path)
    expected = str(tmp_path / ".config" / "corvax" / "config.toml")
    assert r.returncode == 1
    assert r.stderr == (f"Error loading config: config error: Config file not found: {expected}. "
                        f"Copy config.example.toml to {expected}\n")


def test_broker_type_is_case_sensitive_in_the_file(config):
    path = config('[broker]\nbase_url = "https://h"\nbroker_type = "IBKR"\n')
    r = run("-c", path, "status")
    assert r.returncode == 1
    assert r.stderr.startswith(f"Error loading config: config error: Failed to parse {path}: ")
    assert "IBKR" in r.stderr
    assert r.stderr.count("\n") == 1


def test_broker_override_is_checked_after_loading(config):
    path = config('[broker]\nbase_url = "https://h"\n')
    r = run("--broker", "IBKR", "-c", path, "status")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n"


def test_connecting_line_shows_base_url_and_broker(config, tmp_path):
    path = config('[broker]\nbase_url = "https://h.example"\nbroker_type = "ibkr"\n'
                  'gateway_address = "127.0.0.1:9"\n')
    r = run("-c", path, "status")
    assert r.returncode == 1
    assert r.stderr.startswith("Connecting to https://h.example (Ibkr)...\n")
    assert r.stderr.splitlines()[-1] == (
        "Connection failed: config error: Failed to connect to TWS/Gateway at 127.0.0.1:9 (client_id=2001): "
        "connect to 127.0.0.1:9 failed: Connection refused \u2014 is TWS/Gateway running and accepting API "
        "connections?")
    assert r.stdout == ""
