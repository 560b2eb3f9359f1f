/*
 * Tests the JSON binding layer by reading texts into small records and writing them back,
 * comparing results, output and error texts exactly. A record lists its fields once in a json_io
 * function, and that one list drives both directions, with Io::is_input telling reading from
 * writing. The nesting test also calls parse on its own, so a failure there can be told from one
 * in the binding. Expected texts include byte offsets and key order, so a change in wording,
 * binding order or parser limits shows up here.
 */
#include "shared/json/binding.h"

#include "read_error.h"
#include "testsupport/deep_json.h"

#include <gtest/gtest.h>

#include <forward_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::json_dto {
namespace {

using jsontest::readError;

struct File {
    std::string id;
    std::string content;

    // Bound through a member template, while Request below uses a free function; between them the
    // tests cover both ways of attaching a binding to a type.
    template <class Io>
    void json_io(Io& io) {
        io& optional("id", id) & optional("content", content);
    }
};

// A record with every kind of binding and container, shaped like the crypto module's requests.
struct Request {
    // This and the containers below are left without initialisers, so a default Request is all
    // empty strings and containers. The writing test relies on that for its first expected text.
    std::string type;
    std::string exportable;
    std::string keyUsage;
    File certificate;
    std::set<std::string> fields;
    std::map<std::string, std::string> filter;
    std::vector<File> files;
    std::forward_list<File> signatures;
};

// The order of the chain is the order of the keys in the output, and when several fields are bad
// it also decides which one is reported first.
template <class Io>
void json_io(Io& io, Request& r) {
    // Only "type" must be present. The third argument of "exportable" applies when the key is
    // absent on reading; a key that is present with an empty string keeps the empty string.
    io& mandatory("type", r.type) & optional("exportable", r.exportable, "true") & optional("keyUsage", r.keyUsage) &
        optional("certificate", r.certificate) & optional("fields", r.fields) & optional("filter", r.filter) &
        optional("files", r.files) & optional("signatures", r.signatures);
    // a fallback key read only when the named one gave nothing
    if constexpr (Io::is_input) {
        if (r.keyUsage.empty()) {
            io& optional("2.5.29.15", r.keyUsage);
        }
    }
}

// A leaf type bound by its own overloads, found by argument-dependent lookup; writing it always fails.
struct Unwritable {};
// Nothing here reads an Unwritable, since its holders are only ever written, so the attribute
// keeps the compiler quiet about an unused function in an unnamed namespace.
[[maybe_unused]] void read_json_value(Unwritable&, const rapidjson::Value&) {}
void write_json_value(const Unwritable&, writer_t&) {
    throw ex_t("leaf failed");
}

// The text field is bound before the failing leaf, so writing has already produced part of the
// object when the exception comes.
struct Inner {
    std::string text;
    Unwritable leaf;
    template <class Io>
    void json_io(Io& io) {
        io& optional("text", text) & optional("leaf", leaf);
    }
};

// Adds a second level around Inner, so that the error text has to collect two field names on its
// way out.
struct Outer {
    Inner inner;
    template <class Io>
    void json_io(Io& io) {
        io& mandatory("inner", inner);
    }
};

TEST(JsonBindingTest, ReadsEveryKindOfBinding) {
    // The input has its keys out of binding order and repeats some entries: the second "a"
    // collapses in the set, and of the two "s" keys in the filter the first value, "x", is kept.
    const auto r = from_json<Request>(std::string(
        R"({"fields":["b","a","a"],"type":"t","filter":{"s":"x","s":"y","a":""},"2.5.29.15":"digitalSignature",)"
        R"("files":[{"id":"2"},{"id":"1","content":"c\u0000d"}],"signatures":[{"id":"s1"},{"id":"s2"},{"id":"s3"}]})"));
    EXPECT_EQ(r.type, "t");
    EXPECT_EQ(r.exportable, "true");
    EXPECT_EQ(r.keyUsage, "digitalSignature");
    EXPECT_EQ(r.fields, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(r.filter, (std::map<std::string, std::string>{{"a", ""}, {"s", "x"}}));
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].id, "2");
    // The explicit length 3 matters: built from a plain C string, the expected value would end at
    // the NUL and be just "c".
    EXPECT_EQ(r.files[1].content, std::string("c\0d", 3));
    std::string order;
    // A forward_list can only be appended to by tracking its last node, so pushing each element at
    // the front would give "s3s2s1" here.
    for (const auto& s : r.signatures) {
        order += s.id;
    }
    EXPECT_EQ(order, "s1s2s3");

