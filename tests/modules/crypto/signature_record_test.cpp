/*
 * Parses JSON requests into Signature records with readRequest, then checks single fields, the
 * text that to_json writes back, or both. Whole-text comparisons pin the key order and the writing
 * of empty members, which field checks would miss. Each test builds its record from its own
 * literal, so the tests share no state and can run in any order.
 */
#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

namespace json_dto = korvo::plugin::json_dto;
using korvo::plugin::crypto::format::readRequest;
using korvo::plugin::crypto::format::Signature;

TEST(SignatureRecord, EmptyRequestIsWrittenWithEveryKeyInOrder) {
    // Members the request leaves out are written as empty strings, empty arrays or objects made of
    // these, neither as null nor dropped. A renamed, moved or omitted key changes the text and
    // fails here.
    EXPECT_EQ(json_dto::to_json(readRequest<Signature>(R"({"files": []})")),
              R"({"files":[],"visualization":{"persistent":""},"timestamp":{"tsaUrl":"","require":""},)"
              R"("certificate":{"id":"","name":"","path":"","content":"","contentEncoding":"","contentFormat":""},)"
              R"("provider":"","type":"","xml":{"type":"","addKeyInfo":"","referenceNS":"","referenceURI":"",)"
              R"("canonicalization":"","elementToSignXPath":"","signToElementXPath":"","transforms":[]},)"
              R"("attributes":[],"filesSignParams":[]})");
}

TEST(SignatureRecord, ByteOrderMarkIsSkippedAndUnknownKeysIgnored) {
    // The three bytes before the brace are the UTF-8 byte order mark. They need an ordinary
    // literal, since a raw string would keep the escapes as text.
    const Signature s =
        readRequest<Signature>("\xEF\xBB\xBF{\"files\":[],\"unknown\":{\"x\":null},\"type\":\"detached\"}");
    EXPECT_TRUE(s.files.empty());
    EXPECT_EQ(s.type, "detached");
}

TEST(SignatureRecord, FilesKeepArrayOrderAndHashSitsBeforeContentFormat) {
    const Signature s = readRequest<Signature>(
        R"({"files":[{"id":"2","path":"/b.txt"},{"id":"1","content":"QQ==","contentEncoding":"base64",)"
        R"("contentFormat":"ucs2le","hash":{"algorithm":"1.2.643.7.1.1.2.2","value":"AB"}}]})");
    ASSERT_EQ(std::distance(s.files.begin(), s.files.end()), 2);
    EXPECT_EQ(s.files.front().id, "2");
    EXPECT_EQ(std::next(s.files.begin())->hash.value, "AB");
    const std::string text = json_dto::to_json(s);
    // The request names contentFormat before hash, yet hash is written first: the output order
    // does not follow the input.
    EXPECT_NE(text.find(R"({"id":"1","name":"","path":"","content":"QQ==","contentEncoding":"base64",)"
                        R"("hash":{"algorithm":"1.2.643.7.1.1.2.2","value":"AB"},"contentFormat":"ucs2le"})"),
              std::string::npos)
        << text;
}

TEST(SignatureRecord, SetsCollapseDuplicatesAndSortByteWise) {
    const Signature s = readRequest<Signature>(
        R"({"files":[],"xml":{"transforms":["b","a","b"]},)"
        R"("attributes":[{"name":"n","type":"t","value":"2"},{"name":"n","type":"t","value":"1"},)"
        R"({"name":"n","type":"t","value":"2"}],)"
        R"("filesSignParams":[{"id":"f","type":"xmldsig","xml":{"type":"first"}},)"
        R"({"id":"f","type":"xmldsig","xml":{"type":"second"}},{"id":"f","type":"attached"}]})");
    // A transform chain is no set: it keeps the order the request gives, each text once.
    EXPECT_EQ(json_dto::to_json(s.xml.transforms), R"(["b","a"])");
    // The values 2, 1, 2 under one name and type leave two entries, so the value counts in the
    // comparison and 1 sorts first.
    ASSERT_EQ(s.attributes.size(), 2u);
    EXPECT_EQ(s.attributes.begin()->value, "1");
    // The two xmldsig entries differ in their xml part alone and still collapse, so that part does
    // not count in the comparison. Byte order puts attached before xmldsig.
    ASSERT_EQ(s.filesSignParams.size(), 2u);
    EXPECT_EQ(s.filesSignParams.begin()->type, "attached");
    EXPECT_EQ(std::next(s.filesSignParams.begin())->xml.type, "first");  // the one read first stays
}

TEST(SignatureRecord, WritingAndReadingReproduceTheRecord) {
    // This text already has the writer's form, with every key in its order and no spaces between
    // tokens, so the round trip can be compared for equality.
    const std::string full =
        R"({"files":[{"id":"1","name":"a.xml","path":"","content":"PGEvPg==","contentEncoding":"base64",)"
        R"("hash":{"algorithm":"","value":""},"contentFormat":""}],"visualization":{"persistent":"true"},)"
        R"("timestamp":{"tsaUrl":"http://127.0.0.1:8777/tsp","require":"1"},)"
        R"("certificate":{"id":"","name":"","path":"/c.cer","content":"","contentEncoding":"","contentFormat":""},)"
        R"("provider":"Crypto-Pro","type":"xmldsig","xml":{"type":"xades","addKeyInfo":"true","referenceNS":"ns",)"
        R"("referenceURI":"#body","canonicalization":"c14n","elementToSignXPath":"/a","signToElementXPath":"/a/b",)"
        R"("transforms":["enveloped","smev"]},"attributes":[{"name":"signingTime","type":"utctime","value":"1"}],)"
        R"("filesSignParams":[{"id":"1","type":"xmldsig","xml":{"type":"gost","addKeyInfo":"","referenceNS":"",)"
        R"("referenceURI":"","canonicalization":"","elementToSignXPath":"","signToElementXPath":"","transforms":[]}}]})";
    EXPECT_EQ(json_dto::to_json(readRequest<Signature>(full)), full);
}

// A document sent inline in the binary encoding may hold NUL characters; the content must arrive whole.
TEST(SignatureRecord, InlineContentKeepsBytesAfterANul) {
    const Signature s =
        readRequest<Signature>(R"({"files":[{"content":"a\u0000b"}],"certificate":{"content":"c\u0000d"}})");
    // The explicit length 3 is needed: a std::string built from the pointer alone would stop at
    // the NUL and hold one character.
    EXPECT_EQ(s.files.front().content, std::string("a\0b", 3));
    EXPECT_EQ(s.certificate.content, std::string("c\0d", 3));
    EXPECT_EQ(readRequest<Signature>(json_dto::to_json(s)).files.front().content, std::string("a\0b", 3));
}

}  // namespace
