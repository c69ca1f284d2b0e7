/*
 * Loads the program's TOML configuration into a Config. Config::load picks the given path or one
 * under HOME. read_config checks that the file exists, read_config_file reads at most
 * kMaxConfigBytes of a regular file, and the text must be valid UTF-8 before parse_config runs.
 * parse_config first rejects text nested deeper than kMaxTomlNesting, then parses it through a
 * non-copying ViewBuffer and maps the tree onto Config with the Table helper, which keeps only the
 * first error as a message naming the key path. Syntax errors have credential lines masked, the
 * read text is wiped after parsing, and a loaded Config goes to migrate_credentials.
 */
#include "corvax/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "config_migration.hpp"
#include "toml_value.hpp"
#include "utf8_validate.hpp"

namespace corvax {

// Any value other than Ibkr maps to "Dxtrade".
std::string_view debug_name(BrokerType type) {
    return type == BrokerType::Ibkr ? "Ibkr" : "Dxtrade";
}
// This is the spelling the file uses. parse_broker_type accepts exactly these two words, and
// config_to_toml writes them back, so the three must stay in step.
std::string_view config_name(BrokerType type) {
    return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

// Matching is case-sensitive and exact, so "IBKR" or " ibkr" yields nullopt, which read_broker
// reports as an unknown variant.
std::optional<BrokerType> parse_broker_type(std::string_view text) {
    if (text == "dxtrade") return BrokerType::Dxtrade;
    if (text == "ibkr") return BrokerType::Ibkr;
    return std::nullopt;
}

// Each call builds a fresh list, so a caller may change it freely.
std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

// Fails when HOME is unset or is not valid UTF-8. For example, HOME=/home/u gives
// /home/u/.config/corvax/config.toml.
Result<std::string> default_config_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home))
        return fail(Error::config("Cannot determine home directory"));
    return (std::filesystem::path(home) / ".config" / "corvax" / "config.toml").string();
}

namespace {

// A configuration is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxConfigBytes = 1 << 20;
// The configuration nests three levels (a table, an array of tables, a table); the TOML
// reader recurses once per level.
constexpr std::size_t kMaxTomlNesting = 32;

// Turns a TOML value type into text through its stream operator, for error messages.
std::string type_word(toml::value_t t) {
    std::ostringstream os;
    os << t;
    return os.str();
}

/// Typed access to one TOML table, naming the key path in every error.
class Table {
  public:
    // Holds a reference, so the TomlValue must outlive the Table. An empty path marks the root
    // table.
    Table(const TomlValue& value, std::string path) : value_(value), path_(std::move(path)) {}

    // An empty path leaves the key on its own, such as "theme". Otherwise the key is dotted, so
    // path "hotkeys[2]" and key "key" give "hotkeys[2].key".
    std::string key_path(std::string_view key) const {
        return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
    }

    // Calls as_table on value_, so every Table is built over a value already known to be a table.
    // An absent key gives nullptr, and a found pointer stays valid while the parsed tree lives.
    const TomlValue* find(std::string_view key) const {
        const auto& table = value_.as_table();
        auto it = table.find(std::string(key));
        return it == table.end() ? nullptr : &it->second;
    }

    // The first error wins. Every reader below leaves an existing message untouched, so a caller
    // can run several reads and check once at the end.
    std::optional<std::string> error;

    // The line number comes from the offending value's source location.
    void wrong_type(std::string_view key, const char* expected, const TomlValue& v) {
        if (!error)
            error = fmt::format("invalid type for `{}`: expected {}, found {} at line {}", key_path(key),
                                expected, type_word(v.type()), v.location().line());
    }
    void missing(std::string_view key) {
        if (!error) error = fmt::format("missing field `{}`", key_path(key));
    }

