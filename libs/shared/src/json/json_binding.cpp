#include "shared/json/binding.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <cstring>
#include <istream>
#include <ostream>

namespace korvo::plugin::json_dto {

namespace {

constexpr std::size_t bomLength = 3;

bool startsWithBom(const char* text, std::size_t length) {
    return length >= bomLength && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

[[noreturn]] void throwParseError(rapidjson::ParseErrorCode code, std::size_t offset) {
    throw ex_t(std::string("JSON parse error: '") + rapidjson::GetParseError_En(code) +
               "' (offset: " + std::to_string(offset) + ")");
}

// Parses exactly `length` bytes: a NUL byte ends nothing, so text after the root value other than whitespace is an
// error even behind a NUL. RapidJSON's recursive parser descends once per nesting level on the call stack, so a
// deeply nested text from a peer would overflow it; its iterative parser keeps that stack on the heap and reports
// the same errors for a text whose root opens an object or an array; other roots never nest.
void parseText(rapidjson::Document& document, const char* text, std::size_t length, std::size_t offsetBase) {
    std::size_t first = 0;
    while (first < length && isJsonSpace(text[first])) {
        ++first;
    }
    // A byte stream as such: RapidJSON's UTF-8 wrappers would skip a byte-order mark, which is the caller's choice.
    rapidjson::MemoryStream in(text, length);
    // The parser stops after the root value; what follows it is checked below against the whole length.
    constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag;
    if (first < length && (text[first] == '[' || text[first] == '{')) {
        document.ParseStream<flags | rapidjson::kParseIterativeFlag, rapidjson::UTF8<>>(in);
    } else {
        document.ParseStream<flags, rapidjson::UTF8<>>(in);
    }
    if (document.HasParseError()) {
        throwParseError(document.GetParseError(), document.GetErrorOffset() + offsetBase);
    }
    std::size_t rest = in.Tell();
    while (rest < length && isJsonSpace(text[rest])) {
        ++rest;
    }
    if (rest < length) {
        throwParseError(rapidjson::kParseErrorDocumentRootNotSingular, rest + offsetBase);
    }
}

void parseWithBom(rapidjson::Document& document, const char* text, std::size_t length, bom_t bom) {
    if (bom == bom_t::skip && startsWithBom(text, length)) {
        parseText(document, text + bomLength, length - bomLength, bomLength);
    } else {
        parseText(document, text, length, 0);
    }
}

}  // namespace

void parse(rapidjson::Document& document, const std::string& text, bom_t bom) {
    parseWithBom(document, text.data(), text.size(), bom);
}

void parse(rapidjson::Document& document, const char* text, bom_t bom) {
    parseWithBom(document, text, std::strlen(text), bom);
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
