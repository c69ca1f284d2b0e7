/*
 * Decodes market-data messages from a field cursor into IncomingMessage records. is_market_message
 * selects the ids handled here, and read_market_message sends each one to a reader that walks its
 * fields in wire order. Prices and sizes go through shared helpers that fail the cursor on
 * non-finite values and turn TWS's -1 into an absent value; for sizes, any negative value becomes
 * absent. Text fields pass through unescape_java_unicode.
 */
#include "market_decode.hpp"

#include <cmath>

#include "text_escapes.hpp"
#include "tws/protocol.hpp"

namespace corvax::tws {
namespace {

/// A price: absent for empty, the unset literal and TWS's -1 "no data now".
std::optional<double> read_price(FieldCursor& c) {
    auto value = c.opt_f64();
    // A NaN or infinity fails the cursor and comes back absent, so it never reaches a record.
    if (value && !std::isfinite(*value)) {
        c.fail("price is not a finite number");
        return std::nullopt;
    }
    // Only exactly -1.0 is dropped; other negative prices pass through unchanged.
    if (value && *value == -1.0) return std::nullopt;
    return value;
}

/// A size: absent for the unset literals and -1; a negative size is not one.
std::optional<double> read_size(FieldCursor& c) {
    auto value = c.opt_dec();
    if (value && !std::isfinite(*value)) {
        c.fail("size is not a finite number");
        return std::nullopt;
    }
    // Any negative size becomes absent, not just -1; e.g. -5 gives nullopt.
    if (value && *value < 0.0) return std::nullopt;
    return value;
}

TickPrice read_tick_price(FieldCursor& c) {
    c.skip(1);  // message version
    TickPrice out;
    out.req_id = c.i32();
    out.tick_type = c.i32();
    out.price = read_price(c);
    out.size = read_size(c);
    out.attr_mask = c.i32();
    return out;
}

TickSize read_tick_size(FieldCursor& c) {
    c.skip(1);
    TickSize out;
    out.req_id = c.i32();
    out.tick_type = c.i32();
    out.size = read_size(c);
    return out;
}

TickString read_tick_string(FieldCursor& c) {
    c.skip(1);
    TickString out;
    out.req_id = c.i32();
    out.tick_type = c.i32();
    out.value = unescape_java_unicode(c.view());
    return out;
}

MarketDataType read_market_data_type(FieldCursor& c) {
    c.skip(1);
    MarketDataType out;
    out.req_id = c.i32();
    out.type = c.i32();
    return out;
}

DepthRow read_depth_row(FieldCursor& c, bool with_market_maker) {
    c.skip(1);
    DepthRow out;
    out.req_id = c.i32();
    out.position = c.i32();
    if (with_market_maker) out.market_maker = unescape_java_unicode(c.view());
    out.operation = c.i32();
    out.side = c.i32();
    // Depth rows hold plain doubles, so an absent price or size, including -1, is stored as 0.
    out.price = read_price(c).value_or(0.0);
    out.size = read_size(c).value_or(0.0);
    // Message 13 ends with isSmartDepth (and sometimes an empty extra field): not needed.
    return out;
}

IncomingMessage read_tick_by_tick(FieldCursor& c) {
    TickByTickTrade out;
    out.req_id = c.i32();
    out.tick_type = c.i32();
    // Only kinds 1 and 2 are trades; any other kind returns before its remaining fields are read.
    // Unlike the other readers, this message has no version field to skip.
    if (out.tick_type != 1 && out.tick_type != 2) return OtherMessage{in::kTickByTick};
    out.time = c.i64();
    out.price = read_price(c).value_or(0.0);
    out.size = read_size(c).value_or(0.0);
    out.attr_mask = c.i32();
    out.exchange = unescape_java_unicode(c.view());
    out.special_conditions = unescape_java_unicode(c.view());
    return out;
}

}  // namespace

bool is_market_message(int id) {
    switch (id) {
        case in::kTickPrice:
        case in::kTickSize:
        case in::kTickString:
        case in::kMarketDataType:
        case in::kMarketDepth:
        case in::kMarketDepthL2:
        case in::kTickByTick:
            return true;
        default:
            return false;
    }
}

// An id outside the switch gives OtherMessage carrying that id, so a caller that skips the
// is_market_message check gets no error.
IncomingMessage read_market_message(int id, FieldCursor& c) {
    switch (id) {
        case in::kTickPrice:
            return read_tick_price(c);
        case in::kTickSize:
            return read_tick_size(c);
        case in::kTickString:
            return read_tick_string(c);
        case in::kMarketDataType:
            return read_market_data_type(c);
        case in::kMarketDepth:
            return read_depth_row(c, false);
        case in::kMarketDepthL2:
            return read_depth_row(c, true);
        case in::kTickByTick:
            return read_tick_by_tick(c);
        default:
            return OtherMessage{id};
    }
}

}  // namespace corvax::tws