    // An absent key leaves `out` as it was, so values already in the Config survive. A mistyped
    // key records an error and also leaves `out` alone.
    void text(std::string_view key, std::optional<std::string>& out) {
        if (const auto* v = find(key)) {
            if (v->is_string())
                out = v->as_string().str;
            else
                wrong_type(key, "a string", *v);
        }
    }
    // Absent is kept apart from mistyped. A non-string value has already recorded wrong_type, so
    // "missing field" is reported only when the key is not there at all.
    void required_text(std::string_view key, std::string& out) {
        std::optional<std::string> v;
        text(key, v);
        if (v)
            out = std::move(*v);
        else if (!find(key))
            missing(key);
    }
    // All or nothing: `out` is replaced only when every element is a string. The first non-string
    // element reports the whole key, with that element's type and line.
    void texts(std::string_view key, std::vector<std::string>& out) {
        const auto* v = find(key);
        if (!v) return;
        if (!v->is_array()) return wrong_type(key, "an array of strings", *v);
        std::vector<std::string> items;
        for (const auto& item : v->as_array()) {
            if (!item.is_string()) return wrong_type(key, "an array of strings", item);
            items.push_back(item.as_string().str);
        }
        out = std::move(items);
    }
    void boolean(std::string_view key, bool& out) {
        if (const auto* v = find(key)) {
            if (v->is_boolean())
                out = v->as_boolean();
            else
                wrong_type(key, "a boolean", *v);
        }
    }
    // Integers are accepted and widened, so `quantity = 2` reads as 2.0.
    void number(std::string_view key, std::optional<double>& out) {
        if (const auto* v = find(key)) {
            if (v->is_floating())
                out = v->as_floating();
            else if (v->is_integer())
                out = static_cast<double>(v->as_integer());
            else
                wrong_type(key, "a number", *v);
        }
    }
    // The range is checked before narrowing, so 3000000000 is rejected as not fitting instead of
    // wrapping to a negative value.
    void i32(std::string_view key, std::optional<std::int32_t>& out) {
        if (const auto* v = find(key)) {
            if (!v->is_integer()) return wrong_type(key, "an integer", *v);
            const auto n = v->as_integer();
            if (n < std::numeric_limits<std::int32_t>::min() ||
                n > std::numeric_limits<std::int32_t>::max()) {
                if (!error)
                    error = fmt::format("invalid value for `{}`: {} does not fit a 32-bit integer",
                                        key_path(key), n);
                return;
            }
            out = static_cast<std::int32_t>(n);
        }
    }
    // TOML integers are signed 64-bit, so only negative values need rejecting. The largest value
    // stored is 2^63-1.
    void u64(std::string_view key, std::uint64_t& out) {
        if (const auto* v = find(key)) {
            if (!v->is_integer()) return wrong_type(key, "an unsigned integer", *v);
            const auto n = v->as_integer();
            if (n < 0) {
                if (!error) error = fmt::format("invalid value for `{}`: {} is negative", key_path(key), n);
                return;
            }
            out = static_cast<std::uint64_t>(n);
        }
    }

