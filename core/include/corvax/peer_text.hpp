#pragma once
/// Quoting text that came from a peer (a server, the bus, a file) inside one of our messages.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvax/types.hpp"

namespace corvax {

/// The longest peer text, in characters, that a message quotes by default.
inline constexpr std::size_t kPeerTextChars = 500;

/// `text` made safe to quote on one line of a terminal: every C0/C1 control character
/// except TAB (DEL included) and every byte that is not well-formed UTF-8 is written as
/// `\xNN`; past `max_chars` characters of the input it is cut, ending in
/// "…[truncated N bytes]" with N the number of input bytes left out. Text that needs
/// none of this comes back unchanged.
std::string peer_text(std::string_view text, std::size_t max_chars = kPeerTextChars);

/// `text` (our own rendering of peer data, already escaped) cut after `max_chars`
/// characters with the same "…[truncated N bytes]" marker; never splits a UTF-8 sequence.
std::string bounded_text(std::string_view text, std::size_t max_chars);

/// The deepest nesting of JSON arrays and objects read from a peer.
inline constexpr std::size_t kPeerJsonDepth = 127;

/// Parses JSON that came from a peer, refusing nesting deeper than `max_depth` before
/// anything is built (so a hostile answer cannot exhaust memory or the stack). The
/// error is a one-line description without the peer's text.
std::expected<Json, std::string> parse_peer_json(std::string_view text,
                                                 std::size_t max_depth = kPeerJsonDepth);

}  // namespace corvax
