"""The manual page the build writes from the command tree: clean for groff, complete, and
naming the same version as the program."""
import gzip
import os
import re
import subprocess

import pytest

from install_support import DOCS_DIR, help_commands, run_cli

PAGE = os.path.join(DOCS_DIR, "corvax-cli.1")


@pytest.fixture(scope="module")
def rendered():
    """The page as man shows it, plain text."""
    r = subprocess.run(["man", "-l", PAGE], capture_output=True, text=True, timeout=60,
                       env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "200", "MAN_KEEP_FORMATTING": ""})
    assert (r.returncode, r.stderr) == (0, "")
    return re.sub(r".\x08", "", r.stdout)


def test_groff_reports_nothing():
    r = subprocess.run(["groff", "-ww", "-z", "-man", PAGE], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stderr) == (0, "")
    r = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True, text=True, timeout=60,
                       env={**os.environ, "MANPAGER": "cat"})
    assert (r.returncode, r.stderr) == (0, "")


def section(text, title):
    m = re.search(rf"^{title}\n(.*?)(?=^[A-Z][A-Z ]+\n)", text, re.S | re.M)
    assert m, title
    return m.group(1)


def test_every_command_and_option_is_documented(rendered):
    assert "corvax-cli - Quarvelle Trader CLI" in section(rendered, "NAME")
    commands = section(rendered, "COMMANDS")
    for name in help_commands():
        assert re.search(rf"^   {re.escape(name)}$", commands, re.M), name
    for name in help_commands("locate"):
        assert re.search(rf"^   locate {name}$", commands, re.M), name
        assert f"corvax-cli locate {name}" in commands
    assert "corvax-cli locate request [OPTIONS] SYMBOL QUANTITY" in commands
    assert "-d, --destination DESTINATION" in commands
    assert "corvax-cli lookup SYMBOLS ..." in commands
    options = section(rendered, "OPTIONS")
    for words in ["-c, --config CONFIG", "-b, --broker BROKER", "--json", "-V, --version", "-h, --help"]:
        assert words in options, words


def test_value_sets_are_named_once(rendered):
    commands = section(rendered, "COMMANDS")
    assert "Output format: table (default), csv, json." in commands
    assert "bash, zsh or fish." in commands
    assert "One of:" not in rendered  # each description here already names its values


@pytest.mark.parametrize("title,words", [
    ("EXIT STATUS", ["0", "1", "2", "3", "fate is unknown"]),
    ("ENVIRONMENT", ["HOME", "CORVAX_DEBUG", "SSL_CERT_FILE", "SSL_CERT_DIR", "XDG_STATE_HOME"]),
    ("FILES", ["~/.config/corvax/config.toml", "$XDG_STATE_HOME/corvax/orders.jsonl"]),
    ("EXAMPLES", ["corvax-cli status", "source <(corvax-cli completions bash)"]),
])
def test_sections_beyond_the_tree(rendered, title, words):
    text = section(rendered, title)
    for word in words:
        assert word in text, word


def test_footer_names_the_program_version_and_the_archive_is_the_page(rendered):
    version = run_cli("--version").strip()
    assert f"corvax {version}" in rendered.splitlines()[-1]
    with open(PAGE, "rb") as plain, gzip.open(PAGE + ".gz") as packed:
        assert packed.read() == plain.read()
