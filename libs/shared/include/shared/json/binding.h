#pragma once

// Declarative JSON bindings over RapidJSON. A record lists its fields once, in JSON key order:
//
//     template <class Io>
//     void json_io(Io& io, Record& r) {
//         io & json_dto::mandatory("type", r.type) & json_dto::optional("data", r.data)
//            & json_dto::optional("exportable", r.exportable, "true");
//     }
//
// and is then read with json_dto::from_json<Record>(text) and written with json_dto::to_json(record).
// The same list is the reading order (the first failure stops reading) and the writing order (every field is
// written, empty ones included). Error texts are part of the peer protocol and must not change.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <deque>
#include <forward_list>
#include <iosfwd>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvo::plugin::json_dto {

// The binding layer's error: a text that could not be parsed, a field that could not be read or written.
class ex_t : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using writer_t = rapidjson::Writer<rapidjson::StringBuffer>;

// Whether a leading UTF-8 byte-order mark is skipped before parsing or is a parse error.
enum class bom_t { reject, skip };

// The one JSON parser: strict (default RapidJSON flags), nesting off the call stack and refused beyond 512 levels, a
// string read to its full length (a NUL byte ends nothing); throws ex_t "JSON parse error: '...' (offset: N)".
void parse(rapidjson::Document& document, const std::string& text, bom_t bom = bom_t::reject);
// A C string ends at its first NUL byte.
void parse(rapidjson::Document& document, const char* text, bom_t bom = bom_t::reject);
// Reads a whole stream and parses it like a text; a failing stream is an error, not an end of input.
void parse(rapidjson::Document& document, std::istream& in, bom_t bom = bom_t::reject);
// Reads a whole file and parses it like a text: every JSON file the host reads comes through here. One UTF-8
// byte-order mark at its start, which editors write when they save, is skipped. A file that cannot be opened, that is
// no regular file (a folder, a pipe) or that cannot be read to its end is an error.
void parse_file(rapidjson::Document& document, const std::string& path);

// Values of the standard types. Overload these two (in the type's namespace) to bind another leaf type.
void read_json_value(std::string& value, const rapidjson::Value& json);
void write_json_value(const std::string& value, writer_t& writer);

template <class T, class C, class A>
void read_json_value(std::set<T, C, A>& value, const rapidjson::Value& json);
template <class T, class C, class A>
void write_json_value(const std::set<T, C, A>& value, writer_t& writer);
template <class V, class C, class A>
void read_json_value(std::map<std::string, V, C, A>& value, const rapidjson::Value& json);
template <class V, class C, class A>
void write_json_value(const std::map<std::string, V, C, A>& value, writer_t& writer);
template <class T, class A>
void read_json_value(std::vector<T, A>& value, const rapidjson::Value& json);
template <class T, class A>
void write_json_value(const std::vector<T, A>& value, writer_t& writer);
template <class T, class A>
void read_json_value(std::list<T, A>& value, const rapidjson::Value& json);
template <class T, class A>
void write_json_value(const std::list<T, A>& value, writer_t& writer);
template <class T, class A>
void read_json_value(std::deque<T, A>& value, const rapidjson::Value& json);
template <class T, class A>
void write_json_value(const std::deque<T, A>& value, writer_t& writer);
template <class T, class A>
void read_json_value(std::forward_list<T, A>& value, const rapidjson::Value& json);
template <class T, class A>
void write_json_value(const std::forward_list<T, A>& value, writer_t& writer);
// Records: any type with a json_io binding list.
template <class T>
void read_json_value(T& value, const rapidjson::Value& json);
template <class T>
void write_json_value(const T& value, writer_t& writer);

// Reads the fields of one record from a JSON value, binding by binding.
class json_input_t {
public:
    static constexpr bool is_input = true;
    explicit json_input_t(const rapidjson::Value& object) : object_(object) {}

    template <class Binder>
    json_input_t& operator&(const Binder& binder) {
        binder.read_from(object_);
        return *this;
    }

private:
    const rapidjson::Value& object_;
};

// Writes the fields of one record as members of the object being written.
class json_output_t {
public:
    static constexpr bool is_input = false;
    explicit json_output_t(writer_t& writer) : writer_(writer) {}

    template <class Binder>
    json_output_t& operator&(const Binder& binder) {
        binder.write_to(writer_);
        return *this;
    }

private:
    writer_t& writer_;
};

// Default binding list of a record: its member function json_io(io).
template <class Io, class T>
void json_io(Io& io, T& record) {
    record.json_io(io);
}

