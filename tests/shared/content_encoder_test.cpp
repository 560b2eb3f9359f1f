/*
 * Checks how content encoders are looked up by name, what the base64 and binary ones do to bytes,
 * and how the adapter maps a record's fields to encoding, encoded and decoded text. An encoder
 * comes from the static create and is then used through encode and decode; the adapter supplies
 * the name and the text for those calls, as the last test does for a FileInfo. Strict base64
 * reading is checked against shared tables of well-formed and malformed texts.
 */
#include "shared/content_encoder.h"

#include "shared/base64.h"
#include "shared/content_filter.h"
#include "testsupport/base64_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvo::plugin::ContentEncoder;
using korvo::plugin::ContentEncoderAdapter;
using korvo::plugin::FileInfo;
using korvo::plugin::format::Message;

namespace {

using namespace std::string_literals;

TEST(ContentEncoder, RegistryHoldsBase64AndBinary) {
    EXPECT_EQ(ContentEncoder::encodings(), (std::set<std::string>{"base64", "binary"}));
    const auto binary = ContentEncoder::create("binary");
    const auto base64 = ContentEncoder::create("base64");
    ASSERT_TRUE(binary && base64);
    EXPECT_EQ(binary->encoding(), "binary");
    EXPECT_EQ(base64->encoding(), "base64");
    EXPECT_EQ(ContentEncoder::create("binary"), binary) << "callers share the registry's instance";

    // The empty name also gives a binary encoder, but not the instance that the registry shares.
    const auto fresh = ContentEncoder::create("");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->encoding(), "binary");
    EXPECT_NE(fresh, binary);

    // Names match exactly: a change of case or a trailing blank gives a null result, not a
    // fallback or an exception.
    for (const char* unknown : {"BASE64", "Binary", "hex", "temp", "base64 "}) {
        EXPECT_FALSE(ContentEncoder::create(unknown)) << unknown;
    }
}

TEST(ContentEncoder, EncodesAndDecodes) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string text;
    };
    // The s suffix keeps the zero byte, where a plain literal would end after 0xFF. Bytes FF 00 C3
    // split into the six-bit values 63, 48, 3 and 3, which base64 writes as /wDD.
    const std::vector<Case> cases = {
        {"base64", "", ""},
        {"base64", "foobar", "Zm9vYmFy"},
        {"base64", "\xFF\x00\xC3"s, "/wDD"},
        {"binary", "\xFF\x00\xC3"s, "\xFF\x00\xC3"s},
        {"", "plain", "plain"},
    };
    for (const auto& c : cases) {
        const auto encoder = ContentEncoder::create(c.encoding);
        EXPECT_EQ(encoder->encode(c.bytes), c.text) << c.encoding;
        EXPECT_EQ(encoder->decode(c.text), c.bytes) << c.encoding;
        EXPECT_EQ(encoder->decode(encoder->encode(c.bytes)), c.bytes) << c.encoding;
    }
    EXPECT_THROW(ContentEncoder::create("base64")->decode("Zm9v!"), korvo::plugin::base64::DecodeError);
    EXPECT_EQ(ContentEncoder::create("binary")->decode("Zm9v!"), "Zm9v!");
}

// A message's base64 is read by the rule a document's text is: the transfer encoding of method data and the
// whole-document converter give a well-formed text's bytes and refuse any other text, where the codec's decode alone
// would take "Zg==Zg==" for "f"; the empty text stays no data.
TEST(ContentEncoder, Base64IsReadWholeAsADocumentIs) {
    const auto encoder = ContentEncoder::create("base64");
    const korvo::plugin::base64::converter::Decoder converter;
    for (const auto& row : korvo::plugin::testsupport::wellFormedBase64()) {
        EXPECT_EQ(encoder->decode(row.text), row.bytes) << row.what;
        EXPECT_EQ(converter(row.text), row.bytes) << row.what;
    }
    for (const auto& row : korvo::plugin::testsupport::malformedBase64()) {
        EXPECT_THROW(encoder->decode(row.text), korvo::plugin::base64::DecodeError) << row.what;
        EXPECT_THROW(converter(row.text), korvo::plugin::base64::DecodeError) << row.what;
    }
    EXPECT_EQ(encoder->decode(""), "");
}

TEST(ContentEncoderAdapter, NamesTheFieldsOfEachRecord) {
    Message message;
    ContentEncoderAdapter<Message>::encoding(message) = "base64";
    ContentEncoderAdapter<Message>::encoded(message) = "data";
    ContentEncoderAdapter<Message>::decoded(message) = "result";
    EXPECT_EQ(message.meta.content.transferEncoding, "base64");
    EXPECT_EQ(message.method.data, "data");
    EXPECT_EQ(message.method.result, "result");
    const Message& constMessage = message;
    // Comparing addresses shows that the const overload names the field itself, not a copy.
    EXPECT_EQ(&ContentEncoderAdapter<Message>::encoded(constMessage), &message.method.data);

    FileInfo file("Zm9v", "", "base64");
    // For a FileInfo the encoded and decoded text are the same field, so text refers to
    // file.content and the assignment below overwrites it.
    auto& text = ContentEncoderAdapter<FileInfo>::encoded(file);
    // The encoder is chosen before the encoding field becomes binary; chosen afterwards it would
    // leave Zm9v as it is.
    const auto encoder = ContentEncoder::create(ContentEncoderAdapter<FileInfo>::encoding(file));
    text = encoder->decode(text);
    ContentEncoderAdapter<FileInfo>::encoding(file) = "binary";
    EXPECT_EQ(ContentEncoderAdapter<FileInfo>::decoded(file), "foo") << "decoding in place replaces the content";
    EXPECT_EQ(file.content, "foo");
    EXPECT_EQ(file.contentEncoding, "binary");
}

}  // namespace
