/*
 * Checks how a Config goes from JSON text to sets and back: which keys may be absent, how elements
 * are ordered and deduplicated, what the written text looks like and which error each kind of bad
 * input gives. Most tests parse a literal with from_json, look into the resulting sets, then write
 * with to_json and compare text or parse once more. Failures are compared as exact strings
 * obtained through readError. The tests share only the constant host configuration text, so they
 * can run in any order.
 */
#include "shared/config.h"

#include "read_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korvo::plugin::format {
namespace {

using json_dto::from_json;
using json_dto::to_json;
using jsontest::readError;

// The dependencies stand here in non-alphabetical order and give little more than a type, so
// reading this text exercises both the sorting of the set and the default values of absent keys.
const char* const defaultHostConfig = R"({
  "format": {"type": "core", "version": "1.3.19.0", "category": "korvo.plugin",
             "description": "provides core functionality for plugin"},
  "dependencies": [
    {"format": {"type": "rutoken"}}, {"format": {"type": "jacarta"}}, {"format": {"type": "esmart"}},
    {"format": {"type": "crypto"}}, {"format": {"type": "nmh"}}, {"format": {"type": "system"}},
    {"format": {"type": "ws"}, "meta": [{"format": {"type": "ws", "category": "protocol"},
                                           "data": "ws://localhost:9000"}]}
  ],
  "methods": []
})";

TEST(ConfigTest, ReadsDefaultHostConfigurationAndWritesDependenciesInSetOrder) {
    const auto config = from_json<Config>(std::string(defaultHostConfig));
    EXPECT_EQ(config.format.type, "core");
    EXPECT_EQ(config.format.category, "korvo.plugin");
    ASSERT_EQ(config.dependencies.size(), 7u);
    // Joins the types in iteration order, each followed by a space, so one comparison checks the
    // whole order. The text starts with rutoken, but the set yields crypto first.
    std::string order;
    for (const auto& dependency : config.dependencies) {
        order += dependency.format.type + " ";
    }
    EXPECT_EQ(order, "crypto esmart jacarta nmh rutoken system ws ");
    // The last element is ws because the set sorts by type and ws comes after system; the order
    // check above has just confirmed it.
    const auto& ws = *config.dependencies.rbegin();
    ASSERT_EQ(ws.meta.size(), 1u);
    EXPECT_EQ(ws.meta.begin()->format.category, "protocol");
    EXPECT_EQ(ws.meta.begin()->data, "ws://localhost:9000");

    const std::string written = to_json(config);
    // A result of 0 means the output begins with exactly this text, so it fixes the key order, the
    // absence of whitespace and crypto as the first dependency. Keys missing from the input are
    // written as empty strings or empty arrays.
    EXPECT_EQ(written.find(R"({"format":{"type":"core","version":"1.3.19.0","category":"korvo.plugin",)"
                           R"("description":"provides core functionality for plugin"},"dependencies":[)"
                           R"({"format":{"type":"crypto","version":"","category":"","description":""},)"
                           R"("dependencies":[],"methods":[],"meta":[]},)"),
              0u);
    // Matches the last dependency together with the end of the whole document: after ws closes,
    // the outer configuration's own empty methods and meta follow.
    EXPECT_NE(written.find(R"({"format":{"type":"ws","version":"","category":"","description":""},)"
                           R"("dependencies":[],"methods":[],"meta":[{"format":{"type":"ws","version":"",)"
                           R"("category":"protocol","description":""},"data":"ws://localhost:9000"}]}],)"
                           R"("methods":[],"meta":[]})"),
              std::string::npos);
    EXPECT_EQ(from_json<Config>(written), config);
    // Writing again must give identical text, since the order comes from the sets and the bound
    // fields and not from the order of the input.
    EXPECT_EQ(to_json(from_json<Config>(written)), written);
}

