// The DXtrade handle's instrument, market-data and cancel requests.
#include <fmt/format.h>

#include "corvax/dxtrade/handle.hpp"
#include "corvax/dxtrade/url.hpp"

namespace corvax::dxtrade {

namespace {

Error read_json_error(std::string_view message) { return Error::io(fmt::format("Failed to read JSON: {}", message)); }

// Transport and HTTP failures become the generic error; a success hands over its body by move.
Result<std::string> answer_body(HttpResult answer) {
    if (!answer) return fail(answer.error().to_error());
    return std::move(answer->body);
}

/// An optional text member: absent or null gives absent, a non-string is a read failure.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    // Absent and null both give nullopt, while an empty string counts as a present value.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return fail(read_json_error(fmt::format("invalid type for `{}`: expected a string", key)));
    return it->get<std::string>();
}

Result<SymbolSuggest> read_suggest(const Json& entry) {
    if (!entry.is_object()) return fail(read_json_error("invalid type for a suggestion: expected an object"));
    SymbolSuggest suggest;
    if (const auto id = entry.find("id"); id != entry.end()) suggest.id = string_or_number(*id);
    // Maps each JSON key to its field so one loop reads all four; the first member of the wrong
    // type fails the whole suggestion.
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"name", &suggest.name}, {"description", &suggest.description}, {"type", &suggest.type},
        {"exchange", &suggest.exchange}};
    for (const auto& [key, field] : texts) {
        auto value = optional_text(entry, key);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    // A null tickSize is treated like an absent one.
    if (const auto tick = entry.find("tickSize"); tick != entry.end() && !tick->is_null()) {
        if (!tick->is_number()) return fail(read_json_error("invalid type for `tickSize`: expected a number"));
        suggest.tick_size = tick->get<double>();
    }
    return suggest;
}

}  // namespace

Result<std::string> DxTradeHandle::cancel_order(std::string_view account, std::string_view order_chain_id) {
    // Sent as a DELETE with both ids in the query; the raw answer body is returned unparsed.
    const std::string url =
        api_url(base_url, "/api/orders/cancel", {{"accountId", account}, {"orderChainId", order_chain_id}});
    return answer_body(agent->send(HttpMethod::Delete, url, auth_headers()));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view query) {
    // instrumentTypes appears twice, so the query asks for both STOCK and ETF.
    const std::string url = api_url(base_url, "/api/suggest/multiasset",
                                    {{"text", query}, {"instrumentTypes", "STOCK"}, {"instrumentTypes", "ETF"},
                                     {"groupBy", "NONE"}});
    // An HTTP failure returns here, before any parsing.
    auto body = answer_body(agent->send(HttpMethod::Get, url, auth_headers()));
    if (!body) return fail(body.error());
    auto parsed = parse_json_strict(*body);
    if (!parsed) return fail(read_json_error(parsed.error().text()));
    if (!parsed->is_object()) return fail(read_json_error("invalid type: expected an object"));
    std::vector<SymbolSuggest> out;
    const auto suggests = parsed->find("suggests");
    // An answer without suggests is an empty result, not an error; one bad entry fails the whole
    // search.
    if (suggests == parsed->end()) return out;
    if (!suggests->is_array()) return fail(read_json_error("invalid type for `suggests`: expected a list"));
    for (const Json& entry : *suggests) {
        auto suggest = read_suggest(entry);
        if (!suggest) return fail(suggest.error());
        out.push_back(std::move(*suggest));
    }
    return out;
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) {
    // The timezone offset and the ex-dividend flag are sent as fixed values.
    const std::string url = api_url(base_url, "/api/instruments/info",
                                    {{"symbol", symbol}, {"timezoneOffset", "-300"}, {"withExDividends", "true"}});
    auto body = answer_body(agent->send(HttpMethod::Get, url, auth_headers()));
    if (!body) return fail(body.error());
    auto instrument = parse_instrument(*body);
    // Parse failures are reported in the same Failed to read JSON form as the other readers.
    if (!instrument) return fail(read_json_error(instrument.error().text()));
    return instrument;
}

Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& add) {
    // One header list serves both PUTs, and the call always reports success.
    const HeaderList headers = auth_headers();
    // Answers and failures are dropped: whether data flows shows on the stream.
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/instruments/subscribeInstrumentSymbols"),
                                  headers, Json{{"instruments", add}}.dump()));
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/marketdata"), headers,
                                  Json{{"symbolsToAdd", add}, {"symbolsToRemove", Json::array()}}.dump()));
    return {};
}

Result<void> DxTradeHandle::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    // Each symbol yields two entries, one per model filter; for example, adding A and removing
    // nothing sends two add entries and an empty remove list.
    auto entries = [](const std::vector<std::string>& symbols) {
        Json list = Json::array();
        for (const auto& symbol : symbols) {
            list.push_back({{"modelFilter", "ORDER"}, {"symbol", symbol}});
            list.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", symbol}});
        }
        return list;
    };
    // The answer is discarded as with quotes, so the call always returns success.
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/marketdepth"), auth_headers(),
                                  Json{{"symbolsToAdd", entries(add)}, {"symbolsToRemove", entries(remove)}}.dump()));
    return {};
}

Result<void> DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) {
    // Symbols go as plain strings here, unlike the depth entries; the answer is discarded.
    static_cast<void>(agent->send(HttpMethod::Put, api_url(base_url, "/api/timeandsale"), auth_headers(),
                                  Json{{"symbolsToAdd", add}, {"symbolsToRemove", remove}}.dump()));
    return {};
}

}  // namespace corvax::dxtrade
