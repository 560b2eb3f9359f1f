/*
 * Pins how readRequest turns a method's JSON data into request records, and how records and
 * answers are written back. Bad data goes through readingError, which makes the exception's text a
 * plain string, so that table rows can pair a record's reader with its data and the exact message.
 * Good data is read directly and checked field by field or through to_json. The messages are
 * compared in full, so a change to a binding's name, order or optionality shows up here.
 */
#include "crypto_core/format/records.h"
#include "crypto_core/format/request_forms.h"
#include "crypto_core/format/signature.h"
#include "testsupport/deep_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>

namespace {

namespace json_dto = korvo::plugin::json_dto;
namespace format = korvo::plugin::crypto::format;
using format::readRequest;

// Reads the data as one Record and returns the error text; the record itself is thrown away. Every
// instance has the same signature whatever the Record, which lets readers of different records sit
// in one table and one array.
template <class Record>
std::string readingError(const std::string& data) {
    // Only json_dto::ex_t is turned into text. Both the parser's errors and the field errors
    // arrive as that type; an exception of another type leaves this function and fails the running
    // test.
    try {
        readRequest<Record>(data);
    } catch (const json_dto::ex_t& e) {
        return e.what();
    }
    // A fixed text for success, so that a row can also demand that its data is accepted. The
    // TokensRequest row with "{}" does so, as every member of that record may be absent.
    return "read without error";
}

// One row of the table: a reader, the data it gets and the whole text it must answer. The data is
// also what GoogleTest prints for a failing row.
struct BadRequest {
    // This becomes part of the generated test name, so it may hold only letters, digits and
    // underscores. It does not choose the reader: record and read have to be kept in step by hand.
    const char* record;
    std::function<std::string(const std::string&)> read;
    const char* data;
    // The complete message, compared character by character, or the success text of readingError
    // for data that must be accepted.
    const char* error;
    friend void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.data; }
};

class MethodRecordBadRequest : public ::testing::TestWithParam<BadRequest> {};

// The reader returns a std::string, so the comparison with the row's const char* goes by content
// and not by address. Record and data are added to the failure message because many rows share
// similar error texts.
TEST_P(MethodRecordBadRequest, FailsWithTheBindingsText) {
    EXPECT_EQ(GetParam().read(GetParam().data), GetParam().error) << GetParam().record << " " << GetParam().data;
}

// The records' readers, as the rows name them.
namespace reader {
// Each of these constants is a pointer to one readingError instance; nothing is read until a test
// calls it. A new request record needs a constant here, rows in the table below and a place in the
// readers array of the deep nesting test.
const auto signature = readingError<format::Signature>;
const auto verify = readingError<format::VerifySignature>;
const auto hash = readingError<format::HashRequest>;
const auto add = readingError<format::AddCertificate>;
const auto fields = readingError<format::CertificateFields>;
const auto find = readingError<format::FindCertificate>;
const auto csr = readingError<format::CertificateRequest>;
const auto providers = readingError<format::ProvidersRequest>;
const auto tokens = readingError<format::TokensRequest>;
const auto deletion = readingError<format::DeleteCertificateRequest>;
const auto normalize = readingError<format::NormalizeRequest>;
}  // namespace reader

