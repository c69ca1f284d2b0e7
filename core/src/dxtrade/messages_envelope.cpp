// Decoding one JSON part into a `WsEnvelope`, in a single pass over the text.
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "corvax/dxtrade/messages.hpp"

namespace corvax::dxtrade {

namespace {

// Nesting deeper than this is refused: it bounds the recursion of every later
// step that walks the value (copies, compact printing) and matches the depth
// limit of the platform's own JSON reader.
constexpr std::size_t kMaxDepth = 127;

// Builds the generic value of one part, like the library's own DOM builder, and
// additionally refuses a key repeated at the top level (inside nested objects
// the last occurrence wins), a number outside the range of a double, and
// excessive nesting.
class EnvelopeBuilder {
public:
    explicit EnvelopeBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string& /*text*/) {
        if (!std::isfinite(value)) return false;
        return put(Json(value)) != nullptr;
    }
    bool string(std::string& value) { return put(Json(value)) != nullptr; }
    bool binary(Json::binary_t& /*value*/) { return false; }

    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Json& object = *stack_.back();
        if (stack_.size() == 1 && object.contains(name)) return false;
        slot_ = &object[name];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& /*error*/) {
        return false;
    }

private:
    Json* put(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.get_ref<Json::array_t&>().push_back(std::move(value));
            return &top.get_ref<Json::array_t&>().back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool open(Json::value_t type) {
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(put(Json(type)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
};

Result<Json> parse_part(std::string_view text) {
    Json root;
    EnvelopeBuilder builder(root);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                             /*strict=*/true);
    } catch (const Json::exception& e) {
        return fail(Error::json(e.what()));
    }
    if (!ok) return fail(Error::json("invalid JSON envelope"));
    return root;
}

}  // namespace

Result<WsEnvelope> WsEnvelope::parse(std::string_view text) {
    auto parsed = parse_part(text);
    if (!parsed) return fail(std::move(parsed.error()));
    Json& root = *parsed;

    WsEnvelope envelope;
    if (root.is_object()) {
        auto& members = root.get_ref<Json::object_t&>();
        const auto type = members.find("type");
        if (type == members.end()) return fail(Error::json("missing field `type`"));
        if (!type->second.is_string()) return fail(Error::json("invalid type for field `type`"));
        envelope.type = std::move(type->second.get_ref<std::string&>());
        if (const auto it = members.find("accountId"); it != members.end()) {
            envelope.account_id = std::move(it->second);
        }
        if (const auto it = members.find("body"); it != members.end()) envelope.body = std::move(it->second);
        return envelope;
    }
    if (root.is_array()) {
        auto& elements = root.get_ref<Json::array_t&>();
        if (elements.empty() || elements.size() > 3) {
            return fail(Error::json("invalid length of the envelope array"));
        }
        if (!elements[0].is_string()) return fail(Error::json("invalid type for field `type`"));
        envelope.type = std::move(elements[0].get_ref<std::string&>());
        if (elements.size() > 1) envelope.account_id = std::move(elements[1]);
        if (elements.size() > 2) envelope.body = std::move(elements[2]);
        return envelope;
    }
    return fail(Error::json("invalid type: expected an envelope object"));
}

}  // namespace corvax::dxtrade
