/*
 * Reads the headless script. load_script reads up to one byte past kMaxScriptBytes, so it can
 * refuse an oversize file. parse_script then splits the text into lines, trims them and skips
 * blanks and comments. It turns each command word and its argument into one ScriptStep that
 * carries its line number. The first line that does not read stops the parse with a Config error
 * naming that line.
 */
#include "script.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tui {

namespace {

// Strips spaces and tabs at both ends and a trailing carriage return, so a file with CRLF line
// ends reads the same as one with LF ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole text must be one decimal integer within [low, high]. For example, "12x" fails because
// end stops at x, and "" fails because from_chars reports an error.
bool number(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

// Only ASCII letters, digits, '-' and '_' are allowed, 1 to 64 of them. A name therefore holds no
// '/' or '.', and the dump file stays inside the dump directory.
bool dump_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

}  // namespace

Result<std::vector<ScriptStep>> parse_script(std::string_view text) {
    std::vector<ScriptStep> steps;
    int line_no = 0;
    while (!text.empty()) {
        // A last line without a newline is still read: npos takes the rest of the text and empties
        // text.
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // line_no counts every raw line, blank and comment lines included, so error messages match
        // the file's own line numbers.
        ++line_no;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto space = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, space);
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
        auto bad = [&](std::string_view why) {
            return fail(Error::config(fmt::format("script line {}: {}", line_no, why)));
        };
        ScriptStep step;
        step.line = line_no;
        using K = ScriptStep::Kind;
        if (word == "size" || word == "resize") {
            // Width and height are split at the first space only. For example, "size 120 40" gives
            // w=120 and h=40, while a tab between the numbers fails.
            const auto gap = rest.find(' ');
            std::int64_t w = 0;
            std::int64_t h = 0;
            if (gap == std::string_view::npos || !number(rest.substr(0, gap), 1, 1000, w) ||
                !number(trim(rest.substr(gap)), 1, 1000, h))
                return bad(fmt::format("{} needs a width and a height from 1 to 1000", word));
            step.kind = word == "size" ? K::Size : K::Resize;
            step.width = static_cast<int>(w);
            step.height = static_cast<int>(h);
        } else if (word == "key") {
            const auto key = key_from_name(rest);
            if (!key) return bad(fmt::format("unknown key '{}'", peer_text(rest, 40)));
            step.kind = K::Keys;
            step.keys.push_back(*key);
        } else if (word == "type") {
            if (rest.empty()) return bad("type needs text");
            step.kind = K::Keys;
            // Each character of the trimmed rest becomes one key, inner spaces included. A tab or
            // any byte outside 0x20..0x7E, such as a UTF-8 byte, rejects the whole line.
            for (const char c : rest) {
                if (c < ' ' || c >= 0x7F) return bad("type takes printable ASCII only");
                step.keys.push_back(char_key(static_cast<char32_t>(c)));
            }
        } else if (word == "wait" || word == "timeout") {
            // wait and timeout share the range 0 to 600000 ms. With a timeout of 0, a later
            // wait_for checks the screen exactly once before failing.
            if (!number(rest, 0, 600'000, step.ms))
                return bad(fmt::format("{} needs milliseconds from 0 to 600000", word));
            step.kind = word == "wait" ? K::Wait : K::Timeout;
        } else if (word == "wait_for") {
            if (rest.empty()) return bad("wait_for needs text");
            step.kind = K::WaitFor;
            step.text = std::string(rest);
        } else if (word == "dump") {
            if (!dump_name(rest))
                return bad("dump needs a name of letters, digits, '-' and '_' (at most 64)");
            step.kind = K::Dump;
            step.text = std::string(rest);
        } else if (word == "quit" && rest.empty()) {
            step.kind = K::Quit;
        } else {
            return bad(fmt::format("unknown command '{}'", peer_text(word, 40)));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

Result<std::vector<ScriptStep>> load_script(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Error::config(fmt::format("Cannot read the script {}", peer_text(path, 200))));
    std::string text;
    // One byte past the limit is requested, so an oversize file is told apart from one of exactly
    // kMaxScriptBytes.
    text.resize(kMaxScriptBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives what was actually read. A short read at end of file sets failbit, but the text
    // already read is kept.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes)
        return fail(Error::config(
            fmt::format("The script {} is larger than {} bytes", peer_text(path, 200), kMaxScriptBytes)));
    return parse_script(text);
}

}  // namespace corvax::tui
