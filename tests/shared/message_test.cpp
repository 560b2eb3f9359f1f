/*
 * Checks how a message is read from JSON and written back: the fields, the order of keys, the
 * exact bytes and the exact error texts. Most tests start from one minimal request text, which a
 * helper extends with a meta value of any shape, valid or not. Reading is exercised from a string,
 * a stream and an already parsed document, and a text nested too deep has to fail alike from a
 * string and from a stream.
 */
#include "shared/message.h"

#include "read_error.h"
#include "testsupport/deep_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korvo::plugin::format {
namespace {

using json_dto::from_json;
using json_dto::to_json;
using jsontest::readError;

// The text is 77 bytes long and ends with the brace that closes the object. withMeta depends on
// that last brace, and the error table depends on the length: with a space and an x added, the x
// stands at offset 78.
const std::string minimalRequest = R"({"id":"42","module":{"type":"crypto","version":"1"},"method":{"type":"hash"}})";

// A request with `meta` replaced by the given JSON value.
std::string withMeta(const std::string& meta) {
    // Cuts off the closing brace, appends the member and closes the object again. The value goes
    // in unchecked, so a test can pass null, an array or a member of the wrong type.
    return minimalRequest.substr(0, minimalRequest.size() - 1) + R"(,"meta":)" + meta + "}";
}

TEST(MessageTest, MinimalRequestIsComplete) {
    const auto message = from_json<Message>(minimalRequest);
    EXPECT_EQ(message.id, "42");
    EXPECT_EQ(message.module.type, "crypto");
    EXPECT_EQ(message.module.version, "1");
    EXPECT_EQ(message.method.type, "hash");
    // Comparing with a default message that has only these four values set shows that every key
    // absent from the text leaves its field at the default.
    Message expected;
    expected.id = "42";
    expected.module = {"crypto", "1"};
    expected.method.type = "hash";
    EXPECT_EQ(message, expected);
}

TEST(MessageTest, WritesEveryKeyInOrder) {
    Message message;
    message.id = "id";
    message.node = "node";
    message.module.version = "1.0.0.0";
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    message.meta.content.type = "application/json";
    message.meta.content.charset = "utf8";
    // The whole text is compared, so the order of keys counts. Fields that were never set are
    // written too: strings as "", routes as an empty array, profile and data as empty objects.
    EXPECT_EQ(to_json(message),
              R"({"id":"id","module":{"type":"","version":"1.0.0.0"},"method":{"type":"","data":"","result":""},)"
              R"("error":"","code":"","errorMessage":"","node":"node","mode":"","meta":{"format":{"type":"message",)"
              R"("version":"1.0.0.0","category":"","description":""},"id":"","protocol":{"type":"","version":"",)"
              R"("category":"","description":""},"content":{"type":"application/json","charset":"utf8",)"
              R"("transferEncoding":""},"routes":[],"profile":{},"data":{},"userAgent":"","chunk":"","chunks":""}})");
}

TEST(MessageTest, FullMessageRoundTripsByteForByte) {
    Message message;
    message.id = "a1";
    message.node = "n";
    message.mode = "debug";
    message.code = "20001";
    message.errorMessage = "20001 Application 'Общая ошибка'";
    message.error = "quote \" backslash \\ tab \t";
    message.module = {"crypto", "1.3"};
    // The length is passed because the string would otherwise end at the zero byte and hold only
    // "da". With it the data has five bytes, which the output must show as an escaped zero.
    message.method = {"signature", std::string("da\0ta", 5), "{\"r\":1}"};
    message.meta.format = {"message", "1.0.0.0", "c", "d"};
    message.meta.protocol = {"ws", "1", "protocol", ""};
    message.meta.content = {"application/json", "utf8", "base64"};
    message.meta.routes = {{"plugin", "02.01.2026, 10:00:00"}, {"ext", "01.02.2026, 10:00:00"}};
    message.meta.id = "file";
    message.meta.userAgent = R"({"user":"u","pc":"p","process":"1"})";
    message.meta.chunk = "2";
    message.meta.chunks = "3";
    // The keys are given as b, a and must come out as a, b: the map sorts them, so the order of
    // insertion does not reach the output.
    message.meta.profile = {{"b", "1"}, {"a", "2"}};
    message.meta.data = {{"messageLog", ""}};

    const std::string written = to_json(message);
    // routes by time text first: the 1st of February sorts before the 2nd of January
    EXPECT_NE(written.find(R"("routes":[{"node":"ext","time":"01.02.2026, 10:00:00"},)"
                           R"({"node":"plugin","time":"02.01.2026, 10:00:00"}])"),
              std::string::npos);
    EXPECT_NE(written.find(R"("profile":{"a":"2","b":"1"})"), std::string::npos);
    EXPECT_NE(written.find(R"("data":"da\u0000ta")"), std::string::npos);
    EXPECT_NE(written.find("'Общая ошибка'"), std::string::npos);
    const auto back = from_json<Message>(written);
    EXPECT_EQ(back, message);
    EXPECT_EQ(back.method.data.size(), 5u);
    // Writing the message that was read gives the same bytes again, so escapes, sorted keys and
    // sorted routes are stable after one pass.
    EXPECT_EQ(to_json(back), written);
}

TEST(MessageTest, ReadingCollapsesDuplicatesAndDropsUnknownKeys) {
    const auto message = from_json<Message>(withMeta(
        R"({"format":{"type":"message"},"routes":[{"node":"x","time":"1"},{"node":"x","time":"1"},{"time":"0"}],)"
        R"("profile":{"b":"1","a":"2","a":"3"},"chunk":"2","extra":{"deep":[1]}})"));
    // Three routes are given and the two equal ones become one. The third has no node, which is
    // accepted, and its time "0" sorts before "1", so it comes first.
    EXPECT_EQ(message.meta.routes.size(), 2u);
    EXPECT_EQ(message.meta.routes.begin()->time, "0");
    // bytes compare unsigned: a non-ASCII time sorts after ASCII ones
    Message::Meta::Routes routes{{"a", "\xD0\x9F"}, {"b", "z"}, {"c", "za"}};
    // The first byte of node a's time is 0xD0, 208 unsigned, against 122 for z. Compared as signed
    // char it would be -48, and a would come first instead of last.
    EXPECT_EQ(routes.begin()->node, "b");
    EXPECT_EQ(routes.rbegin()->node, "a");
    // The key a occurs twice, with 2 and then 3: the first value stays, as with the repeated id
    // below.
    EXPECT_EQ(message.meta.profile, (Message::Meta::Values{{"a", "2"}, {"b", "1"}}));
    EXPECT_EQ(message.meta.chunk, "2");
    const std::string written = to_json(message);
    EXPECT_NE(written.find(R"("profile":{"a":"2","b":"1"})"), std::string::npos);
    // The unknown member does not make the reading fail, but it is not carried along, so a message
    // that is read and written again loses it.
    EXPECT_EQ(written.find("extra"), std::string::npos);

    // a repeated key: the first occurrence is read
    EXPECT_EQ(
        from_json<Message>(R"({"id":"first","id":"second","module":{"type":"","version":""},"method":{"type":""}})").id,
        "first");
}

TEST(MessageTest, ErrorTexts) {
    // A text to read and the exact error it must give; "<no error>" marks a text that has to be
    // accepted.
    struct Case {
        std::string json;
        const char* error;
    };
    // Each enclosing field puts its own "error reading field" in front, so a text names the path
    // from the outermost field down to the cause. An optional field may be absent but not null,
    // and a meta or protocol object that is present must have its own mandatory fields. Whitespace
    // after the root is accepted; any other trailing text, or a byte order mark in front, is
    // refused with its offset.
    const Case cases[] = {
        {"", "JSON parse error: 'The document is empty.' (offset: 0)"},
        {minimalRequest + " x",
         "JSON parse error: 'The document root must not be followed by other values.' (offset: 78)"},
        {minimalRequest + " \n\t", "<no error>"},
        {R"({"id":"1",})", "JSON parse error: 'Missing a name for object member.' (offset: 10)"},
        {"\xEF\xBB\xBF" + minimalRequest, "JSON parse error: 'Invalid value.' (offset: 0)"},
        {R"({"module":{"type":"t","version":"v"},"method":{"type":"m"}})",
         R"(error reading field "id": mandatory field doesn't exist)"},
        {"[]", R"(error reading field "id": unable to extract field "id": parent json type must be object)"},
        {R"({"id":"1","module":{"type":"t"},"method":{"type":"m"}})",
         R"(error reading field "module": error reading field "version": mandatory field doesn't exist)"},
        {R"({"id":"1","module":"crypto","method":{"type":"m"}})",
         R"(error reading field "module": error reading field "type": unable to extract field "type": parent json type must be object)"},
        {R"({"id":"1","module":{"type":"t","version":"v"}})",
         R"(error reading field "method": mandatory field doesn't exist)"},
        {R"({"id":"1","module":{"type":"t","version":"v"},"method":{"type":"m","data":{}}})",
         R"(error reading field "method": error reading field "data": value is not std::string)"},
        {R"({"id":1,"module":{"type":"t","version":"v"},"method":{"type":"m"}})",
         R"(error reading field "id": value is not std::string)"},
        {R"({"id":"1","module":{"type":"t","version":"v"},"method":{"type":"m"},"error":null})",
         R"(error reading field "error": non nullable field is null)"},
        {withMeta("null"), R"(error reading field "meta": non nullable field is null)"},
        {withMeta("{}"), R"(error reading field "meta": error reading field "format": mandatory field doesn't exist)"},
        {withMeta("[]"),
         R"(error reading field "meta": error reading field "format": unable to extract field "format": parent json type must be object)"},
        {withMeta(R"({"format":{"type":"m"},"chunk":2})"),
         R"(error reading field "meta": error reading field "chunk": value is not std::string)"},
        {withMeta(R"({"format":{"type":"m"},"routes":null})"),
         R"(error reading field "meta": error reading field "routes": non nullable field is null)"},
        {withMeta(R"({"format":{"type":"m"},"routes":{}})"),
         R"(error reading field "meta": error reading field "routes": value can't be deserialized into std::set-like container!)"},
        {withMeta(R"({"format":{"type":"m"},"routes":["x"]})"),
         R"(error reading field "meta": error reading field "routes": error reading field "node": unable to extract field "node": parent json type must be object)"},
        {withMeta(R"({"format":{"type":"m"},"profile":null})"),
         R"(error reading field "meta": error reading field "profile": non nullable field is null)"},
        {withMeta(R"({"format":{"type":"m"},"profile":[]})"),
         R"(error reading field "meta": error reading field "profile": value can't be deserialized into std::map-like container!)"},
        {withMeta(R"({"format":{"type":"m"},"data":{"messageLog":true}})"),
         R"(error reading field "meta": error reading field "data": value is not std::string)"},
        {withMeta(R"({"format":{"type":"m"},"protocol":{}})"),
         R"(error reading field "meta": error reading field "protocol": error reading field "type": mandatory field doesn't exist)"},
        {withMeta(R"({"format":{"type":"m"},"content":{"transferEncoding":1}})"),
         R"(error reading field "meta": error reading field "content": error reading field "transferEncoding": value is not std::string)"},
        {withMeta(R"({"format":{"type":"m"}})"), "<no error>"},
    };
    for (const auto& c : cases) {
        // The cases have no names, so the JSON itself is printed to tell which one failed.
        EXPECT_EQ(readError<Message>(c.json), c.error) << c.json;
    }
}

TEST(MessageTest, ReadsFromStreamAndFromParsedValue) {
    std::istringstream in(minimalRequest);
    Message message;
    json_dto::from_stream(in, message);
    EXPECT_EQ(message.id, "42");

    rapidjson::Document document;
    // The second way in: the text is parsed first and the message is taken from the document. It
    // must equal the one read from the stream.
    json_dto::parse(document, minimalRequest);
    EXPECT_EQ(from_json<Message>(document), message);
}

// A WebSocket frame and a request file are read by the one parser: nested deeper than any stack, whatever the shape,
// either is refused with its offset.
TEST(MessageTest, AFrameOrRequestFileNestedTooDeepIsRefused) {
    for (const auto& deep : testsupport::deepJsonTexts()) {
        SCOPED_TRACE(deep.name);
        // The same text goes through the string reader here and through the stream reader below,
        // and both must report the same error.
        EXPECT_EQ(readError<Message>(deep.text), deep.error());
        std::istringstream file(deep.text);
        Message message;
        try {
            json_dto::from_stream(file, message);
            // Without this line a stream that was read with no exception would let the test pass.
            ADD_FAILURE() << "read as a message";
        } catch (const json_dto::ex_t& e) {
            EXPECT_EQ(e.what(), deep.error());
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::format
