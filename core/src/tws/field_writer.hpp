#pragma once
// Builds an outgoing payload field by field. Texts with characters TWS refuses
// (outside printable ASCII, TAB, CR, LF) are remembered as an error instead of
// being written, so a NUL can never split a field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tws/encoder.hpp"

namespace corvax::tws {

class FieldWriter {
  public:
    FieldWriter& text(std::string_view value);
    FieldWriter& integer(std::int64_t value);
    FieldWriter& boolean(bool value) { return integer(value ? 1 : 0); }
    /// Shortest plain decimal (no exponent), "C" locale.
    FieldWriter& decimal(double value);
    FieldWriter& optional_decimal(std::optional<double> value);
    FieldWriter& empty() { return text({}); }

    /// The payload, or the first refused text.
    Encoded finish() &&;

  private:
    std::string payload_;
    std::optional<CodecError> error_;
};

/// Writes a contract's fields as the order, contract-details and market-data requests carry
/// them, from the contract id to the trading class.
void write_contract(FieldWriter& w, const Contract& contract);

}  // namespace corvax::tws
