/*
 * Renders the command tree as roff source for section 1, placing generated sections between a
 * fixed description and a fixed tail. man_page writes the title, name, synopsis and top-level
 * options, and write_command then recurses through the subcommands, each with its usage line,
 * description, positionals and options. Every text from the tree passes through roff; names also
 * pass through literal, and descriptions through described, which may append the allowed values.
 */
#include "man_page.hpp"

#include <fmt/format.h>

namespace corvax::cli {

namespace {

/// `text` as roff text: backslashes doubled, a line never starting as a request.
std::string roff(std::string_view text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // A leading . or ' would make roff read the line as a request, and the zero-width escape
        // \& before it keeps it text. line_start is updated after each character, so only the
        // first character of each line is checked.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

/// A name typed as it is (option, command): every hyphen a minus sign, so it can be copied.
std::string literal(std::string_view name) {
    std::string out;
    for (char c : roff(name)) {
        // literal runs after roff, so it works on the escaped text and turns each hyphen into \-;
        // for example, --json becomes \-\-json.
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

/// `description` ending in a full stop, followed by the value set when the text does not
/// already name each value.
std::string described(const std::string& description, const std::vector<std::string>& values) {
    std::string out = description;
    // An empty description gets no full stop, but it may still get the value list.
    if (!out.empty() && out.back() != '.') out += '.';
    bool named = true;
    // Each value must appear somewhere in the description as a substring. With no values, named
    // stays true and nothing is added. For example, values csv and json with a description that
    // names only csv append " One of: csv, json."
    for (const auto& v : values) named = named && description.find(v) != std::string::npos;
    if (!named) {
        out += " One of:";
        for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : " ") + values[i];
        out += '.';
    }
    return roff(out);
}

std::string option_item(const OptionNode& opt) {
    std::string head;
    // Names are joined in bold with a roman comma between them, for example \fB\-h\fR,
    // \fB\-\-help\fR.
    for (const auto& name : opt.names) head += (head.empty() ? "\\fB" : "\\fR, \\fB") + literal(name);
    head += "\\fR";
    if (!opt.value_name.empty()) head += " \\fI" + roff(opt.value_name) + "\\fR";
    return fmt::format(".TP\n{}\n{}\n", head, described(opt.description, opt.values));
}

std::string positional_item(const OptionNode& pos) {
    // A repeating positional gets an ellipsis of thinly spaced dots after its name.
    return fmt::format(".TP\n\\fI{}\\fR{}\n{}\n", roff(pos.value_name), pos.repeats ? "\\ .\\|.\\|." : "",
                       described(pos.description, pos.values));
}

/// Whether `opt` is the help flag every command has (said once, under OPTIONS).
bool is_help(const OptionNode& opt) {
    for (const auto& name : opt.names)
        if (name == "--help") return true;
    return false;
}

/// The usage line of one command: its path, [OPTIONS] when it has options of its own
/// besides --help, its positional arguments and COMMAND when it has subcommands.
std::string usage(const std::string& path, const CommandNode& node, bool root) {
    std::string out = "\\fB" + literal(path) + "\\fR";
    for (const auto& opt : node.options) {
        // At the root --help counts, so the root shows [OPTIONS] whenever it has any option; below
        // the root, a help flag alone does not.
        if (root || !is_help(opt)) {
            out += " [\\fIOPTIONS\\fR]";
            break;
        }
    }
    for (const auto& pos : node.positionals) {
        std::string word = "\\fI" + roff(pos.value_name) + "\\fR" + (pos.repeats ? "\\ .\\|.\\|." : "");
        // Optional positionals are enclosed in brackets.
        out += " " + (pos.required ? word : "[" + word + "]");
    }
    if (!node.commands.empty()) out += " \\fICOMMAND\\fR";
    return out;
}

void write_command(std::string& out, const std::string& path, const CommandNode& node) {
    // The heading drops the path's first word, the program name, so a path "prog a b" is headed "a
    // b".
    out += fmt::format(".SS \"{}\"\n", literal(path.substr(path.find(' ') + 1)));
    out += usage(path, node, false) + "\n.PP\n" + described(node.description, {}) + "\n";
    for (const auto& pos : node.positionals) out += positional_item(pos);
    for (const auto& opt : node.options)
        if (!is_help(opt)) out += option_item(opt);
    // Subcommands follow their parent depth-first, each path one word longer than its parent's.
    for (const auto& sub : node.commands) write_command(out, path + " " + sub.name, sub);
}

constexpr std::string_view kDescription = R"(.B corvax\-cli
is a command-line trading client.
It reads the broker to use from a TOML configuration file,
logs in (credentials come from the desktop keyring, the Secret Service),
runs exactly one command and exits.
Two brokers are supported: a DXtrade platform and Interactive Brokers
(through a running TWS or IB Gateway).
.PP
Results go to standard output; progress notes and errors go to standard error.
With
.B \-\-json
a command prints its result as one JSON document on standard output.
)";

constexpr std::string_view kTail = R"(.SH "EXIT STATUS"
.TP
.B 0
Success, also when nothing was found.
.TP
.B 1
A failure the program detected, after a one-line message on standard error.
.TP
.B 2
A usage error: an unknown command or option, a missing or malformed argument.
.TP
.B 3
An order was sent, but its fate is unknown: look at the open orders and the audit log
before sending it again.
.SH ENVIRONMENT
.TP
.B HOME
The default configuration file is
.IR $HOME/.config/corvax/config.toml .
.TP
.B CORVAX_DEBUG
When set (to any value), state changes are traced on standard error.
Secrets are never traced.
.TP
.B SSL_CERT_FILE
A file of certificate authorities that replaces the system's store for verifying the
broker's TLS certificate (a test platform with a private authority, say).
.TP
.B SSL_CERT_DIR
A directory of hashed certificate authorities, as OpenSSL reads it.
.TP
.B XDG_STATE_HOME
Where the audit log of orders is kept;
.I $HOME/.local/state
when unset or empty.
.TP
.B DBUS_SESSION_BUS_ADDRESS
The session bus of the desktop keyring that holds the credentials.
.SH FILES
.TP
.I ~/.config/corvax/config.toml
The configuration: the broker, its address and the account; another file with
.BR \-\-config .
A commented example is
.IR /usr/share/doc/corvax\-cli/config.example.toml .
.TP
.I $XDG_STATE_HOME/corvax/orders.jsonl
The audit log: one JSON record a line for every order sent, with its outcome.
.SH EXAMPLES
Show the account, then the open positions as JSON:
.PP
.RS
.EX
corvax\-cli status
corvax\-cli \-\-json positions
.EE
.RE
.PP
The orders of a week as CSV, from Interactive Brokers whatever the file says:
.PP
.RS
.EX
corvax\-cli \-\-broker ibkr order\-history \-\-from 2024\-03\-04 \-\-to 2024\-03\-08 \-o csv
.EE
.RE
.PP
Check the configuration, the keyring and the road to the broker:
.PP
.RS
.EX
corvax\-cli doctor
.EE
.RE
.PP
Complete commands in the running shell (the package installs these for every shell):
.PP
.RS
.EX
source <(corvax\-cli completions bash)
corvax\-cli completions fish | source
.EE
.RE
.SH "SEE ALSO"
.BR secret\-tool (1)
)";

}  // namespace

std::string man_page(const CommandNode& tree, std::string_view version) {
    // The third .TH field, the date, is left empty, and the version goes into the fourth.
    std::string out = fmt::format(".TH {} 1 \"\" \"{}\" \"User Commands\"\n", literal("CORVAX-CLI"),
                                  roff(fmt::format("corvax {}", version)));
    out += fmt::format(".SH NAME\n{} \\- {}\n", literal(tree.name), roff(tree.description));
    out += fmt::format(".SH SYNOPSIS\n{}\n", usage(tree.name, tree, true));
    out += ".SH DESCRIPTION\n";
    out += kDescription;
    out += ".SH OPTIONS\n";
    for (const auto& opt : tree.options) out += option_item(opt);
    // write_command leaves help flags out of each command's list, so they are described once here.
    out += ".PP\nEvery command also takes\n.BR \\-h ,\n.B \\-\\-help\nand prints its own help.\n";
    out += ".SH COMMANDS\n";
    for (const auto& sub : tree.commands) write_command(out, tree.name + " " + sub.name, sub);
    out += kTail;
    return out;
}

}  // namespace corvax::cli
