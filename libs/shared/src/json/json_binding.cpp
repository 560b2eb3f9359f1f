#include "shared/json/binding.h"

#include "shared/file_io.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

namespace korvo::plugin::json_dto {

namespace {

constexpr std::size_t bomLength = 3;
constexpr std::size_t maxDepth = 512;

bool startsWithBom(const char* text, std::size_t length) {
    return length >= bomLength && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

[[noreturn]] void throwParseError(const std::string& reason, std::size_t offset) {
    throw ex_t("JSON parse error: '" + reason + "' (offset: " + std::to_string(offset) + ")");
}

[[noreturn]] void throwParseError(rapidjson::ParseErrorCode code, std::size_t offset) {
    throwParseError(rapidjson::GetParseError_En(code), offset);
}

// Builds the document from the reader's events and stops the reader at an array or object that would nest deeper than
// maxDepth. Nothing a peer or a file sends nests more than a few levels, while some records are walked recursively
// once read (a configuration's dependencies are configurations): the bound keeps those walks off the stack's end.
class BoundedHandler {
public:
    explicit BoundedHandler(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int(value); }
    bool Uint(unsigned value) { return document_.Uint(value); }
    bool Int64(std::int64_t value) { return document_.Int64(value); }
    bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        return document_.EndArray(elements);
    }

    bool tooDeep() const { return depth_ > maxDepth; }

private:
    bool enter() { return ++depth_ <= maxDepth; }

    rapidjson::Document& document_;
    std::size_t depth_ = 0;
};

// Parses exactly `length` bytes: a NUL byte ends nothing, so text after the root value other than whitespace is an
// error even behind a NUL. RapidJSON's recursive parser descends once per nesting level on the call stack, so a
// deeply nested text from a peer would overflow it; its iterative parser keeps that stack on the heap and reports
// the same errors for a text whose root opens an object or an array; other roots never nest.
void parseText(rapidjson::Document& document, const char* text, std::size_t length, std::size_t offsetBase) {
    std::size_t first = 0;
    while (first < length && isJsonSpace(text[first])) {
        ++first;
    }
    const bool nests = first < length && (text[first] == '[' || text[first] == '{');
    // A byte stream as such: RapidJSON's UTF-8 wrappers would skip a byte-order mark, which is the caller's choice.
    rapidjson::MemoryStream in(text, length);
    // The reader stops after the root value; what follows it is checked below against the whole length.
    constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag;
    rapidjson::ParseResult result;
    bool tooDeep = false;
    auto read = [&](rapidjson::Document& target) {
        BoundedHandler handler(target);
        rapidjson::Reader reader;
        result = nests ? reader.Parse<flags | rapidjson::kParseIterativeFlag>(in, handler)
                       : reader.Parse<flags>(in, handler);
        tooDeep = handler.tooDeep();
        return !result.IsError();
    };
    document.Populate(read);
    if (tooDeep) {
        throwParseError("The document nests deeper than " + std::to_string(maxDepth) + " levels.",
                        result.Offset() + offsetBase);
    }
    if (result.IsError()) {
        throwParseError(result.Code(), result.Offset() + offsetBase);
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

void parse_file(rapidjson::Document& document, const std::string& path) {
    // Not blocking: a pipe in a file's place would hold the reader until somebody wrote to it.
    const io::FileHandle file = io::openFile(path, O_RDONLY | O_NONBLOCK);
    if (file.empty()) {
        throw ex_t("cannot open " + path);
    }
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ex_t("JSON read error: " + path + " is not a file");
    }
    std::string text;
    std::vector<char> block(io::copyBlockSize);
    ssize_t count = 0;
    while ((count = io::readSome(file.fd(), block.data(), block.size())) > 0) {
        text.append(block.data(), static_cast<std::size_t>(count));
    }
    if (count < 0) {
        throw ex_t("JSON read error: " + path + " cannot be read to its end");
    }
    parse(document, text, bom_t::skip);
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
