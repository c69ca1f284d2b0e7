#pragma once
// Field walkers for the market-data messages: ticks, the data type, depth rows and
// tick-by-tick trades, at server versions 176..178.

#include "field_cursor.hpp"
#include "tws/records.hpp"

namespace corvax::tws {

/// Whether `id` is a market-data message this client reads.
bool is_market_message(int id);

/// Reads the market-data message `id` (one for which `is_market_message` holds); a price or
/// size that is not a finite number fails the cursor. A tick-by-tick message of another
/// kind than Last/AllLast gives `OtherMessage`.
IncomingMessage read_market_message(int id, FieldCursor& c);

}  // namespace corvax::tws