// A message is built from the outside in, one "error reading field" for each level:
// {"files":[{"hash":{"value":7}}]} names "files", then "hash", then "value", and no array
// position. A value of the wrong type where an object belongs is blamed on that object's first
// binding, as with "id" for a file given as text. Null is refused even where the member may be
// absent, as "visualization" shows. Parser offsets count from zero: in {"files":[],} the closing
// brace, found where a name was due, is at 12.
INSTANTIATE_TEST_SUITE_P(
    Requests, MethodRecordBadRequest,
    ::testing::Values(
        BadRequest{"Signature", reader::signature, "", "JSON parse error: 'The document is empty.' (offset: 0)"},
        BadRequest{"Signature", reader::signature, R"({"files":[]} {})",
                   "JSON parse error: 'The document root must not be followed by other values.' (offset: 13)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],})",
                   "JSON parse error: 'Missing a name for object member.' (offset: 12)"},
        BadRequest{"Signature", reader::signature, "[]",
                   R"(error reading field "files": unable to extract field "files": parent json type must be object)"},
        BadRequest{"Signature", reader::signature, "{}",
                   R"(error reading field "files": mandatory field doesn't exist)"},
        BadRequest{"Signature", reader::signature, R"({"files":null})",
                   R"(error reading field "files": non nullable field is null)"},
        BadRequest{"Signature", reader::signature, R"({"files":{}})",
                   R"(error reading field "files": value is not an array)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":["a"]})",
            R"(error reading field "files": error reading field "id": unable to extract field "id": parent json type must be object)"},
        BadRequest{"Signature", reader::signature, R"({"files":[{"id":1}]})",
                   R"(error reading field "files": error reading field "id": value is not std::string)"},
        BadRequest{"Signature", reader::signature, R"({"files":[{"hash":null}]})",
                   R"(error reading field "files": error reading field "hash": non nullable field is null)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":[{"hash":{"value":7}}]})",
            R"(error reading field "files": error reading field "hash": error reading field "value": value is not std::string)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"timestamp":{"require":true}})",
                   R"(error reading field "timestamp": error reading field "require": value is not std::string)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"visualization":null})",
                   R"(error reading field "visualization": non nullable field is null)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":[],"visualization":5})",
            R"(error reading field "visualization": error reading field "persistent": unable to extract field "persistent": parent json type must be object)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":[],"certificate":"abc"})",
            R"(error reading field "certificate": error reading field "id": unable to extract field "id": parent json type must be object)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"provider":1})",
                   R"(error reading field "provider": value is not std::string)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":[],"xml":{"transforms":"a"}})",
            R"(error reading field "xml": error reading field "transforms": value can't be deserialized into std::set-like container!)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"xml":{"transforms":[1]}})",
                   R"(error reading field "xml": error reading field "transforms": value is not std::string)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"xml":{"transforms":null}})",
                   R"(error reading field "xml": error reading field "transforms": non nullable field is null)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"attributes":{}})",
                   R"(error reading field "attributes": value can't be deserialized into std::set-like container!)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"attributes":[{"name":"1.2.3"}]})",
                   R"(error reading field "attributes": error reading field "type": mandatory field doesn't exist)"},
        BadRequest{"Signature", reader::signature, R"({"files":[],"filesSignParams":[{"type":"attached"}]})",
                   R"(error reading field "filesSignParams": error reading field "id": mandatory field doesn't exist)"},
        BadRequest{
            "Signature", reader::signature, R"({"files":[],"filesSignParams":[{"id":"1","type":"xmldsig","xml":[]}]})",
            R"(error reading field "filesSignParams": error reading field "xml": error reading field "type": unable to extract field "type": parent json type must be object)"},
        // The first failing binding in reading order decides: "timestamp" is read before "certificate".
        BadRequest{
            "Signature", reader::signature, R"({"files":[],"certificate":1,"timestamp":1})",
            R"(error reading field "timestamp": error reading field "tsaUrl": unable to extract field "tsaUrl": parent json type must be object)"},
        BadRequest{"VerifySignature", reader::verify, R"({"content":{}})",
                   R"(error reading field "type": mandatory field doesn't exist)"},
        // "type" is read first, so it fails before the malformed "content" is looked at.
        BadRequest{"VerifySignature", reader::verify, R"({"content":5})",
                   R"(error reading field "type": mandatory field doesn't exist)"},
        BadRequest{
            "VerifySignature", reader::verify, R"({"type":"detached","signature":[]})",
            R"(error reading field "signature": error reading field "id": unable to extract field "id": parent json type must be object)"},
        BadRequest{"HashRequest", reader::hash, "", "JSON parse error: 'The document is empty.' (offset: 0)"},
        BadRequest{"HashRequest", reader::hash, R"({"file":{"content":null}})",
                   R"(error reading field "file": error reading field "content": non nullable field is null)"},
        BadRequest{"HashRequest", reader::hash, R"({"algorithm":["sha1"]})",
                   R"(error reading field "algorithm": value is not std::string)"},
        BadRequest{"AddCertificate", reader::add, R"({"store":"my"})",
                   R"(error reading field "certificate": mandatory field doesn't exist)"},
        BadRequest{
            "AddCertificate", reader::add, R"({"certificate":"abc"})",
            R"(error reading field "certificate": error reading field "id": unable to extract field "id": parent json type must be object)"},
        BadRequest{"AddCertificate", reader::add, R"({"certificate":{},"friendlyName":1})",
                   R"(error reading field "friendlyName": value is not std::string)"},
        BadRequest{"CertificateFields", reader::fields, R"({"certificate":{},"fields":"name"})",
                   R"(error reading field "fields": value can't be deserialized into std::set-like container!)"},
        BadRequest{"CertificateFields", reader::fields, R"({"fields":"name"})",
                   R"(error reading field "certificate": mandatory field doesn't exist)"},
        BadRequest{"CertificateFields", reader::fields, R"({"certificate":{}})",
                   R"(error reading field "fields": mandatory field doesn't exist)"},
        BadRequest{"FindCertificate", reader::find, R"({"validCertificates":true})",
                   R"(error reading field "validCertificates": value is not std::string)"},
        BadRequest{"FindCertificate", reader::find, R"({"fields":{"subject":1}})",
                   R"(error reading field "fields": value is not std::string)"},
        BadRequest{"FindCertificate", reader::find, R"({"fields":["x"]})",
                   R"(error reading field "fields": value can't be deserialized into std::map-like container!)"},
        BadRequest{"FindCertificate", reader::find, "[]",
                   R"(error reading field "store": unable to extract field "store": parent json type must be object)"},
        BadRequest{"CertificateRequest", reader::csr, R"({"validityPeriodUnits":12})",
                   R"(error reading field "validityPeriodUnits": value is not std::string)"},
        BadRequest{"CertificateRequest", reader::csr, R"({"exportable":false})",
                   R"(error reading field "exportable": value is not std::string)"},
        BadRequest{"CertificateRequest", reader::csr, R"({"2.5.29.15":5})",
                   R"(error reading field "2.5.29.15": value is not std::string)"},
        // A fallback key is not read once the named key has filled the field.
        BadRequest{"CertificateRequest", reader::csr, R"({"keyUsage":"keyCertSign","2.5.29.15":5})",
                   "read without error"},
        BadRequest{"ProvidersRequest", reader::providers, R"({"fields":null})",
                   R"(error reading field "fields": non nullable field is null)"},
        BadRequest{"ProvidersRequest", reader::providers, R"({"fields":{"name":null}})",
                   R"(error reading field "fields": value is not std::string)"},
        BadRequest{"ProvidersRequest", reader::providers, R"({"fields":"x"})",
                   R"(error reading field "fields": value can't be deserialized into std::map-like container!)"},
        BadRequest{"TokensRequest", reader::tokens, "", "JSON parse error: 'The document is empty.' (offset: 0)"},
        BadRequest{"TokensRequest", reader::tokens, "{}", "read without error"},
        BadRequest{"TokensRequest", reader::tokens, R"({"store":{}})",
                   R"(error reading field "store": value is not std::string)"},
        BadRequest{"DeleteCertificateRequest", reader::deletion, R"({"certificate":{"path":"/c.cer"}})",
                   R"(error reading field "store": mandatory field doesn't exist)"},
        BadRequest{"DeleteCertificateRequest", reader::deletion, R"({"store":"my"})",
                   R"(error reading field "certificate": mandatory field doesn't exist)"},
        BadRequest{
            "NormalizeRequest", reader::normalize, R"({"file":[]})",
            R"(error reading field "file": error reading field "id": unable to extract field "id": parent json type must be object)"},
        BadRequest{"NormalizeRequest", reader::normalize, R"({"file":{},"algorithm":null})",
                   R"(error reading field "algorithm": non nullable field is null)"}),
    [](const auto& info) { return std::string(info.param.record) + "_" + std::to_string(info.index); });