    // Covers the two cases where a present key wins: an empty "exportable" is not replaced by
    // "true", and a filled "keyUsage" hides the fallback.
    const auto named =
        from_json<Request>(std::string(R"({"type":"t","exportable":"","keyUsage":"k","2.5.29.15":"f"})"));
    EXPECT_EQ(named.exportable, "");
    EXPECT_EQ(named.keyUsage, "k");
    EXPECT_EQ(from_json<Request>(std::string(R"({"type":"t","keyUsage":"","2.5.29.15":"f"})")).keyUsage, "f");
}

TEST(JsonBindingTest, WritesEveryFieldInBindingOrder) {
    Request r;
    // The reading default "true" is not applied on writing, empty containers are still written
    // out, and the fallback key never appears because its branch is compiled for input only.
    EXPECT_EQ(to_json(r), R"({"type":"","exportable":"","keyUsage":"","certificate":{"id":"","content":""},)"
                          R"("fields":[],"filter":{},"files":[],"signatures":[]})");
    r.type = "\x01\x1f/\xd0\xaf";
    // Given as z, y but expected as y, z, since a set iterates in sorted order. The files and
    // signatures below are given unsorted too and must keep their order.
    r.fields = {"z", "y"};
    r.filter = {{"k\"", "v\\"}};
    r.files = {File{"2", ""}, File{"1", ""}};
    r.signatures = {File{"b", ""}, File{"a", ""}};
    const std::string written = to_json(r);
    EXPECT_EQ(written,
              "{\"type\":\"\\u0001\\u001F/\xd0\xaf\",\"exportable\":\"\",\"keyUsage\":\"\","
              R"("certificate":{"id":"","content":""},"fields":["y","z"],"filter":{"k\"":"v\\"},)"
              R"("files":[{"id":"2","content":""},{"id":"1","content":""}],)"
              R"("signatures":[{"id":"b","content":""},{"id":"a","content":""}]})");
    EXPECT_EQ(to_json(from_json<Request>(written)), written);

    std::ostringstream out;
    // A bare container can be the root of a document; it needs no record around it.
    to_stream(out, r.fields);
    EXPECT_EQ(out.str(), R"(["y","z"])");
}

