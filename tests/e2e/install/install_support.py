"""What the install suite shares: the built program, its build directory, and the commands
its help lists."""
import os
import subprocess

CLI = os.environ["CORVAX_CLI"]
BUILD_DIR = os.environ["CORVAX_BUILD_DIR"]
SOURCE_DIR = os.environ["CORVAX_SOURCE_DIR"]
DOCS_DIR = os.path.join(BUILD_DIR, "cli", "docs")


def run_cli(*args):
    r = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    return r.stdout


def help_commands(*path):
    """The subcommands `corvax-cli help PATH...` lists."""
    text = run_cli("help", *path) if path else run_cli("--help")
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
        elif inside and line.startswith("  ") and line.strip():
            names.append(line.split()[0])
        elif inside and line and not line.startswith(" "):
            inside = False
    assert names, text
    return names