TEST(ConfigTest, EmptyObjectReadsAsEmptyConfigurationAndWritesAllKeys) {
    // The whole format object may be absent, although a format that is present must have a type,
    // as ErrorTexts shows for "format":{}.
    const auto config = from_json<Config>(std::string("{}"));
    EXPECT_EQ(config, Config{});
    EXPECT_EQ(to_json(config), R"({"format":{"type":"","version":"","category":"","description":""},)"
                               R"("dependencies":[],"methods":[],"meta":[]})");
}

TEST(ConfigTest, EqualElementsUnderTheSetOrderKeepTheFirst) {
    const auto config = from_json<Config>(std::string(R"({"dependencies":[
        {"format":{"type":"ws"}}, {"format":{"type":"ws","version":"2"}}, {"format":{"type":"ws","category":"x"}}],
        "meta":[{"format":{"type":"a","category":"c"},"data":"first"},{"format":{"type":"a","category":"c"},"data":"second"},
                {"format":{"type":"a"},"data":"empty category"}],
        "methods":[{"type":"m","result":"r"},{"type":"m","result":"r"},{"type":"m","result":"q"}],
        "unknown": 1, "format": {"type":"t", "extra": []}})"));
    // One of the three ws entries is dropped as a duplicate. The element that sorts first is the
    // one with neither version nor category.
    ASSERT_EQ(config.dependencies.size(), 2u);
    EXPECT_EQ(config.dependencies.begin()->format.version, "");
    EXPECT_EQ(config.dependencies.begin()->format.category, "");
    // The data takes no part in the order: "second" equals "first" by format and is dropped, while
    // the entry with an empty category is distinct and sorts before category "c".
    ASSERT_EQ(config.meta.size(), 2u);
    EXPECT_EQ(config.meta.begin()->data, "empty category");
    EXPECT_EQ(config.meta.rbegin()->data, "first");
    // The result does take part in the order of methods: the repeated m/r collapses into one, and
    // m/q stays and comes before it.
    ASSERT_EQ(config.methods.size(), 2u);
    EXPECT_EQ(config.methods.begin()->result, "q");
    // Unknown keys, both at the top level and inside format, are skipped while reading, so nothing
    // of them is left to write.
    EXPECT_EQ(to_json(config).find("unknown"), std::string::npos);
    EXPECT_EQ(to_json(config).find("extra"), std::string::npos);
}

