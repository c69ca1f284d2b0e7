/*
 * Writes bash, zsh and fish completion scripts from the CommandNode tree. flatten lists every
 * reachable command with its space-joined path. Each script then emits one lookup keyed by that
 * path, giving the command's subcommands, its options and the options that take a value, and a
 * second lookup keyed by "PATH|OPTION" or "PATH|INDEX", giving value words or a file marker. A
 * fixed shell function replays the words typed so far to find the current path, skips the word
 * after an option that takes a value, counts positionals and offers the matching candidates. Names
 * and values that are not plain words are left out, so the rest can go into shell code with at
 * most simple quoting.
 */
#include "completions.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace corvax::cli {

namespace {

/// A word every shell takes as it is, inside or outside quotes and in a word list.
bool plain_word(std::string_view word) {
    // Only letters, digits and these marks count as plain; none of them is special to bash, zsh or
    // fish.
    constexpr std::string_view kPunctuation = "._+@%/-";
    const auto plain = [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kPunctuation.find(c) != std::string_view::npos;
    };
    // A leading '-' is refused so that a command name or value is never read as an option; "-x"
    // fails here but passes plain_option.
    return !word.empty() && word.front() != '-' && std::ranges::all_of(word, plain);
}

/// An option name: one or two dashes and a plain word.
bool plain_option(std::string_view name) {
    if (name.starts_with("--")) return plain_word(name.substr(2));
    return name.starts_with("-") && plain_word(name.substr(1));
}

/// `text` in single quotes for bash and zsh.
std::string posix_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += (c == '\n' || c == '\t') ? ' ' : c;
    }
    return out + "'";
}

/// `text` in single quotes for fish.
std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Inside fish single quotes only a quote and a backslash need a backslash: a'b becomes
        // 'a\'b'.
        if (c == '\'' || c == '\\') out += '\\';
        out += (c == '\n' || c == '\t') ? ' ' : c;
    }
    return out + "'";
}

// Words that `keep` refuses are dropped without leaving a gap; the rest are joined by single
// spaces.
std::string join_plain(const std::vector<std::string>& words, bool (*keep)(std::string_view)) {
    std::string out;
    for (const auto& w : words) {
        if (!keep(w)) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

/// One command of the tree with the path of commands that leads to it ("" for the program,
/// "locate request" for a nested one).
struct Node {
    std::string path;
    // Points into the tree passed to flatten, which must outlive the returned list.
    const CommandNode* node;
};

/// Every command of the tree, the program first, parents before their children.
std::vector<Node> flatten(const CommandNode& tree) {
    std::vector<Node> nodes;
    // Held in a std::function so the lambda can call itself.
    std::function<void(const std::string&, const CommandNode&)> walk = [&](const std::string& path,
                                                                           const CommandNode& node) {
        nodes.push_back({path, &node});
        for (const auto& sub : node.commands) {
            // A subcommand that is not a plain word is skipped together with everything below it.
            if (!plain_word(sub.name)) continue;
            walk(path.empty() ? sub.name : path + " " + sub.name, sub);
        }
    };
    walk("", tree);
    return nodes;
}

std::vector<std::string> command_names(const CommandNode& node) {
    std::vector<std::string> out;
    for (const auto& sub : node.commands) out.push_back(sub.name);
    return out;
}

// With values_only only options with a value name are listed; the scripts use that list to skip
// the next word as the option's value.
std::vector<std::string> option_names(const CommandNode& node, bool values_only) {
    std::vector<std::string> out;
    for (const auto& opt : node.options)
        if (!values_only || !opt.value_name.empty())
            out.insert(out.end(), opt.names.begin(), opt.names.end());
    return out;
}

/// The `case` patterns of bash and zsh that match PATH|NAME for each name of `opt`.
std::string option_patterns(const std::string& path, const OptionNode& opt) {
    std::string out;
    for (const auto& name : opt.names) {
        if (!plain_option(name)) continue;
        if (!out.empty()) out += '|';
        // Path and name are quoted as one pattern: path "locate request" and "--destination" give
        // 'locate request|--destination'.
        out += posix_quote(path + "|" + name);
    }
    return out;
}

/// The case patterns that match PATH|INDEX for the positionals of `node` with a value set,
/// and the words each offers.
std::vector<std::pair<std::string, std::string>> positional_cases(const std::string& path,
                                                                  const CommandNode& node) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
        const auto& pos = node.positionals[i];
        const std::string words = join_plain(pos.values, plain_word);
        if (words.empty()) continue;
        // The index counts this command's positionals from 0, matching the script's npos, which
        // counts non-command words since the last command word.
        std::string pattern = posix_quote(fmt::format("{}|{}", path, i));
        // A repeating positional matches every index of its command, so each later word keeps
        // offering the same values.
        if (pos.repeats) pattern = posix_quote(path + "|") + "*";
        out.emplace_back(pattern, words);
    }
    return out;
}

