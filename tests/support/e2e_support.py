"""Helpers shared by the end-to-end suites: the private keyring and the peer processes."""

import importlib.util
import os
import subprocess
import sys


def on_private_keyring():
    """True inside tests/support/with-keyring: the session bus is the throw-away one."""
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    return address != "" and address == os.environ.get("CORVAX_PRIVATE_KEYRING")


def store_secret(entry, value):
    subprocess.run(["secret-tool", "store", "--label", f"corvax {entry}", "service", "corvax", "username", entry],
                   input=value.encode(), check=True)


def clear_secret(entry):
    subprocess.run(["secret-tool", "clear", "service", "corvax", "username", entry], check=False)


def stop_process(proc, timeout=10):
    """Ends a peer process the test started: terminate, then kill if it lingers."""
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def load_fixture_module(name, path):
    """Loads another suite's conftest.py under `name` (every suite's file has the same name),
    so a suite can take the peers' fixtures from the suite that owns them."""
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module
