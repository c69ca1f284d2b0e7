"""HTTPS and WSS against a test CA: verification on, trust injected through SSL_CERT_FILE."""

from conftest import run_cli_many, write_config


def test_https_and_wss_with_a_test_ca(simulator, tmp_path):
    sim = simulator(tls_san="DNS:localhost,IP:127.0.0.1")
    wrong_host = simulator(tls_san="DNS:other.invalid")
    base = f"https://localhost:{sim.https_port}"
    trusted, untrusted, mismatched = run_cli_many([
        (write_config(tmp_path, base, "ACC1"), "accounts", {"SSL_CERT_FILE": sim.ca_file}),
        (write_config(tmp_path, base + "/x", "ACC1"), "accounts", {}),
        (write_config(tmp_path, f"https://127.0.0.1:{wrong_host.https_port}", "ACC1"), "accounts",
         {"SSL_CERT_FILE": wrong_host.ca_file}),
    ])

    assert trusted.returncode == 0, trusted.stderr
    assert trusted.out_lines[1] == "  ACC1 (DEMO1) - Paper STOCK, ETF *"
    (upgrade,) = sim.records("ws_open")
    assert upgrade["scheme"] == "https"
    assert [h for h in upgrade["headers"] if h[0] == "Host"] == [["Host", f"localhost:{sim.https_port}"]]

    # Without the test CA the system store does not trust the simulator.
    assert untrusted.returncode == 1
    assert untrusted.err_lines[-1].startswith("Connection failed: HTTP error: SSL certificate problem")
    # Trusted CA but a certificate for another host name.
    assert mismatched.returncode == 1
    assert mismatched.err_lines[-1].startswith("Connection failed: HTTP error: SSL: no alternative certificate")
    assert wrong_host.records() == []