namespace detail {

[[noreturn]] void throw_reading(std::string_view key, const char* inner);
[[noreturn]] void throw_writing(std::string_view key, const char* inner);
[[noreturn]] void throw_not_object(std::string_view key);
[[noreturn]] void throw_mandatory();
[[noreturn]] void throw_null();
[[noreturn]] void throw_not_array();
[[noreturn]] void throw_not_set();
[[noreturn]] void throw_not_map();
[[noreturn]] void throw_too_long(std::size_t length);
[[noreturn]] void throw_write_failed();
void write_to_stream(std::ostream& out, const rapidjson::StringBuffer& buffer);

inline rapidjson::SizeType checked_length(std::size_t length) {
    if (length > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw_too_long(length);
    }
    return static_cast<rapidjson::SizeType>(length);
}

inline rapidjson::Value::ConstMemberIterator find_member(const rapidjson::Value& object, std::string_view key) {
    const rapidjson::Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
    return object.FindMember(name);
}

struct mandatory_t {
    template <class F>
    void on_absent(F&) const {
        throw_mandatory();
    }
};

struct optional_no_default_t {
    template <class F>
    void on_absent(F&) const {}
};

template <class D>
struct optional_t {
    D value;
    template <class F>
    void on_absent(F& field) const {
        field = value;
    }
};

// One field: its JSON key, the member it binds and what an absent key means.
template <class F, class Policy>
class binder_t {
public:
    binder_t(std::string_view key, F& field, Policy policy) : key_(key), field_(field), policy_(std::move(policy)) {}

    void read_from(const rapidjson::Value& object) const {
        try {
            if (!object.IsObject()) {
                throw_not_object(key_);
            }
            const auto it = find_member(object, key_);
            if (it == object.MemberEnd()) {
                policy_.on_absent(field_);
            } else if (it->value.IsNull()) {
                throw_null();
            } else {
                read_json_value(field_, it->value);
            }
        } catch (const std::exception& e) {
            throw_reading(key_, e.what());
        }
    }

    void write_to(writer_t& writer) const {
        try {
            writer.Key(key_.data(), static_cast<rapidjson::SizeType>(key_.size()));
            write_json_value(static_cast<const F&>(field_), writer);
        } catch (const std::exception& e) {
            throw_writing(key_, e.what());
        }
    }

private:
    std::string_view key_;
    F& field_;
    Policy policy_;
};

template <class Container>
void read_sequence(Container& container, const rapidjson::Value& json) {
    if (!json.IsArray()) {
        throw_not_array();
    }
    container.clear();
    for (const auto& element : json.GetArray()) {
        typename Container::value_type item;
        read_json_value(item, element);
        container.push_back(std::move(item));
    }
}

template <class Container>
void write_sequence(const Container& container, writer_t& writer) {
    writer.StartArray();
    for (const auto& item : container) {
        write_json_value(item, writer);
    }
    writer.EndArray();
}

}  // namespace detail

// The key must be present.
template <class F>
detail::binder_t<F, detail::mandatory_t> mandatory(std::string_view key, F& field) {
    return {key, field, {}};
}

// An absent key leaves the field as it is.
template <class F>
detail::binder_t<F, detail::optional_no_default_t> optional(std::string_view key, F& field) {
    return {key, field, {}};
}

template <class F>
detail::binder_t<F, detail::optional_no_default_t> optional_no_default(std::string_view key, F& field) {
    return {key, field, {}};
}

// An absent key sets the field to the default.
template <class F, class D>
detail::binder_t<F, detail::optional_t<std::decay_t<D>>> optional(std::string_view key, F& field, D&& value) {
    return {key, field, detail::optional_t<std::decay_t<D>>{std::forward<D>(value)}};
}

inline void read_json_value(std::string& value, const rapidjson::Value& json) {
    if (!json.IsString()) {
        throw ex_t("value is not std::string");
    }
    value.assign(json.GetString(), json.GetStringLength());
}

inline void write_json_value(const std::string& value, writer_t& writer) {
    writer.String(value.data(), detail::checked_length(value.size()));
}

template <class T, class C, class A>
void read_json_value(std::set<T, C, A>& value, const rapidjson::Value& json) {
    if (!json.IsArray()) {
        detail::throw_not_set();
    }
    value.clear();
    for (const auto& element : json.GetArray()) {
        T item;
        read_json_value(item, element);
        value.insert(std::move(item));
    }
}

template <class T, class C, class A>
void write_json_value(const std::set<T, C, A>& value, writer_t& writer) {
    detail::write_sequence(value, writer);
}

