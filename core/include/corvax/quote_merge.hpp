#pragma once
/// Folding a quote update into the quote kept for its symbol.

#include "corvax/types.hpp"

namespace corvax {

/// Copies into `stored` every price, size, volume and time that `update` carries; a value
/// absent from the update keeps the stored one. `delayed` is left to the caller.
inline void merge_quote_fields(PriceQuote& stored, const PriceQuote& update) {
    if (update.bid) stored.bid = update.bid;
    if (update.ask) stored.ask = update.ask;
    if (update.last) stored.last = update.last;
    if (update.time) stored.time = update.time;
    if (update.volume) stored.volume = update.volume;
    if (update.bid_size) stored.bid_size = update.bid_size;
    if (update.ask_size) stored.ask_size = update.ask_size;
    if (update.last_size) stored.last_size = update.last_size;
    if (update.prev_close) stored.prev_close = update.prev_close;
}

}  // namespace corvax