TEST(JsonBindingTest, ErrorTexts) {
    struct Case {
        std::string json;
        const char* error;
    };
    // Parse errors give a zero-based byte offset: in {"type":"t",} the closing brace sits at 12,
    // where a name was expected. Binding errors instead name the field, with one prefix for each
    // level entered. A string or null in place of a File therefore fails at "id", its first
    // binding, even though that field is optional.
    const Case cases[] = {
        {"", "JSON parse error: 'The document is empty.' (offset: 0)"},
        {"   ", "JSON parse error: 'The document is empty.' (offset: 3)"},
        {R"({"type":"t"} {})",
         "JSON parse error: 'The document root must not be followed by other values.' (offset: 13)"},
        // A string is parsed to its length: a NUL byte does not end it.
        {std::string(R"({"type":"t"})") + '\0' + "junk",
         "JSON parse error: 'The document root must not be followed by other values.' (offset: 12)"},
        {std::string("{\"type\":\"t\"} \n") + '\0',
         "JSON parse error: 'The document root must not be followed by other values.' (offset: 14)"},
        {std::string("12") + '\0' + "3",
         "JSON parse error: 'The document root must not be followed by other values.' (offset: 2)"},
        {std::string(1, '\0') + R"({"type":"t"})", "JSON parse error: 'The document is empty.' (offset: 0)"},
        {R"({"type":"t",})", "JSON parse error: 'Missing a name for object member.' (offset: 12)"},
        {R"({"type":"t" // c)", "JSON parse error: 'Missing a comma or '}' after an object member.' (offset: 12)"},
        {R"({"type":'t'})", "JSON parse error: 'Invalid value.' (offset: 8)"},
        {"{\"type\":\"t\x01\"}", "JSON parse error: 'Invalid escape character in string.' (offset: 10)"},
        {R"({"type":"\x"})", "JSON parse error: 'Invalid escape character in string.' (offset: 9)"},
        {R"({"type":"t)", "JSON parse error: 'Missing a closing quotation mark in string.' (offset: 10)"},
        {R"(nul)", "JSON parse error: 'Invalid value.' (offset: 3)"},
        {std::string(100000, '[') + "x",
         "JSON parse error: 'The document nests deeper than 512 levels.' (offset: 512)"},
        {"{}", R"(error reading field "type": mandatory field doesn't exist)"},
        {"\"text\"", R"(error reading field "type": unable to extract field "type": parent json type must be object)"},
        {R"({"type":null})", R"(error reading field "type": non nullable field is null)"},
        {R"({"type":true})", R"(error reading field "type": value is not std::string)"},
        {R"({"type":"t","exportable":12})", R"(error reading field "exportable": value is not std::string)"},
        {R"({"type":"t","certificate":"abc"})",
         R"(error reading field "certificate": error reading field "id": unable to extract field "id": parent json type must be object)"},
        {R"({"type":"t","fields":"name"})",
         R"(error reading field "fields": value can't be deserialized into std::set-like container!)"},
        {R"({"type":"t","fields":[1]})", R"(error reading field "fields": value is not std::string)"},
        {R"({"type":"t","filter":["x"]})",
         R"(error reading field "filter": value can't be deserialized into std::map-like container!)"},
        {R"({"type":"t","filter":{"subject":1}})", R"(error reading field "filter": value is not std::string)"},
        {R"({"type":"t","files":{}})", R"(error reading field "files": value is not an array)"},
        {R"({"type":"t","files":[null]})",
         R"(error reading field "files": error reading field "id": unable to extract field "id": parent json type must be object)"},
        {R"({"type":"t","signatures":"s"})", R"(error reading field "signatures": value is not an array)"},
        {R"({"type":"t","2.5.29.15":[]})", R"(error reading field "2.5.29.15": value is not std::string)"},
    };
    for (const auto& c : cases) {
        // The input is cut to 80 characters in the failure message because one case is over
        // 100,000 characters long.
        EXPECT_EQ(readError<Request>(c.json), c.error) << c.json.substr(0, 80);
    }
}

TEST(JsonBindingTest, ByteOrderMarkIsSkippedOnlyWhenAsked) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(readError<Request>(bom + R"({"type":"t"})", bom_t::skip), "<no error>");
    EXPECT_EQ(readError<Request>(bom + R"({"type":"t"})"), "JSON parse error: 'Invalid value.' (offset: 0)");
    // offsets still count the skipped mark
    EXPECT_EQ(readError<Request>(bom + R"({"type":"t",})", bom_t::skip),
              "JSON parse error: 'Missing a name for object member.' (offset: 15)");
    EXPECT_EQ(readError<Request>(bom, bom_t::skip), "JSON parse error: 'The document is empty.' (offset: 3)");
    // Two of the three bytes are not a mark, so nothing is skipped and the error stays at offset
    // 0.
    EXPECT_EQ(readError<Request>("\xEF\xBB", bom_t::skip), "JSON parse error: 'Invalid value.' (offset: 0)");
}

