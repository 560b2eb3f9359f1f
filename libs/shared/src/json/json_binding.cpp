#include "shared/json/binding.h"

#include <rapidjson/error/en.h>

#include <istream>
#include <ostream>

namespace korvo::plugin::json_dto {

namespace {

constexpr std::size_t bomLength = 3;

// Short-circuits at the terminator, so it never reads past a shorter text.
bool startsWithBom(const char* text) {
    return text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// RapidJSON's recursive parser descends once per nesting level on the call stack, so a deeply nested text from
// a peer would overflow it. Its iterative parser keeps that stack on the heap and reports the same errors for a
// text whose root opens an object or an array; other roots never nest before the recursive parser stops.
void parseText(rapidjson::Document& document, const char* text, std::size_t offsetBase) {
    const char* first = text;
    while (isJsonSpace(*first)) {
        ++first;
    }
    if (*first == '[' || *first == '{') {
        document.Parse<rapidjson::kParseIterativeFlag>(text);
    } else {
        document.Parse(text);
    }
    if (document.HasParseError()) {
        throw ex_t(std::string("JSON parse error: '") + rapidjson::GetParseError_En(document.GetParseError()) +
                   "' (offset: " + std::to_string(document.GetErrorOffset() + offsetBase) + ")");
    }
}

void parseWithBom(rapidjson::Document& document, const char* text, bom_t bom) {
    if (bom == bom_t::skip && startsWithBom(text)) {
        parseText(document, text + bomLength, bomLength);
    } else {
        parseText(document, text, 0);
    }
}

}  // namespace

void parse(rapidjson::Document& document, const std::string& text, bom_t bom) {
    parseWithBom(document, text.c_str(), bom);
}

void parse(rapidjson::Document& document, const char* text, bom_t bom) {
    parseWithBom(document, text, bom);
}

void parse(rapidjson::Document& document, std::istream& in, bom_t bom) {
    std::string text;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw ex_t("JSON read error: the input stream failed");
    }
    parse(document, text, bom);
}

namespace detail {

void write_to_stream(std::ostream& out, const rapidjson::StringBuffer& buffer) {
    out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
    if (!out) {
        throw_write_failed();
    }
}

void throw_reading(std::string_view key, const char* inner) {
    std::string text = "error reading field \"";
    text.append(key).append("\": ").append(inner);
    throw ex_t(text);
}

void throw_writing(std::string_view key, const char* inner) {
    std::string text = "error writing field \"";
    text.append(key).append("\": ").append(inner);
    throw ex_t(text);
}

void throw_not_object(std::string_view key) {
    std::string text = "unable to extract field \"";
    text.append(key).append("\": parent json type must be object");
    throw ex_t(text);
}

void throw_mandatory() {
    throw ex_t("mandatory field doesn't exist");
}

void throw_null() {
    throw ex_t("non nullable field is null");
}

void throw_not_array() {
    throw ex_t("value is not an array");
}

void throw_not_set() {
    throw ex_t("value can't be deserialized into std::set-like container!");
}

void throw_not_map() {
    throw ex_t("value can't be deserialized into std::map-like container!");
}

void throw_too_long(std::size_t length) {
    throw ex_t("string length is too large: " + std::to_string(length) + " (max is " +
               std::to_string(std::numeric_limits<rapidjson::SizeType>::max()) + ")");
}

void throw_write_failed() {
    throw ex_t("to_json: output_doc.Accept(writer) returns false");
}

}  // namespace detail

}  // namespace korvo::plugin::json_dto
