#pragma once
// A cursor over the fields of one message with typed readers. A reader past the
// end or a count that does not fit the message marks the cursor failed and
// returns a neutral value, so a decoder walks on without throwing and checks
// `ok()` once at the end. The typed readers are for fields the client uses (ids,
// quantities, prices, the flags and counts that steer the walk): text there that is
// neither empty, an unset literal nor a number fails the message, because reading it
// as 0 would show a garbled quantity as a real one. Fields the client does not use are
// walked over with `skip` and never fail a message, whatever they hold.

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
    /// An integer; empty reads as 0 (TWS's own clients do the same).
    std::int32_t i32();
    std::int64_t i64();
    /// "1"/"0" (or "true"/"false", or any integer); empty reads as false.
    bool boolean();
    /// A plain double: empty, the max literals and the infinities read as 0.0.
    double f64();
    /// An optional double: empty, the max literals and the infinities are absent.
    std::optional<double> opt_f64();
    /// A decimal quantity; the unset literals (empty, the int/long max and min, the max double) read as 0.
    double dec();
    /// A decimal quantity; the unset literals are absent.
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
    template <class Int>
    Int integer();
    void fail_not_a_number();

    std::span<const std::string_view> fields_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    std::string failure_;
};

/// Parses a whole text in decimal notation (or Java's "Infinity"/"-Infinity") as a double in
/// the "C" locale; nothing for any other text (hexadecimal, "nan", "inf", separators).
std::optional<double> parse_double(std::string_view text);

}  // namespace corvax::tws
