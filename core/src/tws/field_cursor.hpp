#pragma once
// A cursor over the fields of one message with typed readers. A reader past the
// end or a count that does not fit the message marks the cursor failed and
// returns a neutral value, so a decoder walks on without throwing and checks
// `ok()` once at the end. Numbers that do not parse read as their neutral value
// (TWS fields we do not use must never fail a message).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvax::tws {

class FieldCursor {
public:
    explicit FieldCursor(std::span<const std::string_view> fields) : fields_(fields) {}

    std::string_view view();
    std::string str() { return std::string(view()); }
    std::int32_t i32();
    std::int64_t i64();
    bool boolean();
    /// A plain double: empty or unparsable reads as 0.0, the max literal as 0.0 as well.
    double f64();
    /// An optional double: empty, unparsable and the max literal are absent; "Infinity" is +inf.
    std::optional<double> opt_f64();
    /// A decimal quantity; the unset literals read as 0.
    double dec();
    std::optional<double> opt_dec();
    /// A repeat count; it must be a non-negative integer no larger than `per_item` fields each
    /// of which still fits in the message, otherwise the cursor fails and 0 is returned.
    std::size_t count(std::size_t per_item);
    void skip(std::size_t n);

    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return ok_ ? fields_.size() - pos_ : 0; }
    const std::string& failure() const { return failure_; }
    void fail(std::string why);

private:
    std::span<const std::string_view> fields_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    std::string failure_;
};

/// Parses a whole text as a double in the "C" locale; nothing for an unparsable text.
std::optional<double> parse_double(std::string_view text);

}  // namespace corvax::tws