TEST(ConfigTest, MethodsAreWrittenInBindingOrderAndRoundTrip) {
    Config config;
    config.format = {"crypto", "1.0", "plugin", "crypto \"module\"\n"};
    // The members are initialised as type, description, data, result, yet they are written as
    // type, result, data, description. Changing either order alone breaks the text expected below.
    config.methods.insert({"hash", "computes a hash", "{}", "{\"hash\":\"\"}"});
    // The explicit length 3 keeps the zero byte and the "b" after it; built from the bare literal,
    // the string would end after "a".
    config.meta.insert({{"ws", "", "protocol", ""}, std::string("a\0b", 3)});
    Config dependency;
    dependency.format.type = "ws";
    dependency.meta.insert({{"ws", "1", "protocol", "d"}, "ws://localhost:9001"});
    config.dependencies.insert(dependency);

    const std::string written = to_json(config);
    EXPECT_NE(written.find(R"("methods":[{"type":"hash","result":"{\"hash\":\"\"}","data":"{}",)"
                           R"("description":"computes a hash"}])"),
              std::string::npos);
    EXPECT_NE(written.find(R"("data":"a\u0000b")"), std::string::npos);
    EXPECT_NE(written.find(R"("description":"crypto \"module\"\n")"), std::string::npos);
    const auto back = from_json<Config>(written);
    EXPECT_EQ(back, config);
    EXPECT_EQ(back.meta.begin()->data.size(), 3u);
}

TEST(ConfigTest, WritesSingleMetaAndMetaSet) {
    // A Meta and a MetaSet can each be written as a document of their own. The set is filled with
    // ws first, but the array starts with "a".
    Config::MetaSet meta{{{"ws", "", "protocol", ""}, "ws://localhost:9000"}, {{"a", "", "", ""}, "x"}};
    EXPECT_EQ(to_json(*meta.rbegin()), R"({"format":{"type":"ws","version":"","category":"protocol","description":""},)"
                                       R"("data":"ws://localhost:9000"})");
    EXPECT_EQ(to_json(meta), R"([{"format":{"type":"a","version":"","category":"","description":""},"data":"x"},)"
                             R"({"format":{"type":"ws","version":"","category":"protocol","description":""},)"
                             R"("data":"ws://localhost:9000"}])");
}

TEST(ConfigTest, ReadsFromStream) {
    std::istringstream in(defaultHostConfig);
    Config config;
    json_dto::from_stream(in, config);
    EXPECT_EQ(config.dependencies.size(), 7u);

    // A stream without any text is a parse error, not an empty configuration; "{}" is the shortest
    // text that gives one.
    std::istringstream empty;
    EXPECT_THROW(json_dto::from_stream(empty, config), json_dto::ex_t);
}

TEST(ConfigTest, ErrorTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Each level of nesting puts its own "error reading field" in front, outermost first. Offsets
    // count from zero: in {"format":{},} the brace after the stray comma is character 13, where a
    // name was due.
    const Case cases[] = {
        {"", "JSON parse error: 'The document is empty.' (offset: 0)"},
        {"{} x", "JSON parse error: 'The document root must not be followed by other values.' (offset: 3)"},
        {R"({"format":{},})", "JSON parse error: 'Missing a name for object member.' (offset: 13)"},
        {"[]", R"(error reading field "format": unable to extract field "format": parent json type must be object)"},
        {R"({"format":{"version":"1"}})",
         R"(error reading field "format": error reading field "type": mandatory field doesn't exist)"},
        {R"({"format":{"type":1}})",
         R"(error reading field "format": error reading field "type": value is not std::string)"},
        {R"({"format":null})", R"(error reading field "format": non nullable field is null)"},
        {R"({"methods":null})", R"(error reading field "methods": non nullable field is null)"},
        {R"({"methods":{}})",
         R"(error reading field "methods": value can't be deserialized into std::set-like container!)"},
        {R"({"methods":[{"type":"m"}]})",
         R"(error reading field "methods": error reading field "result": mandatory field doesn't exist)"},
        {R"({"dependencies":[{"methods":[{"result":"r"}]}]})",
         R"(error reading field "dependencies": error reading field "methods": error reading field "type": mandatory field doesn't exist)"},
        {R"({"dependencies":["ws"]})",
         R"(error reading field "dependencies": error reading field "format": unable to extract field "format": parent json type must be object)"},
        {R"({"meta":[{"data":5}]})",
         R"(error reading field "meta": error reading field "data": value is not std::string)"},
        // the first failing key in binding order is reported, whatever the text order
        {R"({"meta":5,"format":{}})",
         R"(error reading field "format": error reading field "type": mandatory field doesn't exist)"},
    };
    for (const auto& c : cases) {
        // The input is printed on a mismatch, because the loop's line number alone would not tell
        // which case failed.
        EXPECT_EQ(readError<Config>(c.json), c.error) << c.json;
    }
}

TEST(ConfigTest, MethodWithoutDescriptionOrDataIsComplete) {
    // Only type and result are mandatory for a method; description and data fall back to empty
    // strings. A format needs just its type.
    const auto config = from_json<Config>(std::string(R"({"methods":[{"type":"m","result":"r"}]})"));
    ASSERT_EQ(config.methods.size(), 1u);
    EXPECT_EQ(config.methods.begin()->data, "");
    EXPECT_EQ(from_json<Config>(std::string(R"({"format":{"type":"t"}})")).format, (Format{"t", "", "", ""}));
}

}  // namespace
}  // namespace korvo::plugin::format