  private:
    const TomlValue& value_;
    std::string path_;
};

/// The sub-table at `key`, or an error when it is not a table.
const TomlValue* sub_table(Table& parent, std::string_view key) {
    const auto* v = parent.find(key);
    // Both outcomes return nullptr. An absent key records nothing, while a present non-table
    // records an error, so callers must check `error` to tell the two apart.
    if (v && !v->is_table()) {
        parent.wrong_type(key, "a table", *v);
        return nullptr;
    }
    return v;
}

// An unknown or mistyped broker_type leaves the existing value in out.broker_type. Of these keys,
// only base_url is required.
std::optional<std::string> read_broker(const TomlValue& value, BrokerConfig& out) {
    Table t(value, "broker");
    if (const auto* v = t.find("broker_type")) {
        if (!v->is_string()) {
            t.wrong_type("broker_type", "a string", *v);
        } else if (auto type = parse_broker_type(v->as_string().str)) {
            out.broker_type = *type;
        } else {
            // Assigned directly because this is the first read on a fresh Table, so no earlier
            // message can be overwritten.
            t.error =
                fmt::format("unknown variant `{}` for `broker.broker_type`, expected `dxtrade` or `ibkr`",
                            v->as_string().str);
        }
    }
    // Reading continues after an error. The later readers keep the first message, which is the one
    // returned.
    t.required_text("base_url", out.base_url);
    t.text("gateway_address", out.gateway_address);
    t.i32("client_id", out.client_id);
    t.text("username", out.username);
    t.text("password", out.password);
    return t.error;
}

std::optional<std::string> read_hotkeys(const TomlValue& value, std::vector<HotkeyBinding>& out) {
    if (!value.is_array())
        return fmt::format("invalid type for `hotkeys`: expected an array of tables, found {} at line {}",
                           type_word(value.type()), value.location().line());
    // The parsed array replaces the existing list wholesale, so `hotkeys = []` yields no bindings.
    out.clear();
    std::size_t index = 0;
    for (const auto& item : value.as_array()) {
        // Numbered from zero, so the third entry is "hotkeys[2]".
        const std::string path = fmt::format("hotkeys[{}]", index++);
        if (!item.is_table())
            return fmt::format("invalid type for `{}`: expected a table, found {}", path,
                               type_word(item.type()));
        Table t(item, path);
        HotkeyBinding b;
        t.required_text("key", b.key);
        t.required_text("action", b.action);
        t.number("quantity", b.quantity);
        t.number("price_offset", b.price_offset);
        // Checked per entry, so the first bad binding is reported and a half-read binding is never
        // appended.
        if (t.error) return t.error;
        out.push_back(std::move(b));
    }
    return std::nullopt;
}

/// The `[risk]` limits: each a finite number above zero when given.
std::optional<std::string> read_risk(const TomlValue& value, RiskLimits& out) {
    Table t(value, "risk");
    // Pointers into `out` let one loop apply the same read and the same bound check to all three
    // limits.
    for (auto [key, limit] :
         {std::pair{"max_quantity", &out.max_quantity}, std::pair{"max_notional", &out.max_notional},
          std::pair{"price_collar_percent", &out.price_collar_percent}}) {
        t.number(key, *limit);
        if (t.error) return t.error;
        // TOML allows inf and nan floats; both fail isfinite. Zero and negatives fail the second
        // test, so `max_notional = 0` gives "0 is not a number above zero".
        if (*limit && !(std::isfinite(**limit) && **limit > 0.0))
            return fmt::format("invalid value for `risk.{}`: {} is not a number above zero", key, **limit);
    }
    return std::nullopt;
}

// broker is read first because it is the only required section. Every other section and key is
// optional and keeps its existing value when absent.
std::optional<std::string> read_config(const TomlValue& root, Config& out) {
    Table t(root, "");
    const TomlValue* broker = sub_table(t, "broker");
    if (t.error) return t.error;
    if (!broker) return std::string("missing field `broker`");
    if (auto e = read_broker(*broker, out.broker)) return e;

    // When `account` exists but is not a table, sub_table records t.error and returns nullptr, so
    // the block is skipped. The error surfaces at the check after `risk`.
    if (const TomlValue* account = sub_table(t, "account")) {
        Table a(*account, "account");
        a.text("id", out.account.id);
        a.boolean("allow_live", out.account.allow_live);
        if (a.error) return a.error;
    }
    if (const TomlValue* tui = sub_table(t, "tui")) {
        Table u(*tui, "tui");
        u.u64("refresh_ms", out.tui.refresh_ms);
        u.text("debug_log", out.tui.debug_log);
        u.texts("watchlist", out.tui.watchlist);
        u.number("confirm_notional", out.tui.confirm_notional);
        if (u.error) return u.error;
        // Unlike the risk limits, zero is accepted here. Negatives, inf and nan are rejected after
        // the reads succeed.
        if (const auto& n = out.tui.confirm_notional; n && !(std::isfinite(*n) && *n >= 0.0))
            return fmt::format("invalid value for `tui.confirm_notional`: {} is not a number of zero or more",
                               *n);
    }
    if (const TomlValue* risk = sub_table(t, "risk")) {
        if (auto e = read_risk(*risk, out.risk)) return e;
    }
    // Reports a non-table account, tui or risk recorded by sub_table above. That failure made its
    // section be skipped rather than read.
    if (t.error) return t.error;
    // Read only when present, so an absent `hotkeys` leaves out.hotkeys untouched.
    if (const auto* hotkeys = t.find("hotkeys")) {
        if (auto e = read_hotkeys(*hotkeys, out.hotkeys)) return e;
    }
    t.text("theme", out.theme);
    return t.error;
}

/// Reads a whole config file: only a regular file (opened without blocking, so a FIFO
/// cannot stall the start) of at most `kMaxConfigBytes`. The buffers are sized up front
/// and the stack buffer wiped, so no stray copy of the text (which may hold a legacy
/// password) is left behind.
std::expected<std::string, std::string> read_config_file(const std::string& path) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    // fstat works on the descriptor rather than the path, so the checks apply to the very file
    // that was opened.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(std::error_code(err, std::system_category()).message());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return std::unexpected(std::error_code(EISDIR, std::system_category()).message());
        return std::unexpected(std::string("not a regular file"));
    }
    // Built once, because both the up-front size check and the growth check in the loop use it.
    const std::string too_large = fmt::format("larger than {} bytes", kMaxConfigBytes);
    if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) {
        ::close(fd);
        return std::unexpected(too_large);
    }
    std::string text;
    // Reserving the measured size means appending never reallocates and leaves an unwiped old
    // buffer behind, as long as the file has not grown.
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[8192];
    std::string failure;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is simply retried.
            if (errno == EINTR) continue;
            failure = std::error_code(errno, std::system_category()).message();
            break;
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (text.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
            failure = too_large;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    // The stack buffer is wiped on both the success and the failure path.
    OPENSSL_cleanse(buf, sizeof buf);
    ::close(fd);
    if (!failure.empty()) {
        // Partial text is wiped before it is discarded.
        OPENSSL_cleanse(text.data(), text.size());
        return std::unexpected(failure);
    }
    return text;
}