// Method data is read by the one parser: nested deeper than any stack, whatever the shape, every request record
// refuses it with the parser's text.
TEST(MethodRecords, DataNestedTooDeepIsRefusedByEveryRecord) {
    // All eleven readers are listed by hand. A record left out of this array would not be covered,
    // and no compile error would tell.
    const std::function<std::string(const std::string&)> readers[] = {
        reader::signature, reader::verify,    reader::hash,   reader::add,      reader::fields,   reader::find,
        reader::csr,       reader::providers, reader::tokens, reader::deletion, reader::normalize};
    // Each sample carries its own expected text through error(), because the message depends on
    // the sample and not on the record. The refusal has to come from parsing, before any binding
    // is looked at; otherwise the records would answer with different field errors.
    for (const auto& deep : korvo::plugin::testsupport::deepJsonTexts()) {
        for (const auto& read : readers) {
            // EXPECT rather than ASSERT lets the loops go on after a mismatch, so one run shows
            // every failing combination. The sample's name is printed instead of its text, which
            // is far too long to read.
            EXPECT_EQ(read(deep.text), deep.error()) << deep.name;
        }
    }
}

TEST(MethodRecords, CertificateFieldsNamesFormASet) {
    // The repeated "a" is dropped without an error and the order of the request is lost:
    // ["b","a","a"] is kept as a, b. Code that uses the record therefore cannot answer in the
    // order in which the names were asked for.
    const auto r = readRequest<format::CertificateFields>(R"({"certificate":{},"fields":["b","a","a"],"store":"my"})");
    EXPECT_EQ(r.fields, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(r.store, "my");
}

TEST(MethodRecords, FieldFilterKeepsTheFirstValueOfARepeatedName) {
    // JSON text may repeat a name, and here the later "2" neither replaces "1" nor raises an
    // error. The empty value of "issuer" is kept as an entry, so a filter can hold a name with an
    // empty text. The written filter is sorted by name, which puts "issuer" ahead of "subject"
    // although it was given last.
    const auto r = readRequest<format::FindCertificate>(R"({"fields":{"subject":"1","subject":"2","issuer":""}})");
    EXPECT_EQ(json_dto::to_json(r), R"({"store":"","validCertificates":"","fields":{"issuer":"","subject":"1"}})");
}

// The default stands in for a missing key and not for an empty text: "" is kept as given, so code
// that tests this field meets three cases and not two. The values are strings; a JSON boolean is
// refused, as the table above shows.
TEST(MethodRecords, CertificateRequestExportableDefaultsToTrueOnlyWhenAbsent) {
    EXPECT_EQ(readRequest<format::CertificateRequest>("{}").exportable, "true");
    EXPECT_EQ(readRequest<format::CertificateRequest>(R"({"exportable":""})").exportable, "");
    EXPECT_EQ(readRequest<format::CertificateRequest>(R"({"exportable":"false"})").exportable, "false");
}

// One row: the data, the record field it should end up in and the value expected there.
struct Fallback {
    const char* data;
    // A pointer to a data member, so a single test body can check whichever string field a row
    // names.
    std::string format::CertificateRequest::*field;
    const char* value;
    friend void PrintTo(const Fallback& c, std::ostream* os) { *os << c.data; }
};

class CertificateRequestFallback : public ::testing::TestWithParam<Fallback> {};

// The named key wins whenever it holds text. An OID key is consulted if the field is still empty
// after that, whether the named key was missing or was given as "".
TEST_P(CertificateRequestFallback, OidKeyFillsOnlyWhatTheNamedKeyLeftEmpty) {
    const auto r = readRequest<format::CertificateRequest>(GetParam().data);
    // The dot binds tighter than ".*", so GetParam().field is fetched first and then applied to r;
    // no parentheses are needed.
    EXPECT_EQ(r.*GetParam().field, GetParam().value) << GetParam().data;
}

using CR = format::CertificateRequest;
INSTANTIATE_TEST_SUITE_P(
    Keys, CertificateRequestFallback,
    ::testing::Values(
        Fallback{R"({"2.5.29.15":"digitalSignature"})", &CR::keyUsage, "digitalSignature"},
        Fallback{R"({"keyUsage":"keyCertSign","2.5.29.15":"digitalSignature"})", &CR::keyUsage, "keyCertSign"},
        Fallback{R"({"keyUsage":"","2.5.29.15":"digitalSignature"})", &CR::keyUsage, "digitalSignature"},
        Fallback{R"({"2.5.29.37":"1.3.6.1.5.5.7.3.2"})", &CR::extendedKeyUsageOids, "1.3.6.1.5.5.7.3.2"},
        Fallback{R"({"2.5.29.17":"dns=a"})", &CR::subjectAlternativeNames, "dns=a"},
        Fallback{R"({"1.3.6.1.4.1.311.20.2.3":"upn2"})", &CR::userPrincipalName, "upn2"},
        Fallback{R"({"1.2.840.113556.1.4.656":"upn1","1.3.6.1.4.1.311.20.2.3":"upn2"})", &CR::userPrincipalName,
                 "upn1"},
        Fallback{R"({"userPrincipalName":"u","1.2.840.113556.1.4.656":"upn1"})", &CR::userPrincipalName, "u"},
        Fallback{R"({"2.5.29.32":"1.2.643.100.113.1"})", &CR::certificatePolicies, "1.2.643.100.113.1"},
        Fallback{R"({"1.2.643.100.114":"personal"})", &CR::identificationKind, "personal"},
        Fallback{R"({"subject":"CN=a","provider":"p","extended":"e","attributeOids":"1.2"})", &CR::attributeOids,
                 "1.2"}));

// Empty members are written too, so whoever reads an answer can rely on each key being there. A
// default-made HashResponse already gives all three of its keys.
TEST(MethodRecords, AnswersAreWrittenWithEveryKeyInOrder) {
    EXPECT_EQ(json_dto::to_json(format::HashResponse{}), R"({"hash":"","provider":"","algorithm":""})");
    format::CertificateResponse response;
    response.container.path = "key-1";
    response.request.content = "MIIB";
    response.request.contentEncoding = "base64";
    // A string and not a bool, so the JSON has "true" in quotes, the same form in which a request
    // has to send it.
    response.exportable = "true";
    // Container and request are both written with the same six file keys. Only "path" is filled in
    // the first and only "content" and "contentEncoding" in the second; the rest come out as empty
    // strings.
    EXPECT_EQ(
        json_dto::to_json(response),
        R"({"container":{"id":"","name":"","path":"key-1","content":"","contentEncoding":"","contentFormat":""},)"
        R"("request":{"id":"","name":"","path":"","content":"MIIB","contentEncoding":"base64","contentFormat":""},)"
        R"("exportable":"true"})");
}

// The request gives "certificate" before "type", yet "type" is written first and "certificate"
// last, so the order comes from the record and not from the data. The absent "content" and
// "signature" return as full objects with empty values, which means that the written text no
// longer tells a missing member from an empty one.
TEST(MethodRecords, VerifySignatureIsWrittenInBindingOrder) {
    const auto r = readRequest<format::VerifySignature>(R"({"certificate":{"path":"c"},"type":"detached"})");
    EXPECT_EQ(json_dto::to_json(r),
              R"({"type":"detached","content":{"id":"","name":"","path":"","content":"","contentEncoding":"",)"
              R"("contentFormat":""},"signature":{"id":"","name":"","path":"","content":"","contentEncoding":"",)"
              R"("contentFormat":""},"provider":"","certificate":{"id":"","name":"","path":"c","content":"",)"
              R"("contentEncoding":"","contentFormat":""}})");
}

// Inline content keeps every byte, a NUL included: a certificate or a document cut short would be a wrong one.
TEST(MethodRecords, InlineContentKeepsBytesAfterANul) {
    // The expected strings are built with an explicit length, since a std::string made from a bare
    // literal would end at the NUL and the comparison would be against "a" alone.
    EXPECT_EQ(readRequest<format::HashRequest>(R"({"file":{"content":"a\u0000b"}})").file.content,
              std::string("a\0b", 3));
    // With the NUL in front, any step that measured the text as a C string would find it empty,
    // and the certificate would look as if it had not been given.
    EXPECT_EQ(readRequest<format::AddCertificate>(R"({"certificate":{"content":"\u0000x"}})").certificate.content,
              std::string("\0x", 2));
}

}  // namespace
