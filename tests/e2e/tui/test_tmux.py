"""corvax-tui on a real terminal: tmux runs it in a pane, the tests send keys and read
the pane back, polling with a deadline. Each test checks that the terminal was given
back (alternate screen left, cursor shown) however the program ended."""

import json
import os
import signal
import subprocess
import time

import pytest

from conftest import TUI, dxtrade
from test_headless_dxtrade import PUSHES


class Tmux:
    """A private tmux server (its own socket) running one pane; killed by the fixture."""

    def __init__(self, directory):
        self.socket = str(directory / "tmux.sock")

    def __call__(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, check=check).stdout

    def start(self, command, width=100, height=30):
        # A shell runs the program and then says how it ended; the pane stays alive, so
        # the terminal's state after the program (cursor, screen) can still be read.
        shell = f'{command}; echo "exit status $?"; exec sleep 600'
        self("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), "-e", "TZ=UTC",
             "-e", "TERM=xterm-256color", "-e", "LANG=C.UTF-8", "sh", "-c", shell)

    def screen(self):
        return self("capture-pane", "-p")

    def value(self, name):
        return self("display-message", "-p", "#{" + name + "}").strip()

    def wait_until(self, what, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                pytest.fail(f"timed out waiting for {what}; the pane shows:\n{self.screen()}")
            time.sleep(0.05)

    def wait_for_text(self, text, timeout=60):
        self.wait_until(repr(text), lambda: text in self.screen(), timeout)

    def wait_for_exit(self, timeout=30):
        """Waits for the program to end and returns its exit status as the shell saw it."""
        self.wait_for_text("exit status ", timeout)
        line = [line for line in self.screen().splitlines() if line.startswith("exit status ")][-1]
        return int(line.split()[-1])

    def program_pid(self):
        """The program's process id: the child of the pane's shell."""
        children = subprocess.run(["pgrep", "-P", self.value("pane_pid")], capture_output=True, text=True).stdout
        return int(children.split()[0])

    def assert_restored(self):
        assert self.value("alternate_on") == "0", self.screen()
        assert self.value("cursor_flag") == "1", "the cursor was left hidden"

    def kill(self):
        self("kill-server", check=False)


@pytest.fixture
def tmux(tmp_path):
    t = Tmux(tmp_path)
    yield t
    t.kill()


def started(simulator, tmux, tmp_path, *symbols):
    sim = simulator({"market_pushes": PUSHES})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    tmux.start(f"{TUI} -c {config} " + " ".join(symbols))
    tmux.wait_for_text("190.12")
    return sim


@pytest.mark.parametrize("keys", [["q"], ["C-c"]])
def test_first_quotes_then_quit_gives_the_terminal_back(simulator, tmux, tmp_path, keys):
    started(simulator, tmux, tmp_path, "AAPL", "MSFT")
    assert tmux.value("alternate_on") == "1"
    screen = tmux.screen()
    assert "PAPER" in screen and "Depth AAPL" in screen and "410.50" in screen, screen
    tmux("send-keys", *keys)
    assert tmux.wait_for_exit() == 0
    tmux.assert_restored()
    assert "Depth AAPL" not in tmux.screen()


def test_resize_redraws_and_a_small_terminal_says_so(simulator, tmux, tmp_path):
    started(simulator, tmux, tmp_path, "AAPL")
    tmux("resize-window", "-x", "44", "-y", "12")
    tmux.wait_for_text("Terminal 44x12 is smaller than 60x16")
    tmux("resize-window", "-x", "120", "-y", "40")
    tmux.wait_until("the full layout", lambda: "smaller than" not in tmux.screen() and "Depth AAPL" in tmux.screen())
    tmux("send-keys", "q")
    assert tmux.wait_for_exit() == 0
    tmux.assert_restored()


def test_sigterm_restores_the_terminal_and_ends_by_the_signal(simulator, tmux, tmp_path):
    started(simulator, tmux, tmp_path, "AAPL")
    os.kill(tmux.program_pid(), signal.SIGTERM)
    assert tmux.wait_for_exit() == 128 + signal.SIGTERM
    tmux.assert_restored()


def test_a_failed_connect_gives_the_terminal_back_with_its_message(simulator, tmux, tmp_path):
    sim = simulator({"credentials": {"username": "someone", "password": "else"}})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    tmux.start(f"{TUI} -c {config} AAPL")
    assert tmux.wait_for_exit() == 1
    tmux.assert_restored()
    assert "Connection failed: login failed: " in tmux.screen()


def test_alt_and_function_keys_reach_their_hotkeys(simulator, tmux, tmp_path):
    # The terminal sends Alt+1 as Escape then '1', and F5 as an escape sequence.
    sim = simulator({"trading": {"mode": "accept", "quotes": {"AAPL": {"bid": 189.9, "ask": 190.0}}}})
    config = dxtrade.write_config(tmp_path, sim.http_url)
    with open(config, "a") as f:
        f.write('\n[[hotkeys]]\nkey = "F5"\naction = "limit_buy"\nquantity = 3\n'
                '[[hotkeys]]\nkey = "Alt+1"\naction = "limit_sell"\nquantity = 1\nprice_offset = 0.05\n')
    tmux.start(f"XDG_STATE_HOME={tmp_path / 'state'} {TUI} -c {config} AAPL", width=140)
    tmux.wait_for_text("189.90")
    tmux("send-keys", "A")
    tmux.wait_for_text("ARMED")
    tmux("send-keys", "F5")
    tmux.wait_for_text("working: order 9101")
    tmux("send-keys", "M-1")
    tmux.wait_for_text("working: order 9102")
    sent = [json.loads(e["body"]) for e in sim.records(path="/api/orders/single")]
    assert [(o["orderSide"], o["quantity"], o["limitPrice"]) for o in sent] == [("BUY", 3, 190.0),
                                                                                 ("SELL", -1, 189.85)]
    tmux("send-keys", "q")
    assert tmux.wait_for_exit() == 0
    tmux.assert_restored()
