// The handle's order entry: place, cancel and (never) close.
#include <cmath>

#include <fmt/format.h>

#include "ibkr/handle.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

// Builds a stock order from the arguments and submits it; the unnamed parameters are ignored.
// Every check runs before the connection is asked for, so a bad argument fails without any request
// to TWS.
Result<std::string> IbkrHandle::place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> limit_price,
                                            std::optional<double>, std::string_view time_in_force,
                                            std::optional<std::string>, std::optional<std::string>) {
    const tws::Contract contract = tws::stock_contract(std::string(symbol));
    tws::OrderRequest order;
    // Anything but the two exact words is refused: reading "Buy" as a sale would place
    // the opposite of what was asked.
    if (side != "BUY" && side != "SELL") {
        return fail(Error::config(fmt::format("Unsupported order side: {} (expected BUY or SELL)", side)));
    }
    order.action = std::string(side);
    // MARKET maps to TWS's MKT and LIMIT to LMT, which must carry a limit price; any other type is
    // refused.
    if (order_type == "MARKET") {
        order.order_type = "MKT";
    } else if (order_type == "LIMIT") {
        if (!limit_price) return fail(Error::config("Limit price required for LIMIT orders"));
        order.order_type = "LMT";
        order.limit_price = limit_price;
    } else {
        return fail(Error::config(fmt::format("Unsupported order type: {}", order_type)));
    }
    // NaN compares false with everything: the test is written so that it fails too.
    if (!(std::isfinite(quantity) && quantity > 0)) {
        return fail(
            Error::config(fmt::format("Order quantity must be a finite number above zero: {}", quantity)));
    }
    // A limit price passed with a MARKET order is still checked here, so a zero or negative one
    // fails the call although it is not copied into the order.
    if (limit_price && !(std::isfinite(*limit_price) && *limit_price > 0)) {
        return fail(Error::config(
            fmt::format("Order limit price must be a finite number above zero: {}", *limit_price)));
    }
    order.total_quantity = quantity;
    // Any time in force other than GTC or IOC, empty text included, becomes DAY.
    order.tif = time_in_force == "GTC" ? "GTC" : time_in_force == "IOC" ? "IOC" : "DAY";
    order.account = account_id();

    auto connection = client();
    if (!connection) return fail(connection.error());
    auto id = (*connection)->submit_order(contract, order);
    if (!id) return fail(Error::config(fmt::format("Failed to place order: {}", id.error().text())));
    // The text carries the id returned by submit_order, e.g. "Order 42 submitted".
    return fmt::format("Order {} submitted", *id);
}

// Sends a cancel for the parsed id, then reads answers until the stream ends or a status of
// Cancelled or ApiCancelled arrives. Either way the result says the order was cancelled, so a
// stream that ends without such a status still gives success.
Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view order_id) {
    const auto id = parse_order_id(order_id);
    if (!id) return fail(Error::config(fmt::format("Invalid order ID: {}", order_id)));
    auto connection = client();
    if (!connection) return fail(connection.error());
    auto answers = (*connection)->cancel_order(*id);
    if (!answers)
        return fail(Error::config(fmt::format("Failed to cancel order: {}", answers.error().text())));
    while (true) {
        auto answer = answers->next();
        if (!answer) break;
        if (auto* status = std::get_if<tws::OrderStatus>(&*answer);
            status && (status->status == "Cancelled" || status->status == "ApiCancelled")) {
            break;
        }
    }
    return fmt::format("Order {} cancelled", *id);
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) {
    // Refuses every call, pointing the caller to close_symbol_position instead.
    return fail(Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

}  // namespace corvax::ibkr
