/*
 * Appends each field to one payload string, followed by a NUL. integer, decimal and boolean format
 * into a local buffer and pass through text, so every field gets the same character check. The
 * first refused field is recorded in error_ and written empty, which keeps later fields in their
 * slots. finish returns either the payload or that first error.
 */
#include "field_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace corvax::tws {

FieldWriter& FieldWriter::text(std::string_view value) {
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool allowed = (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\r' || byte == '\n';
        if (!allowed) {
            if (!error_)
                error_ = CodecError{"text field holds a character TWS does not accept (byte " +
                                    std::to_string(byte) + ")"};
            // The whole field is written empty, so it keeps its slot.
            value = {};
            break;
        }
    }
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) {
    std::array<char, 24> buffer{};
    // 24 bytes hold any int64 (19 digits plus a sign), so to_chars cannot run out of room.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return text(std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

FieldWriter& FieldWriter::decimal(double value) {
    if (!std::isfinite(value)) {
        if (!error_) error_ = CodecError{"number is not finite"};
        return empty();
    }
    // Fixed notation of DBL_MAX needs 309 integer digits, so 400 bytes fit any finite value; 1e20
    // writes "100000000000000000000".
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return text(std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

FieldWriter& FieldWriter::optional_decimal(std::optional<double> value) {
    return value ? decimal(*value) : empty();
}

Encoded FieldWriter::finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(payload_);
}

}  // namespace corvax::tws