template <class V, class C, class A>
void read_json_value(std::map<std::string, V, C, A>& value, const rapidjson::Value& json) {
    if (!json.IsObject()) {
        detail::throw_not_map();
    }
    value.clear();
    for (const auto& member : json.GetObject()) {
        V item;
        read_json_value(item, member.value);
        value.emplace(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(item));
    }
}

template <class V, class C, class A>
void write_json_value(const std::map<std::string, V, C, A>& value, writer_t& writer) {
    writer.StartObject();
    for (const auto& [key, item] : value) {
        writer.Key(key.data(), detail::checked_length(key.size()));
        write_json_value(item, writer);
    }
    writer.EndObject();
}

template <class T, class A>
void read_json_value(std::vector<T, A>& value, const rapidjson::Value& json) {
    detail::read_sequence(value, json);
}
template <class T, class A>
void write_json_value(const std::vector<T, A>& value, writer_t& writer) {
    detail::write_sequence(value, writer);
}
template <class T, class A>
void read_json_value(std::list<T, A>& value, const rapidjson::Value& json) {
    detail::read_sequence(value, json);
}
template <class T, class A>
void write_json_value(const std::list<T, A>& value, writer_t& writer) {
    detail::write_sequence(value, writer);
}
template <class T, class A>
void read_json_value(std::deque<T, A>& value, const rapidjson::Value& json) {
    detail::read_sequence(value, json);
}
template <class T, class A>
void write_json_value(const std::deque<T, A>& value, writer_t& writer) {
    detail::write_sequence(value, writer);
}

template <class T, class A>
void read_json_value(std::forward_list<T, A>& value, const rapidjson::Value& json) {
    if (!json.IsArray()) {
        detail::throw_not_array();
    }
    value.clear();
    auto last = value.before_begin();
    for (const auto& element : json.GetArray()) {
        T item;
        read_json_value(item, element);
        last = value.insert_after(last, std::move(item));
    }
}
template <class T, class A>
void write_json_value(const std::forward_list<T, A>& value, writer_t& writer) {
    detail::write_sequence(value, writer);
}

template <class T>
void read_json_value(T& value, const rapidjson::Value& json) {
    json_input_t input(json);
    json_io(input, value);
}

template <class T>
void write_json_value(const T& value, writer_t& writer) {
    writer.StartObject();
    json_output_t output(writer);
    json_io(output, const_cast<T&>(value));  // the output side only reads the fields
    writer.EndObject();
}

// Reads a value (a record, a container or a text) from a parsed JSON value.
template <class T>
void from_json(const rapidjson::Value& json, T& value) {
    read_json_value(value, json);
}

template <class T>
T from_json(const rapidjson::Value& json) {
    T value;
    read_json_value(value, json);
    return value;
}

template <class T>
T from_json(const std::string& text, bom_t bom = bom_t::reject) {
    rapidjson::Document document;
    parse(document, text, bom);
    return from_json<T>(static_cast<const rapidjson::Value&>(document));
}

template <class T>
T from_json(const char* text, bom_t bom = bom_t::reject) {
    rapidjson::Document document;
    parse(document, text, bom);
    return from_json<T>(static_cast<const rapidjson::Value&>(document));
}

// Parses a whole stream into the given value; a failed read leaves it partly filled.
template <class T>
void from_stream(std::istream& in, T& value, bom_t bom = bom_t::reject) {
    rapidjson::Document document;
    parse(document, in, bom);
    read_json_value(value, static_cast<const rapidjson::Value&>(document));
}

// Reads a whole file into the given value, as parse_file reads it; a failed read leaves it partly filled.
template <class T>
void from_file(const std::string& path, T& value) {
    rapidjson::Document document;
    parse_file(document, path);
    read_json_value(value, static_cast<const rapidjson::Value&>(document));
}

// Writes a value into a buffer as compact JSON, appending to what the buffer holds.
template <class T>
void to_json(const T& value, rapidjson::StringBuffer& buffer) {
    writer_t writer(buffer);
    write_json_value(value, writer);
    if (!writer.IsComplete()) {
        detail::throw_write_failed();
    }
}

// The value as compact JSON text.
template <class T>
std::string to_json(const T& value) {
    rapidjson::StringBuffer buffer;
    to_json(value, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes the value's compact JSON text to a stream.
template <class T>
void to_stream(std::ostream& out, const T& value) {
    rapidjson::StringBuffer buffer;
    to_json(value, buffer);
    detail::write_to_stream(out, buffer);
}

}  // namespace korvo::plugin::json_dto