/// Where the TOML text nests deeper than `kMaxTomlNesting` (the reader recurses once per
/// level, building and tearing down), as "line N". Arrays, inline tables and each part of
/// a dotted key count as a level; strings and comments are skipped the way TOML reads
/// them, so brackets and dots inside them do not count.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    // Each entry is the absolute depth reached, which counts the dots of the key that opened it.
    std::vector<std::size_t> open;  // the depth of each open array or inline table
    // Parallel to `open`, recording whether each level is an array '[' or an inline table '{'.
    std::vector<char> kinds;
    bool in_key = true;  // reading a key (or a [table] header) rather than a value
    bool header = false;
    std::size_t key_dots = 0;    // dots of the key being read
    std::size_t value_dots = 0;  // dots of the key whose value is being read
    std::size_t line = 1;
    std::size_t i = 0;
    // Depth of the innermost open array or inline table, which is 0 at top level.
    const auto depth = [&] { return open.empty() ? std::size_t{0} : open.back(); };
    const auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
    // Skips a string opened at `i` by `quote` (one or three of them).
    const auto skip_string = [&](char quote) {
        // Three quotes open a multi-line string.
        const bool multi = starts(std::string(3, quote));
        // Only basic strings (double quotes) have escapes. In literal strings a backslash is plain
        // text.
        const bool escapes = quote == '"';
        i += multi ? 3 : 1;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\\' && escapes) {
                // A line-ending backslash still advances the line count.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
                i += 2;
                continue;
            }
            if (c == '\n') {
                if (!multi) return;  // unterminated: the reader fails here
                ++line;
            }
            if (c == quote) {
                if (!multi) {
                    ++i;
                    return;
                }
                // In a multi-line string, a run of one or two quotes is content and a run of three
                // or more closes it. For example, `""""` ends the string with one quote kept as
                // content.
                std::size_t run = 0;
                while (i < text.size() && text[i] == quote) ++run, ++i;
                if (run >= 3) return;
                continue;
            }
            ++i;
        }
    };
    while (i < text.size()) {
        const char c = text[i];
        switch (c) {
            // The newline itself is left for the next pass, so the line count and key reset still
            // happen.
            case '#':
                while (i < text.size() && text[i] != '\n') ++i;
                continue;
            case '"':
            case '\'':
                skip_string(c);
                continue;
            case '\n':
                ++line;
                // Newlines inside an open array or inline table continue the same value, so key
                // state resets only at top level.
                if (open.empty()) {
                    in_key = true;
                    header = false;
                    key_dots = 0;
                }
                break;
            case '.':
                // The dots are added to the current depth. At top level, `a.b.c = 1` reaches 2 and
                // is rejected only beyond kMaxTomlNesting.
                if (in_key && ++key_dots + depth() > kMaxTomlNesting) return line;
                break;
            case '=':
                if (in_key) {
                    in_key = false;
                    // Remembered so that a value opened by this key counts them. For example, `a.b
                    // = [` opens at 0 + 1 + 1 = 2.
                    value_dots = key_dots;
                    key_dots = 0;
                }
                break;
            case '[':
            case '{':
                // A '[' at top level while reading a key is a header. in_key stays true, so the
                // header's dots are counted by the '.' case.
                if (in_key && open.empty() && c == '[') {
                    header = true;  // a [table] or [[array]] header, not a value
                    break;
                }
                // In `x = [[1]]` the outer array is at depth 1 and the inner one at depth 2.
                open.push_back(depth() + 1 + value_dots);
                kinds.push_back(c);
                value_dots = 0;
                if (open.back() > kMaxTomlNesting) return line;
                // Inline table contents start with a key, while array contents are values.
                in_key = c == '{';
                key_dots = 0;
                break;
            case ']':
            case '}':
                // Closes a header, so the rest of that line is not read as a key. Both brackets of
                // `[[a]]` land here.
                if (header && open.empty()) {
                    in_key = false;
                } else if (!open.empty()) {
                    open.pop_back();
                    kinds.pop_back();
                }
                break;
            case ',':
                // Inside an inline table a comma starts the next key. Inside an array it only
                // separates values.
                if (!kinds.empty() && kinds.back() == '{') {
                    in_key = true;
                    key_dots = 0;
                }
                break;
            default:
                break;
        }
        ++i;
    }
    return std::nullopt;
}

