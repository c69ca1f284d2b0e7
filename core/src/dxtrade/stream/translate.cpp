// Translation of typed DXtrade messages into broker events.
#include "dxtrade/stream/translate.hpp"

#include <utility>

#include "dxtrade/stream/conversions.hpp"

namespace corvax::dxtrade {

namespace {

// Inherits the call operator of every lambda, so std::visit picks the one whose parameter matches
// the payload's alternative. If an alternative has no lambda, the visit does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// The deduction guide lets the brace list below deduce F... from the lambda types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Builds one DepthLevel per ladder level, in the same order, copying price and size and moving
// each exchange's code with its size. For example, a level {price 10.5, size 300} with two
// market-maker entries gives a depth level with two exchanges.
std::vector<DepthLevel> to_depth_levels(std::vector<LadderLevelWire>&& levels) {
    std::vector<DepthLevel> out;
    out.reserve(levels.size());
    for (LadderLevelWire& level : levels) {
        DepthLevel depth{.price = level.price, .size = level.size, .exchanges = {}};
        depth.exchanges.reserve(level.market_maker_tos.size());
        for (LadderExchangeWire& exchange : level.market_maker_tos) {
            depth.exchanges.emplace_back(std::move(exchange.exchange_code), exchange.size);
        }
        out.push_back(std::move(depth));
    }
    return out;
}

// Hands every event of `message`, in order, to `emit`; `emit` takes a BrokerEvent rvalue.
template <class Emit>
void emit_events(DxTradeMessage&& typed, Emit&& emit) {
    namespace m = message;
    // Shared by Quotes, Trades and Summaries: each quote becomes its own PriceUpdate, in list
    // order, and an empty list emits nothing.
    auto quotes = [&](std::vector<PriceQuote>&& list) {
        for (PriceQuote& quote : list) emit(BrokerEvent(event::PriceUpdate{std::move(quote)}));
    };
    // The payload is moved into the visit and every lambda takes an rvalue, so each handler can
    // move fields out of it. Each alternative produces zero or more events, emitted synchronously
    // and in order.
    std::visit(
        Overloaded{
            [&](m::Accounts&& a) {
                // One Accounts event is emitted even when the available list is empty. The current
                // account is normalized only when present.
                event::Accounts out;
                out.accounts.reserve(a.available.size());
                for (DxTradeAccount& account : a.available) {
                    out.accounts.push_back(std::move(account).into_normalized());
                }
                if (a.current) out.current = std::move(*a.current).into_normalized();
                emit(BrokerEvent(std::move(out)));
            },
            [&](m::AccountSwitched&& s) {
                emit(BrokerEvent(event::AccountSwitched{std::move(s.account_id)}));
            },
            [&](m::AccountMetrics&& a) {
                emit(BrokerEvent(event::AccountMetrics{std::move(a.account_id), std::move(a.metrics)}));
            },
            [&](m::Orders&& o) {
                emit(BrokerEvent(event::Orders{std::move(o.account_id), std::move(o.orders)}));
            },
            [&](m::Positions&& p) {
                emit(BrokerEvent(event::Positions{std::move(p.account_id), std::move(p.positions)}));
            },
            [&](m::Instruments&& i) { emit(BrokerEvent(event::Instruments{std::move(i.instruments)})); },
            [&](m::Quotes&& q) { quotes(std::move(q.quotes)); },
            [&](m::Trades&& t) { quotes(std::move(t.quotes)); },
            [&](m::Summaries&& s) { quotes(std::move(s.quotes)); },
            [&](m::ShortLocateDestinations&& d) {
                emit(BrokerEvent(event::ShortLocateDestinations{std::move(d.destinations)}));
            },
            [&](m::ShortLocate&& s) { emit(BrokerEvent(event::ShortLocateUpdate{std::move(s.request)})); },
            [&](m::ShortLocateOrders&& s) {
                // Each request of a SHORT_LOCATE_ORDER list becomes the same event kind as a
                // single short-locate update, so consumers handle both alike.
                for (ShortLocateRequest& request : s.requests) {
                    emit(BrokerEvent(event::ShortLocateUpdate{std::move(request)}));
                }
            },
            [&](m::DefaultRoutes&& d) { emit(BrokerEvent(event::DefaultRoutes{std::move(d.routes)})); },
            [&](m::UserSettings&& u) { emit(BrokerEvent(event::UserSettings{std::move(u.settings)})); },
            [&](m::Ladder&& l) {
                for (LadderBookWire& book : l.books) {
                    // Only books whose model filter is exactly "ORDER" become MarketDepth. Other
                    // books of the same message are skipped without any event.
                    if (book.order_book_symbol.model_filter != "ORDER") continue;
                    emit(BrokerEvent(event::MarketDepth{std::move(book.order_book_symbol.symbol),
                                                        to_depth_levels(std::move(book.bids)),
                                                        to_depth_levels(std::move(book.asks))}));
                }
            },
            [&](m::TimeAndSales&& t) {
                // Emits one TimeAndSale per print. The block's symbol is copied, not moved,
                // because every print of the block needs it. A missing exchange code becomes an
                // empty string.
                for (TimeAndSaleSymbolWire& block : t.symbols) {
                    for (TimeAndSaleEntryWire& entry : block.list) {
                        emit(BrokerEvent(event::TimeAndSale{
                            .symbol = block.symbol,
                            .exchange_code = std::move(entry.exchange_code).value_or(std::string()),
                            .time = entry.time,
                            .price = entry.price,
                            .size = entry.size,
                        }));
                    }
                }
            },
            [&](m::OrderRejections&& r) {
                // Emits one OrderRejection event per extracted rejection, keeping code, symbol and
                // reason as found.
                for (OrderRejection& rejection : r.rejections) {
                    emit(BrokerEvent(event::OrderRejection{std::move(rejection.code),
                                                           std::move(rejection.symbol),
                                                           std::move(rejection.reason)}));
                }
            },
            [&](m::Unhandled&&) {},
        },
        std::move(typed.payload));
}

}  // namespace

// The id can be a number or a string on the wire, so value_to_string gives it one text form. The
// other fields are moved out, which is why this takes an rvalue.
Account DxTradeAccount::into_normalized() && {
    return Account{
        .id = value_to_string(id),
        .account_code = std::move(account_code),
        .cash_type = std::move(cash_type),
        .trade_asset_types = std::move(trade_asset_types),
        .currency = std::move(currency),
        .paper_money = paper_money,
    };
}

// Wraps the appending overload with a fresh vector, so the result holds only this message's
// events.
std::vector<BrokerEvent> DxTradeMessage::into_broker_events() && {
    std::vector<BrokerEvent> out;
    std::move(*this).into_broker_events(out);
    return out;
}

// Appends and never clears `out`, so events of earlier messages in a reused buffer stay ahead of
// these.
void DxTradeMessage::into_broker_events(std::vector<BrokerEvent>& out) && {
    emit_events(std::move(*this), [&out](BrokerEvent&& event) { out.push_back(std::move(event)); });
}

void apply_message(AppState& state, DxTradeMessage&& message) {
    // Each event is applied to `state` as soon as it is produced, without building a vector first.
    // The order matches into_broker_events.
    emit_events(std::move(message), [&state](BrokerEvent&& event) { state.apply(std::move(event)); });
}

}  // namespace corvax::dxtrade
