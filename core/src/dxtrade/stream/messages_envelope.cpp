// Decoding one JSON part into a `WsEnvelope`, in a single pass over the text.
//
// The envelope level itself is read straight from the parser's events; only the
// values of "accountId" and "body" are built as generic JSON values, in place.
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/stream/messages.hpp"

namespace corvax::dxtrade {

namespace {

// Nesting deeper than this (the envelope level included) is refused: it bounds
// the recursion of every later step that walks a value (copies, compact
// printing) and matches the depth limit of the platform's own JSON reader.
constexpr std::size_t kMaxDepth = 127;

// Parser event handler. Level 0 is the part's top value, which must be an object
// or an array; level 1 holds the envelope's members (by key or by position);
// values below are built as generic JSON values where a member is kept, and
// built into a scratch value where it is not. Returning false aborts the parse.
class EnvelopeReader {
  public:
    explicit EnvelopeReader(WsEnvelope& out) : out_(out) {}

    bool has_type() const { return has_type_; }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string& /*text*/) {
        // A number outside the range of a double is an error, not infinity.
        if (!std::isfinite(value)) return false;
        return scalar(Json(value));
    }
    bool string(std::string& value) {
        if (depth_ == 1) {
            if (!begin_member_value()) return false;
            if (member_ == Member::Type) {
                out_.type = value;
                has_type_ = true;
                return true;
            }
            *member_slot() = Json(value);
            return true;
        }
        return scalar(Json(value));
    }
    bool binary(Json::binary_t& /*value*/) { return false; }

    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (depth_ == 1) return envelope_key(name);
        Json& object = *stack_[depth_ - 2];
        slot_ = &object[name];  // a repeated key below the envelope level: the last one wins
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& /*error*/) {
        return false;
    }

  private:
    enum class Member { Type, AccountId, Body, Other };

    bool envelope_key(const std::string& name) {
        Member member = Member::Other;
        unsigned bit = 0;
        if (name == "type") {
            member = Member::Type;
            bit = 1;
        } else if (name == "accountId") {
            member = Member::AccountId;
            bit = 2;
        } else if (name == "body") {
            member = Member::Body;
            bit = 4;
        }
        if (bit != 0) {
            if ((seen_ & bit) != 0) return false;
            seen_ |= bit;
        } else {
            for (const std::string& other : other_keys_) {
                if (other == name) return false;
            }
            other_keys_.push_back(name);
        }
        member_ = member;
        return true;
    }

    // Selects the member a level-1 value in the array form stands for.
    bool next_position() {
        switch (position_++) {
            case 0:
                member_ = Member::Type;
                return true;
            case 1:
                member_ = Member::AccountId;
                return true;
            case 2:
                member_ = Member::Body;
                return true;
            default:
                return false;  // more than three elements
        }
    }

    // Where a level-1 value goes.
    Json* member_slot() {
        switch (member_) {
            case Member::AccountId:
                return &out_.account_id;
            case Member::Body:
                return &out_.body;
            case Member::Type:
            case Member::Other:
                break;
        }
        scratch_ = nullptr;
        return &scratch_;
    }

    // Called before each level-1 value: in the array form its position names the member.
    bool begin_member_value() { return !top_is_array_ || next_position(); }

    // Stores a value below the envelope level; returns where it landed.
    Json* nested(Json&& value) {
        Json& parent = *stack_[depth_ - 2];
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool scalar(Json&& value) {
        if (depth_ == 0) return false;  // a scalar envelope
        if (depth_ == 1) {
            // "type" must be a string; strings are taken in `string` above.
            if (!begin_member_value() || member_ == Member::Type) return false;
            *member_slot() = std::move(value);
            return true;
        }
        nested(std::move(value));
        return true;
    }

    bool open(Json::value_t type) {
        if (depth_ == 0) {
            top_is_array_ = type == Json::value_t::array;
            depth_ = 1;
            return true;
        }
        if (depth_ >= kMaxDepth) return false;
        Json* container = nullptr;
        if (depth_ == 1) {
            if (!begin_member_value() || member_ == Member::Type) return false;
            container = member_slot();
            *container = Json(type);
        } else {
            container = nested(Json(type));
        }
        stack_[depth_ - 1] = container;
        ++depth_;
        return true;
    }

    bool close() {
        if (depth_ == 1 && top_is_array_ && position_ == 0) return false;  // empty array
        --depth_;
        return true;
    }

    WsEnvelope& out_;
    std::size_t depth_ = 0;
    bool top_is_array_ = false;
    bool has_type_ = false;
    unsigned seen_ = 0;                    // known envelope keys seen so far
    std::vector<std::string> other_keys_;  // unknown envelope keys seen so far
    unsigned position_ = 0;                // array form: elements seen so far
    Member member_ = Member::Other;
    std::array<Json*, kMaxDepth> stack_{};  // the open containers below the envelope level
    Json* slot_ = nullptr;                  // the object member the next value fills
    Json scratch_;                          // values of unknown envelope keys
};

}  // namespace

Result<WsEnvelope> WsEnvelope::parse(std::string_view text) {
    // The JSON library skips a leading byte-order mark; only whitespace may come
    // before the value here.
    if (text.starts_with("\xEF\xBB\xBF")) return fail(Error::json("byte-order mark before the envelope"));
    WsEnvelope envelope;
    EnvelopeReader reader(envelope);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                             /*strict=*/true);
    } catch (const Json::exception& e) {
        return fail(Error::json(e.what()));
    }
    if (!ok) return fail(Error::json("undecodable envelope"));
    if (!reader.has_type()) return fail(Error::json("missing field `type`"));
    return envelope;
}

}  // namespace corvax::dxtrade