/// A read-only stream buffer over text it does not own, so parsing makes no extra copy.
class ViewBuffer : public std::streambuf {
  public:
    // The const_cast only satisfies setg's signature. Only a get area is set; no put area is.
    explicit ViewBuffer(std::string_view text) {
        char* p = const_cast<char*>(text.data());
        setg(p, p, p + text.size());
    }

  protected:
    // The TOML reader measures the stream by seeking to its end and back.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The base comes from the seek direction: 0, the current offset, or the length. With 100
        // bytes, a seek of (-10, end) lands at 90.
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
        const off_type target = base + off;
        // An out-of-range target returns the standard failure position of -1 and leaves the read
        // position unchanged.
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    // An absolute seek is an offset from the beginning.
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

/// A syntax error of the TOML reader quotes source lines (" 4 | password = ..."); a quoted
/// line that names a credential key keeps its number but not its text, so an error
/// message never shows a plain-text password.
std::string hide_credential_lines(std::string_view message) {
    std::string out;
    std::size_t start = 0;
    // The `<=` lets a message that ends in a newline keep that newline, through a final empty
    // segment.
    while (start <= message.size()) {
        auto end = message.find('\n', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view line = message.substr(start, end - start);
        const auto bar = line.find(" | ");
        // A quoted line has only spaces and digits before " | ". For example, " 4 | password = x"
        // becomes " 4 | (not shown: ...)".
        if (bar != std::string_view::npos && bar > 0 &&
            line.substr(0, bar).find_first_not_of(" 0123456789") == std::string_view::npos) {
            std::string lower(line.substr(bar + 3));
            // Matching is case-insensitive, so "Password" and "USERNAME" are hidden too.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("password") != std::string::npos || lower.find("username") != std::string::npos) {
                out.append(line.substr(0, bar + 3));
                out.append("(not shown: the line may hold a credential)");
                line = {};
            }
        }
        out.append(line);
        // No newline is added after the last segment, so the output has the same line structure as
        // the input.
        if (end == message.size()) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

}  // namespace

Result<Config> parse_config(std::string_view text, std::string_view path) {
    // Runs before the TOML reader, so text that is too deep never reaches the reader's recursion.
    if (const auto line = too_deep_at(text)) {
        return fail(Error::config(
            fmt::format("Failed to parse {}: arrays or tables nested deeper than {} levels at line {}", path,
                        kMaxTomlNesting, *line)));
    }
    TomlValue root;
    try {
        ViewBuffer buffer(text);
        std::istream in(&buffer);
        // discard_comments drops comments from the tree, and ordered_map keeps keys in file order.
        // The path is passed in for the reader's error messages.
        root = toml::parse<toml::discard_comments, tsl::ordered_map, std::vector>(in, std::string(path));
    } catch (const std::exception& e) {
        return fail(
            Error::config(fmt::format("Failed to parse {}: {}", path, hide_credential_lines(e.what()))));
    }
    Config config;
    // Syntax errors and type or value errors share the same "Failed to parse" prefix.
    if (auto e = read_config(root, config))
        return fail(Error::config(fmt::format("Failed to parse {}: {}", path, *e)));
    return config;
}

Result<Config> read_config(const std::string& file) {
    // Only a path that names nothing is "not found"; any other failure (a directory the
    // user may not enter, too many open files, ...) is reported as itself.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        const int err = errno;
        // ENOTDIR means some part of the path is a file, which is also treated as "not found".
        if (err == ENOENT || err == ENOTDIR)
            return fail(Error::config(
                fmt::format("Config file not found: {}. Copy config.example.toml to {}", file, file)));
        return fail(Error::config(fmt::format("Failed to read {}: {}", file,
                                              std::error_code(err, std::system_category()).message())));
    }

    auto text = read_config_file(file);
    if (!text) return fail(Error::config(fmt::format("Failed to read {}: {}", file, text.error())));
    // The check follows the read and precedes parsing. A failure here is reported as a read error,
    // not a parse error.
    if (!is_valid_utf8(*text))
        return fail(
            Error::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", file)));

    auto config = parse_config(*text, file);
    // The text may hold a legacy plain-text password: do not leave it in freed memory.
    OPENSSL_cleanse(text->data(), text->size());
    return config;
}

Result<Config> Config::load(std::optional<std::string> path) {
    std::string file;
    if (path) {
        file = std::move(*path);
    } else {
        auto def = default_config_path();
        if (!def) return fail(def.error());
        file = std::move(*def);
    }
    auto config = read_config(file);
    // A failed load returns before migration, so credentials are moved only out of a fully parsed
    // Config.
    if (!config) return config;
    // Takes username and password out of the Config, and may store them in the keyring and rewrite
    // this same file.
    migrate_credentials(*config, file);
    return config;
}

}  // namespace corvax