// Emits _corvax_cli_node, then _corvax_cli_values, then the fixed completion function that uses
// them, and registers it for the program.
std::string bash_script(const CommandNode& tree) {
    const auto nodes = flatten(tree);
    std::string out = fmt::format(
        "# bash completion for {0}, written by `{0} completions bash` from its command tree.\n"
        "# Load it with: source <({0} completions bash)\n\n",
        tree.name);

    out +=
        "# _corvax_cli_node PATH: the commands, the options and the options taking a value of\n"
        "# the command at PATH (\"\" for the program, \"locate request\" for a nested command).\n"
        "_corvax_cli_node() {\n    case $1 in\n";
    for (const auto& n : nodes) {
        out +=
            fmt::format("    {})\n        _cc_commands={}\n        _cc_options={}\n        _cc_takes={} ;;\n",
                        posix_quote(n.path), posix_quote(join_plain(command_names(*n.node), plain_word)),
                        posix_quote(join_plain(option_names(*n.node, false), plain_option)),
                        posix_quote(join_plain(option_names(*n.node, true), plain_option)));
    }
    // An unknown path clears all three lists, so nothing is offered.
    out += "    *) _cc_commands= _cc_options= _cc_takes= ;;\n    esac\n}\n\n";

    out +=
        "# _corvax_cli_values PATH OPTION|INDEX: the values an option or a positional argument takes\n"
        "# (_cc_words), or whether it names a file (_cc_files).\n"
        "_corvax_cli_values() {\n    case \"$1|$2\" in\n";
    for (const auto& n : nodes) {
        for (const auto& opt : n.node->options) {
            const std::string patterns = option_patterns(n.path, opt);
            if (opt.value_name.empty() || patterns.empty()) continue;
            if (opt.file)
                out += fmt::format("    {}) _cc_files=1 ;;\n", patterns);
            else if (const auto words = join_plain(opt.values, plain_word); !words.empty())
                out += fmt::format("    {}) _cc_words={} ;;\n", patterns, posix_quote(words));
        }
        for (const auto& [pattern, words] : positional_cases(n.path, *n.node))
            out += fmt::format("    {}) _cc_words={} ;;\n", pattern, posix_quote(words));
    }
    out += "    esac\n}\n\n";

    // A "-*=*" word carries its own value and sets no expectation. Because bash breaks words at
    // '=', "--opt=value" arrives as "--opt", "=", "value": expect survives the "=" word, and at
    // the cursor the option is looked up one word further back.
    out += R"(_corvax_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} path= word option= expect= npos=0 i
    local _cc_commands _cc_options _cc_takes _cc_words= _cc_files=
    _corvax_cli_node ''
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $expect ]]; then
            # --opt=value arrives as three words when '=' breaks words.
            [[ $word == = ]] || expect=
            continue
        fi
        case $word in
        -*=*) ;;
        -*) [[ " $_cc_takes " == *" $word "* ]] && expect=1 ;;
        *)
            if [[ " $_cc_commands " == *" $word "* ]]; then
                path=${path:+$path }$word npos=0
                _corvax_cli_node "$path"
            else
                ((npos++))
            fi
            ;;
        esac
    done
    COMPREPLY=()
    if [[ -n $expect ]]; then
        [[ $cur == = ]] && cur=
        option=${COMP_WORDS[COMP_CWORD - 1]}
        [[ $option == = ]] && option=${COMP_WORDS[COMP_CWORD - 2]}
        _corvax_cli_values "$path" "$option"
        if [[ -n $_cc_files ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        elif [[ -n $_cc_words ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$_cc_words" -- "$cur")
        fi
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_cc_options" -- "$cur")
    else
        _corvax_cli_values "$path" "$npos"
        mapfile -t COMPREPLY < <(compgen -W "$_cc_commands $_cc_words" -- "$cur")
    fi
}
)";
    out += fmt::format("complete -F _corvax_cli {}\n", tree.name);
    return out;
}

/// name:description entries for zsh's _describe.
std::string zsh_described(const std::vector<std::pair<std::string, std::string>>& items) {
    // _describe splits each entry at its first colon; names are plain words, so the colon after
    // the name is always the first one.
    std::string out = "(";
    for (const auto& [name, description] : items) {
        if (out.size() > 1) out += ' ';
        out += posix_quote(name + ":" + description);
    }
    return out + ")";
}

// Same layout as the bash script, but with zsh arrays. words[1] is the program, so the scan starts
// at 2. (I)${(b)word}:* finds a command among the name:description entries, and a cursor word of
// the form --opt=value is split with compset -P so that only the value part is completed.
std::string zsh_script(const CommandNode& tree) {
    const auto nodes = flatten(tree);
    std::string out = fmt::format(
        "#compdef {0}\n"
        "# zsh completion for {0}, written by `{0} completions zsh` from its command tree.\n"
        "# Load it with: source <({0} completions zsh)  (after compinit), or put it on $fpath as _{0}\n\n",
        tree.name);

    out +=
        "# _corvax_cli_node PATH: the commands and options (name:description) and the options\n"
        "# taking a value of the command at PATH.\n"
        "_corvax_cli_node() {\n    case $1 in\n";
    for (const auto& n : nodes) {
        std::vector<std::pair<std::string, std::string>> commands, options;
        for (const auto& sub : n.node->commands)
            if (plain_word(sub.name)) commands.emplace_back(sub.name, sub.description);
        for (const auto& opt : n.node->options)
            for (const auto& name : opt.names)
                if (plain_option(name)) options.emplace_back(name, opt.description);
        // The value-taking options go into _cc_takes unquoted, as array words; plain_option has
        // already kept only names that need no quoting.
        out += fmt::format(
            "    ({})\n        _cc_commands={}\n        _cc_options={}\n        _cc_takes=({}) ;;\n",
            posix_quote(n.path), zsh_described(commands), zsh_described(options),
            join_plain(option_names(*n.node, true), plain_option));
    }
    out += "    (*) _cc_commands=() _cc_options=() _cc_takes=() ;;\n    esac\n}\n\n";

    out +=
        "# _corvax_cli_values PATH OPTION|INDEX: the values an option or a positional argument takes\n"
        "# (_cc_words), or whether it names a file (_cc_files).\n"
        "_corvax_cli_values() {\n    case \"$1|$2\" in\n";
    for (const auto& n : nodes) {
        for (const auto& opt : n.node->options) {
            const std::string patterns = option_patterns(n.path, opt);
            if (opt.value_name.empty() || patterns.empty()) continue;
            if (opt.file)
                out += fmt::format("    ({}) _cc_files=1 ;;\n", patterns);
            else if (const auto words = join_plain(opt.values, plain_word); !words.empty())
                out += fmt::format("    ({}) _cc_words=({}) ;;\n", patterns, words);
        }
        for (const auto& [pattern, words] : positional_cases(n.path, *n.node))
            out += fmt::format("    ({}) _cc_words=({}) ;;\n", pattern, words);
    }
    out += "    esac\n}\n\n";

    out += R"(_corvax_cli() {
    local cur=${words[CURRENT]} at= word option= expect= npos=0 i _cc_files=
    local -a _cc_commands _cc_options _cc_takes _cc_words
    _corvax_cli_node ''
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]}
        if [[ -n $expect ]]; then
            expect=
            continue
        fi
        case $word in
        (-*=*) ;;
        (-*) ((${_cc_takes[(Ie)$word]})) && expect=1 ;;
        (*)
            if ((${_cc_commands[(I)${(b)word}:*]})); then
                at=${at:+$at }$word npos=0
                _corvax_cli_node "$at"
            else
                ((npos++))
            fi
            ;;
        esac
    done
    if [[ -n $expect ]]; then
        option=${words[CURRENT - 1]}
    elif [[ $cur == -*=* ]]; then
        option=${cur%%=*}
        compset -P '*='
    fi
    if [[ -n $option ]]; then
        _corvax_cli_values "$at" "$option"
        if [[ -n $_cc_files ]]; then
            _files
        elif ((${#_cc_words})); then
            compadd -- $_cc_words
        fi
    elif [[ $cur == -* ]]; then
        _describe -t options option _cc_options
    else
        _corvax_cli_values "$at" "$npos"
        ((${#_cc_words})) && compadd -- $_cc_words
        ((${#_cc_commands})) && _describe -t commands command _cc_commands
    fi
    return 0
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _corvax_cli "$@"
else
)";
    // The script ends with this branch: loaded from $fpath as an autoload function it completes at
    // once, while sourced it registers itself with compdef.
    out += fmt::format("    compdef _corvax_cli {}\nfi\n", tree.name);
    return out;
}

// Fish keeps no state between conditions, so __corvax_cli_at replays the tokens before the cursor,
// skipping the program name, each time a completion line asks whether the line is at a given path.
std::string fish_script(const CommandNode& tree) {
    const auto nodes = flatten(tree);
    const std::string& program = tree.name;
    std::string out = fmt::format(
        "# fish completion for {0}, written by `{0} completions fish` from its command tree.\n"
        "# Load it with: {0} completions fish | source\n\n",
        program);

    out +=
        "# __corvax_cli_at PATH: whether the command line being completed is at the command PATH\n"
        "# (\"\" for the program, \"locate request\" for a nested command).\n"
        "function __corvax_cli_at --argument-names want\n"
        "    set -l path ''\n"
        "    set -l expect ''\n"
        "    for word in (commandline -opc)[2..-1]\n"
        "        if test -n \"$expect\"\n"
        "            set expect ''\n"
        "            continue\n"
        "        end\n"
        "        switch \"$path|$word\"\n";
    // The "PATH|NAME" items of all commands are gathered into one switch: one case sets expect to
    // skip a value, the other extends the path.
    std::string takes, commands;
    for (const auto& n : nodes) {
        for (const auto& opt : n.node->options) {
            if (opt.value_name.empty()) continue;
            for (const auto& name : opt.names)
                if (plain_option(name)) takes += " " + fish_quote(n.path + "|" + name);
        }
        for (const auto& sub : n.node->commands)
            if (plain_word(sub.name)) commands += " " + fish_quote(n.path + "|" + sub.name);
    }
    // Each case is written only when it has items, since a case with no patterns would be invalid
    // fish.
    if (!takes.empty()) out += "            case" + takes + "\n                set expect 1\n";
    if (!commands.empty())
        out += "            case" + commands +
               "\n"
               "                if test -z \"$path\"\n"
               "                    set path $word\n"
               "                else\n"
               "                    set path \"$path $word\"\n"
               "                end\n";
    out +=
        "        end\n"
        "    end\n"
        "    test \"$path\" = \"$want\"\n"
        "end\n\n";

    // Turns off file completion for the program, so only options marked as files offer file names.
    out += fmt::format("complete -c {} -f\n", program);
    for (const auto& n : nodes) {
        const std::string at =
            fmt::format("complete -c {} -n {}", program, fish_quote("__corvax_cli_at " + fish_quote(n.path)));
        for (const auto& sub : n.node->commands)
            if (plain_word(sub.name))
                out += fmt::format("{} -a {} -d {}\n", at, sub.name, fish_quote(sub.description));
        for (const auto& opt : n.node->options) {
            std::string names;
            for (const auto& name : opt.names) {
                if (!plain_option(name)) continue;
                // "--name" becomes -l, a one-letter "-c" becomes -s, and a longer single-dash name
                // becomes -o.
                names += name.starts_with("--") ? " -l " + name.substr(2)
                         : name.size() == 2     ? " -s " + name.substr(1)
                                                : " -o " + name.substr(1);
            }
            if (names.empty()) continue;
            std::string value;
            // -r -F requires a value and offers files; -x requires a value without files, with -a
            // listing the words when there are any.
            if (opt.file)
                value = " -r -F";
            else if (const auto words = join_plain(opt.values, plain_word); !words.empty())
                value = " -x -a " + fish_quote(words);
            else if (!opt.value_name.empty())
                value = " -x";
            out += fmt::format("{}{}{} -d {}\n", at, names, value, fish_quote(opt.description));
        }
        for (const auto& pos : n.node->positionals)
            if (const auto words = join_plain(pos.values, plain_word); !words.empty())
                out += fmt::format("{} -a {} -d {}\n", at, fish_quote(words), fish_quote(pos.description));
    }
    return out;
}

}  // namespace

// Any other shell name gives an empty string.
std::string completion_script(std::string_view shell, const CommandNode& tree) {
    if (shell == "bash") return bash_script(tree);
    if (shell == "zsh") return zsh_script(tree);
    if (shell == "fish") return fish_script(tree);
    return {};
}

}  // namespace corvax::cli
