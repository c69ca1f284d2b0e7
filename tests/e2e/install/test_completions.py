"""The completion scripts of `corvax-cli completions SHELL`, loaded into the real shell and
asked for the completions of a few command lines."""
import os
import subprocess

import pytest

from install_support import CLI, help_commands, run_cli

BASH_DRIVER = r'''
source "$1"; shift
node=$(complete -p corvax-cli) || exit 1
func=${node#*-F }; func=${func%% *}
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
"$func" corvax-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''

# zsh's completion widgets need a terminal; the driver calls the function the script
# defines with the words, CURRENT and PREFIX a widget would see, and stands in for the
# three completion-system functions it calls, printing the candidates that match PREFIX
# as zsh would offer them.
ZSH_DRIVER = r'''
compdef() { print -r -- "compdef $*" >&2 }
source "$1"; shift
offer() { local w; for w in "$@"; do [[ $w == "$PREFIX"* ]] && print -r -- "$w"; done; return 0 }
_describe() { local -a items=("${(@P)${@[-1]}}"); offer "${items[@]%%:*}" }
compadd() { while [[ $1 != -- ]]; do shift; done; shift; offer "$@" }
_files() { print -r -- '<files>' }
words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
_corvax_cli
'''


def complete(shell, script, words):
    if shell == "bash":
        cmd = ["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", script, *words]
    elif shell == "zsh":
        cmd = ["zsh", "-f", "-c", ZSH_DRIVER, "zsh", script, *words]
    else:
        line = " ".join(words)
        cmd = ["fish", "--no-config", "-c", f"source {script}; complete -C {quote_fish(line)}"]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return [line.split("\t")[0] for line in r.stdout.splitlines() if line]


def quote_fish(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


@pytest.fixture(scope="module", params=["bash", "zsh", "fish"])
def shell_script(request, tmp_path_factory):
    path = tmp_path_factory.mktemp(request.param) / "completion"
    path.write_text(run_cli("completions", request.param))
    return request.param, str(path)


TOP = ["status", "locate", "order-history", "completions", "doctor"]

CASES = [
    # (words, exactly these, or at least these when the set is open to new commands)
    (["corvax-cli", ""], None, TOP),
    (["corvax-cli", "--broker", ""], ["dxtrade", "ibkr"], None),
    (["corvax-cli", "-b", "i"], ["ibkr"], None),
    (["corvax-cli", "locate", ""], ["accept", "decline", "destinations", "list", "request"], None),
    (["corvax-cli", "-c", "x.toml", "order-history", "-o", ""], ["csv", "json", "table"], None),
    (["corvax-cli", "order-history", "--from", "2024-01-01", "--o"], ["--output"], None),
    (["corvax-cli", "--json", "completions", ""], ["bash", "fish", "zsh"], None),
    (["corvax-cli", "order-history", "--from", ""], [], None),
    (["corvax-cli", "status", ""], [], None),
]


@pytest.mark.parametrize("words,exactly,at_least", CASES, ids=[" ".join(c[0][1:]) or "top" for c in CASES])
def test_completes_commands_options_and_value_sets(shell_script, words, exactly, at_least):
    shell, script = shell_script
    got = complete(shell, script, words)
    if exactly is not None:
        assert sorted(got) == exactly
    else:
        assert set(at_least) <= set(got), got
        assert not any(w.startswith("-") for w in got), got


def test_every_command_of_the_help_is_completed(shell_script):
    shell, script = shell_script
    assert sorted(complete(shell, script, ["corvax-cli", ""])) == sorted(help_commands())
    assert sorted(complete(shell, script, ["corvax-cli", "locate", ""])) == sorted(help_commands("locate"))


def test_options_are_those_of_the_command_at_the_cursor(shell_script):
    shell, script = shell_script
    sub = complete(shell, script, ["corvax-cli", "locate", "request", "-"])
    assert {"-d", "--destination", "--help"} <= set(sub), sub
    assert "--broker" not in sub
    top = complete(shell, script, ["corvax-cli", "--"])
    assert {"--config", "--broker", "--json", "--help", "--version"} <= set(top), top


def test_config_completes_file_names(shell_script, tmp_path):
    shell, script = shell_script
    (tmp_path / "config.toml").write_text("")
    (tmp_path / "other.txt").write_text("")
    got = complete(shell, script, ["corvax-cli", "--config", f"{tmp_path}/co"])
    # zsh hands file names to its own _files, which the driver stands in for.
    assert got == (["<files>"] if shell == "zsh" else [f"{tmp_path}/config.toml"])


def test_bash_takes_an_option_value_after_an_equals_sign(tmp_path):
    script = tmp_path / "completion"
    script.write_text(run_cli("completions", "bash"))
    # Readline breaks "--broker=d" into three words at the '='.
    assert complete("bash", str(script), ["corvax-cli", "--broker", "=", "d"]) == ["dxtrade"]
    assert complete("bash", str(script), ["corvax-cli", "--broker", "="]) == ["dxtrade", "ibkr"]


def test_installed_zsh_file_is_found_by_compinit(tmp_path):
    """The file installed on $fpath as _corvax-cli registers itself for corvax-cli."""
    fpath_dir = tmp_path / "functions"
    fpath_dir.mkdir()
    (fpath_dir / "_corvax-cli").write_text(run_cli("completions", "zsh"))
    r = subprocess.run(["zsh", "-f", "-c", f"fpath=({fpath_dir} $fpath); autoload -U compinit; "
                        f"compinit -u -d {tmp_path}/zcompdump; print -r -- $_comps[corvax-cli]"],
                       capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (0, "_corvax-cli\n"), r.stderr


def test_unknown_shell_is_a_usage_error():
    r = subprocess.run([CLI, "completions", "tcsh"], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.startswith("SHELL: tcsh not in {bash,zsh,fish}\n"), r.stderr


def test_build_writes_the_same_scripts_the_program_prints():
    from install_support import DOCS_DIR
    for shell, name in [("bash", "bash/corvax-cli"), ("zsh", "zsh/_corvax-cli"), ("fish", "fish/corvax-cli.fish")]:
        with open(os.path.join(DOCS_DIR, name)) as f:
            assert f.read() == run_cli("completions", shell), name