// Nesting stays off the call stack and is bounded: 512 levels of arrays and objects read, the first one deeper is
// refused at its own offset whatever follows it, and levels that closed count no more. A text deeper than any stack
// (200,000 levels, open or closed) is refused the same way by every form of the parser, never a crash.
TEST(JsonBindingTest, NestingDeeperThan512LevelsIsRefused) {
    using testsupport::nestedJson;
    using testsupport::tooDeepError;
    // Runs the parser alone, without binding, because texts such as nested arrays could never be
    // read into a Request.
    const auto parseError = [](const std::string& text, bom_t bom = bom_t::reject) {
        rapidjson::Document document;
        try {
            parse(document, text, bom);
        } catch (const ex_t& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    // The expected offset is that of the bracket opening level 513. Each {"a": takes 5 characters,
    // so 512 of them put it at 512 * 5 = 2560. In the mixed row, one "[" and 256 units of 6
    // characters make 1537 characters and 513 levels, so the last bracket is at 1536.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } rows[] = {
        {"512 arrays", nestedJson("[", "", "]", 512), "<no error>"},
        {"513 arrays", nestedJson("[", "", "]", 513), tooDeepError(512)},
        {"512 objects", nestedJson(R"({"a":)", "1", "}", 512), "<no error>"},
        {"513 objects", nestedJson(R"({"a":)", "1", "}", 513), tooDeepError(512 * 5)},
        {"objects in arrays, 512 levels", nestedJson(R"([{"a":)", "1", "}]", 256), "<no error>"},
        {"objects in arrays, 513 levels", "[" + nestedJson(R"({"a":[)", "1", "]}", 256) + "]", tooDeepError(1536)},
        {"levels closed count no more", "[" + nestedJson("[", "", "]", 511) + "," + nestedJson("[", "", "]", 511) + "]",
         "<no error>"},
        {"513 arrays after white space", " \n" + nestedJson("[", "", "]", 513), tooDeepError(514)},
        {"an error within the bound keeps its text", std::string(512, '[') + "x",
         "JSON parse error: 'Invalid value.' (offset: 512)"},
        {"300,000 arrays, closed", nestedJson("[", "", "]", 300000), tooDeepError(512)},
        {"300,000 {, no name", std::string(300000, '{'),
         "JSON parse error: 'Missing a name for object member.' (offset: 1)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseError(row.text), row.error) << row.name;
    }
    for (const auto& deep : testsupport::deepJsonTexts()) {
        SCOPED_TRACE(deep.name);
        EXPECT_EQ(parseError(deep.text), deep.error());
        EXPECT_EQ(readError<Request>(deep.text), deep.error());
        // The stream reader is a separate entry point, so the depth limit is checked through it as
        // well.
        std::istringstream in(deep.text);
        Request r;
        EXPECT_THROW(from_stream(in, r), ex_t);
        // Offsets still count a skipped byte-order mark.
        EXPECT_EQ(parseError("\xEF\xBB\xBF" + deep.text, bom_t::skip), tooDeepError(deep.tooDeepAt + 3));
    }
}

TEST(JsonBindingTest, StreamReadingFailsOnABrokenStream) {
    std::istringstream good(R"({"type":"s"})");
    Request r;
    from_stream(good, r);
    EXPECT_EQ(r.type, "s");

    std::istringstream broken(R"({"type":"s"})");
    // The text is valid, so the state of the stream is the only thing that can make this read
    // fail.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(from_stream(broken, r), ex_t);
}

TEST(JsonBindingTest, WritingFailuresNameTheFieldAtEveryLevel) {
    Outer outer;
    try {
        to_json(outer);
        FAIL() << "no error";
    } catch (const ex_t& e) {
        // The leaf's own message comes last; each enclosing level puts its field name in front as
        // the exception passes through, giving the path from the outside in.
        EXPECT_STREQ(e.what(), R"(error writing field "inner": error writing field "leaf": leaf failed)");
    }
}

TEST(JsonBindingTest, WriterLimitsAndFailures) {
    // RapidJSON lengths are 32-bit; a longer text is refused rather than cut (checked without allocating 4 GiB)
    EXPECT_EQ(detail::checked_length(4294967295u), 4294967295u);
    try {
        // One more than the largest 32-bit value, 4294967295, which the check above still accepts
        // and returns unchanged.
        detail::checked_length(std::size_t{4294967296u});
        FAIL() << "no error";
    } catch (const ex_t& e) {
        EXPECT_STREQ(e.what(), "string length is too large: 4294967296 (max is 4294967295)");
    }

    std::ostringstream closed;
    // Set before writing, so the failure must come from the stream and not from the value, which
    // could be written otherwise.
    closed.setstate(std::ios::badbit);
    try {
        to_stream(closed, std::set<std::string>{"a"});
        FAIL() << "no error";
    } catch (const ex_t& e) {
        EXPECT_STREQ(e.what(), "to_json: output_doc.Accept(writer) returns false");
    }
}

}  // namespace
}  // namespace korvo::plugin::json_dto
