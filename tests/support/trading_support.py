"""Helpers the trading tests of both brokers share: runs of corvax-cli whose standard input
is a pseudo-terminal (with a typed answer) or a pipe, and readers of the audit log."""

import json
import os
import pty
import stat
import subprocess


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def err_lines(self):
        return self.stderr.splitlines()

    @property
    def said(self):
        """The last line of standard error that is not a back end's own bracketed diagnostic
        ("[ibkr] P&L stream thread exited" may come after the command's last word)."""
        lines = [line for line in self.err_lines if not line.startswith("[")]
        return lines[-1] if lines else ""

    @property
    def out_lines(self):
        return self.stdout.splitlines()


def run(cmd, env, answer=None, timeout=60):
    """Runs `cmd`. With `answer` (text typed, a line end added) standard input is a
    pseudo-terminal; without it, standard input is an empty pipe."""
    if answer is None:
        proc = subprocess.run(cmd, input="", capture_output=True, text=True, env=env, timeout=timeout)
        return Result(proc.returncode, proc.stdout, proc.stderr)
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(cmd, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        os.close(slave)
        slave = -1
        # The terminal holds the typed line until the program reads it.
        os.write(master, (answer + "\n").encode())
        out, err = proc.communicate(timeout=timeout)
        return Result(proc.returncode, out, err)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)


def audit_lines(state_home):
    path = os.path.join(state_home, "corvax", "orders.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def audit_mode(state_home):
    return stat.S_IMODE(os.stat(os.path.join(state_home, "corvax", "orders.jsonl")).st_mode)
