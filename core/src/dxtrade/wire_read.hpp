#pragma once
// Field-by-field reading of DXtrade wire records from parsed JSON values.
//
// A record comes as an object (fields by key, unknown keys ignored) or as an array
// (fields by position, in declaration order; missing trailing elements count as
// missing keys, surplus elements are an error). The first fault is kept as the
// reader's error text; later field reads are skipped once one has failed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/dxtrade/wire.hpp"
#include "corvax/error.hpp"
#include "corvax/types.hpp"

namespace corvax::dxtrade::wire {

/// Short name of a JSON value's type, for error texts.
std::string_view type_name(const Json& value);

/// Appends "invalid type: {found}, expected {expected}" to `error`.
void set_invalid_type(std::string& error, const Json& found, std::string_view expected);

// ---- Leaf decoders: return false and set `error` on a wrong JSON type --------

inline bool decode(const Json& j, std::string& out, std::string& error) {
    if (!j.is_string()) {
        set_invalid_type(error, j, "a string");
        return false;
    }
    out = j.get_ref<const std::string&>();
    return true;
}

inline bool decode(const Json& j, std::int64_t& out, std::string& error) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            error = "invalid value: integer out of range for i64";
            return false;
        }
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (j.is_number_integer()) {
        out = j.get<std::int64_t>();
        return true;
    }
    set_invalid_type(error, j, "i64");
    return false;
}

inline bool decode(const Json& j, double& out, std::string& error) {
    if (!j.is_number()) {
        set_invalid_type(error, j, "f64");
        return false;
    }
    out = j.get<double>();
    return true;
}

inline bool decode(const Json& j, bool& out, std::string& error) {
    if (!j.is_boolean()) {
        set_invalid_type(error, j, "a boolean");
        return false;
    }
    out = j.get<bool>();
    return true;
}

inline bool decode(const Json& j, Json& out, std::string& /*error*/) {
    out = j;
    return true;
}

/// Decodes a record through its `Result`-returning reader.
template <class T>
bool decode_record(Result<T> (*reader)(const Json&), const Json& j, T& out, std::string& error) {
    auto r = reader(j);
    if (!r) {
        error = r.error().text();
        return false;
    }
    out = std::move(*r);
    return true;
}

inline bool decode(const Json& j, DxTradeAccount& out, std::string& error) {
    return decode_record(&read_dxtrade_account, j, out, error);
}
// Nested records of the ladder and time-and-sales bodies (wire_records.cpp).
bool decode(const Json& j, LadderExchangeWire& out, std::string& error);
bool decode(const Json& j, LadderLevelWire& out, std::string& error);
bool decode(const Json& j, LadderSymbolWire& out, std::string& error);
bool decode(const Json& j, TimeAndSaleEntryWire& out, std::string& error);
inline bool decode(const Json& j, AccountMetrics& out, std::string& error) {
    return decode_record(&read_account_metrics, j, out, error);
}

template <class T>
bool decode(const Json& j, std::vector<T>& out, std::string& error) {
    if (!j.is_array()) {
        set_invalid_type(error, j, "a sequence");
        return false;
    }
    out.clear();
    out.reserve(j.size());
    for (const Json& element : j) {
        if (!decode(element, out.emplace_back(), error)) return false;
    }
    return true;
}

template <class T>
bool decode(const Json& j, std::map<std::string, T>& out, std::string& error) {
    if (!j.is_object()) {
        set_invalid_type(error, j, "a map");
        return false;
    }
    out.clear();
    for (const auto& [key, element] : j.get_ref<const Json::object_t&>()) {
        T value{};
        if (!decode(element, value, error)) return false;
        out.emplace_hint(out.end(), key, std::move(value));
    }
    return true;
}

/// Reads the fields of one record; see the file comment for the two accepted forms.
class RecordReader {
public:
    /// `field_count` is the number of fields, the longest accepted array form.
    RecordReader(const Json& value, std::size_t field_count, std::string_view record);

    bool ok() const { return error_.empty(); }
    /// The first fault as a `Json` error naming the record.
    Error error() const;

    /// The field's JSON value, or nullptr when the key (or array element) is missing.
    const Json* get(std::size_t index, std::string_view key) const;

    /// null or missing → absent; otherwise the value must decode.
    template <class T>
    void optional(std::size_t index, std::string_view key, std::optional<T>& out) {
        if (!ok()) return;
        const Json* j = get(index, key);
        if (j == nullptr || j->is_null()) return;
        T value{};
        if (!decode(*j, value, error_)) return add_field(key);
        out = std::move(value);
    }

    /// missing → error; otherwise the value (JSON null included) must decode.
    template <class T>
    void required(std::size_t index, std::string_view key, T& out) {
        if (!ok()) return;
        const Json* j = get(index, key);
        if (j == nullptr) {
            error_ = "missing field `";
            error_.append(key).append("`");
            return;
        }
        if (!decode(*j, out, error_)) add_field(key);
    }

    /// missing → `out` keeps its default; otherwise the value (JSON null included) must decode.
    template <class T>
    void defaulted(std::size_t index, std::string_view key, T& out) {
        if (!ok()) return;
        const Json* j = get(index, key);
        if (j == nullptr) return;
        if (!decode(*j, out, error_)) add_field(key);
    }

    /// null, missing, "NaN" or "nan" → absent; a number or a decimal string → its value.
    void nan_tolerant(std::size_t index, std::string_view key, std::optional<double>& out);

private:
    void add_field(std::string_view key);

    const Json* value_;
    std::string_view record_;
    std::string error_;
};

template <class T>
Result<T> finish(const RecordReader& reader, T&& record) {
    if (!reader.ok()) return fail(reader.error());
    return std::move(record);
}

}  // namespace corvax::dxtrade::wire
