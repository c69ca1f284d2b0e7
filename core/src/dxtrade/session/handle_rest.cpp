// The DXtrade handle's instrument, market-data and cancel requests.
#include <fmt/format.h>

#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/url.hpp"
#include "dxtrade/stream/conversions.hpp"
#include "record_reader.hpp"

namespace corvax::dxtrade {

namespace {

// Both the parse failure and the record-reading failure end here, so a caller gets an I/O error
// starting "Failed to read JSON: " in either case and cannot tell them apart by kind.
Error read_json_error(std::string_view message) {
    return Error::io(fmt::format("Failed to read JSON: {}", message));
}

// A failed send becomes an Error through to_error, which keeps the status, final URL and body when
// the server did answer; on success the body is moved out unparsed.
Result<std::string> answer_body(HttpResult answer) {
    if (!answer) return fail(answer.error().to_error());
    return std::move(answer->body);
}

// The answers are read as objects only (no array form).

Result<SymbolSuggest> read_suggest(const Json& value) {
    // "id" may arrive as a text or a number; every other field is optional.
    RecordReader r(value, "SymbolSuggest", RecordReader::Shape::ObjectOnly);
    SymbolSuggest suggest;
    r.string_or_number("id", suggest.id);
    r.optional("name", suggest.name);
    r.optional("description", suggest.description);
    r.optional("type", suggest.type);
    r.optional("exchange", suggest.exchange);
    r.optional("tickSize", suggest.tick_size);
    return r.finish(std::move(suggest));
}

/// An answer body read as JSON (a key repeated within an object refused) and then by `read`.
template <class T>
Result<T> read_answer(std::string_view body, RecordFn<T> read) {
    auto parsed = parse_json_strict(body);
    if (!parsed) return fail(read_json_error(parsed.error().text()));
    auto value = read(*parsed);
    if (!value) return fail(read_json_error(value.error().text()));
    return value;
}

}  // namespace

// Each element of "suggests" is read by read_suggest through records; the answer itself must be an
// object.
Result<std::vector<SymbolSuggest>> read_search_answer(const Json& value) {
    RecordReader r(value, "SymbolSearch", RecordReader::Shape::ObjectOnly);
    std::vector<SymbolSuggest> suggests;
    r.defaulted("suggests", suggests, records(read_suggest));
    return r.finish(std::move(suggests));
}

// The account and chain id travel as query parameters of a DELETE with no body, and the raw answer
// is returned for the caller to read or log.
Result<std::string> DxTradeHandle::cancel_order(std::string_view account, std::string_view order_chain_id) {
    const std::string url =
        api_url(base_url, "/api/orders/cancel", {{"accountId", account}, {"orderChainId", order_chain_id}});
    return answer_body(agent->send(HttpMethod::Delete, url, auth_headers()));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view query) {
    // instrumentTypes is given twice, once per type, so one query covers both stocks and ETFs.
    const std::string url = api_url(
        base_url, "/api/suggest/multiasset",
        {{"text", query}, {"instrumentTypes", "STOCK"}, {"instrumentTypes", "ETF"}, {"groupBy", "NONE"}});
    // A status of 400 or more already fails inside send, so only answers below that reach the JSON
    // reader.
    auto body = answer_body(agent->send(HttpMethod::Get, url, auth_headers()));
    if (!body) return fail(body.error());
    return read_answer(*body, read_search_answer);
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) {
    const std::string url =
        api_url(base_url, "/api/instruments/info",
                {{"symbol", symbol}, {"timezoneOffset", "-300"}, {"withExDividends", "true"}});
    auto body = answer_body(agent->send(HttpMethod::Get, url, auth_headers()));
    if (!body) return fail(body.error());
    return read_answer(*body, read_dxtrade_instrument);
}

// Two PUTs go out in order with one header list; the same symbols are sent as "instruments" and as
// "symbolsToAdd", nothing is removed, and the result is success whatever the sends returned.
Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& add) {
    const HeaderList headers = auth_headers();
    // Answers and failures are dropped: whether data flows shows on the stream.
    static_cast<void>(agent->send(HttpMethod::Put,
                                  api_url(base_url, "/api/instruments/subscribeInstrumentSymbols"), headers,
                                  Json{{"instruments", add}}.dump()));
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/marketdata"), headers,
                                  Json{{"symbolsToAdd", add}, {"symbolsToRemove", Json::array()}}.dump()));
    return {};
}

Result<void> DxTradeHandle::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
    // Each symbol yields two entries, ORDER then COMPOSITE_REGIONAL, so ["AAPL"] becomes a
    // two-element array; an empty vector yields [] rather than null.
    auto entries = [](const std::vector<std::string>& symbols) {
        Json list = Json::array();
        for (const auto& symbol : symbols) {
            list.push_back({{"modelFilter", "ORDER"}, {"symbol", symbol}});
            list.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", symbol}});
        }
        return list;
    };
    static_cast<void>(
        agent->send(HttpMethod::Put, api_url(base_url, "/api/marketdepth"), auth_headers(),
                    Json{{"symbolsToAdd", entries(add)}, {"symbolsToRemove", entries(remove)}}.dump()));
    return {};
}

// The lists go out as plain arrays of symbols, unlike the per-model entries of depth, and the
// outcome of the send is discarded.
Result<void> DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) {
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/timeandsale"), auth_headers(),
                                  Json{{"symbolsToAdd", add}, {"symbolsToRemove", remove}}.dump()));
    return {};
}

}  // namespace corvax::dxtrade
