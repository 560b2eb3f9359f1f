#include "crypto_module/methods.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/message.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace {

namespace method = korvo::plugin::module::method;
using korvo::plugin::Session;
using korvo::plugin::exception::Exception;

using Body = std::function<std::string(const method::MessagePtr&)>;

// What a method body answers: its result, or its error's code and composed text, or a foreign error's text.
std::string answer(const Body& body, const std::string& data) {
    auto message = boost::make_shared<korvo::plugin::format::Message>();
    message->method.data = data;
    try {
        return "result " + body(message);
    } catch (const Exception& e) {
        return "error " + e.composed();
    } catch (const std::exception& e) {
        return std::string("foreign ") + e.what();
    }
}

Body withSession(std::string (*body)(const boost::weak_ptr<Session>&, const method::MessagePtr&)) {
    return [body](const method::MessagePtr& m) { return body(boost::weak_ptr<Session>(), m); };
}

// These tests run without the CryptoAPI library: certificates cannot be read and no provider exists.
const std::string noLibrary = "error 30004 Crypto 'Не найден криптопровайдер'";

struct Case {
    const char* name;
    Body body;
    const char* data;
    std::string expected;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.data; }
};

class MethodBody : public ::testing::TestWithParam<Case> {};

TEST_P(MethodBody, ChecksItsRequestBeforeTheOperation) {
    EXPECT_EQ(answer(GetParam().body, GetParam().data), GetParam().expected) << GetParam().data;
}

const auto providers = withSession(method::providers);
const auto tokens = withSession(method::tokens);
const auto certificates = withSession(method::certificates);
const auto addCertificate = withSession(method::addCertificate);
const auto deleteCertificate = withSession(method::deleteCertificate);
const auto certificateFields = withSession(method::certificateFields);
const auto certificateRequest = withSession(method::certificateRequest);
// The signature bodies take the module's settings too; these are the defaults.
const Body signature = [](const method::MessagePtr& m) { return method::signature(boost::weak_ptr<Session>(), m); };
const Body signatureV2 = [](const method::MessagePtr& m) { return method::signatureV2(boost::weak_ptr<Session>(), m); };
const auto verifySignature = withSession(method::verifySignature);
const Body normalize = method::normalize;
const auto hash = withSession(method::hash);
const auto algorithms = withSession(method::algorithms);

const std::string emptyDocument = "foreign JSON parse error: 'The document is empty.' (offset: 0)";
const std::string certificateNotFound = "error 30014 Crypto 'Сертификат не найден'";

INSTANTIATE_TEST_SUITE_P(
    Requests, MethodBody,
    ::testing::Values(
        // Empty data, {} and an empty filter are all the unfiltered list: without the library, no provider.
        Case{"providers", providers, "", "result []"}, Case{"providers", providers, "{}", "result []"},
        Case{"providers", providers, R"({"fields":{}})", "result []"},
        Case{
            "providers", providers, "[]",
            R"(foreign error reading field "fields": unable to extract field "fields": parent json type must be object)"},
        // Without a session there is no token module, so no token.
        Case{"tokens", tokens, "", emptyDocument}, Case{"tokens", tokens, "{}", "result []"},
        // The store name goes on in CP1251: a character CP1251 lacks stops the request.
        Case{"tokens", tokens, R"({"store":"\u4e2d"})",
             "error 20010 Application 'Неподдерживаемый механизм конвертации': "
             "U+4E2D has no CP1251 form"},
        Case{"tokens", tokens, R"({"store":"Рутокен"})", "result []"},
        // The expression is only built for a device to match it against.
        Case{"tokens", tokens, R"({"fields":{"label":"("}})", "result []"},
        Case{"certificates", certificates, "", emptyDocument},
        // The store's alias means "my", which cannot be opened without the library: nothing is listed.
        Case{"certificates", certificates, R"({"store":"Личное","validCertificates":"true"})", "result []"},
        Case{"certificates", certificates, R"({"validCertificates":true})",
             R"(foreign error reading field "validCertificates": value is not std::string)"},
        Case{"certificates", certificates, R"({"fields":["x"]})",
             R"(foreign error reading field "fields": value can't be deserialized into std::map-like container!)"},
        Case{"addCertificate", addCertificate, "{}",
             R"(foreign error reading field "certificate": mandatory field doesn't exist)"},
        Case{"addCertificate", addCertificate, R"({"certificate":{"content":"MA=="},"store":"my"})", noLibrary},
        Case{"deleteCertificate", deleteCertificate, R"({"certificate":{}})",
             R"(foreign error reading field "store": mandatory field doesn't exist)"},
        // Without path and content there is no certificate to delete.
        Case{"deleteCertificate", deleteCertificate, R"({"certificate":{},"store":"my"})", certificateNotFound},
        Case{"deleteCertificate", deleteCertificate, R"({"certificate":{"content":"MA=="},"store":"my"})", noLibrary},
        Case{"certificateFields", certificateFields, R"({"certificate":{},"fields":[]})", certificateNotFound},
        Case{"certificateFields", certificateFields, R"({"certificate":{"name":"c.cer"},"fields":["subject"]})",
             certificateNotFound},
        Case{"certificateFields", certificateFields, R"({"certificate":{"content":"MA=="},"fields":[]})",
             certificateNotFound},
        Case{"certificateFields", certificateFields, R"({"certificate":{"content":"MA=="},"fields":"subject"})",
             R"(foreign error reading field "fields": value can't be deserialized into std::set-like container!)"},
        Case{"certificateRequest", certificateRequest, R"({"validityPeriodUnits":12})",
             R"(foreign error reading field "validityPeriodUnits": value is not std::string)"},
        // Without the library no provider has the name: no key pair, no request.
        Case{"certificateRequest", certificateRequest, R"({"subject":"CN=a","provider":"Crypto-Pro"})", noLibrary},
        Case{
            "signature", signature, "[]",
            R"(foreign error reading field "files": unable to extract field "files": parent json type must be object)"},
        Case{"signature", signature, R"({"files":[]})", certificateNotFound},
        Case{"signatureV2", signatureV2, "{}", R"(foreign error reading field "files": mandatory field doesn't exist)"},
        Case{"signatureV2", signatureV2, R"({"files":[],"type":"detached"})", certificateNotFound},
        Case{"verifySignature", verifySignature, R"({"content":{}})",
             R"(foreign error reading field "type": mandatory field doesn't exist)"},
        // Without the library no message can be decoded: not valid.
        Case{"verifySignature", verifySignature, R"({"type":"attached","signature":{"content":"MA=="}})",
             "result false"},
        // Only the exact kinds are known; a detached signature needs its data, any signature its bytes.
        Case{"verifySignature", verifySignature, R"({"type":"Attached","signature":{"content":"MA=="}})",
             "error 30009 Crypto 'Не найден тип'"},
        Case{"verifySignature", verifySignature, R"({"type":"detached","signature":{"content":"MA=="}})",
             "error 20006 Application 'Данные не найдены'"},
        Case{"verifySignature", verifySignature, R"({"type":"attached","content":{"content":"YQ=="}})",
             "error 20006 Application 'Данные не найдены'"},
        Case{"verifySignature", verifySignature,
             R"({"type":"attached","provider":"Crypto-Pro","signature":{"content":"MA=="}})", noLibrary},
        // A document without any signature is not valid; nothing of the library is needed to say so.
        Case{"verifySignature", verifySignature, R"({"type":"xmldsig","signature":{"content":"<a/>"}})",
             "result false"},
        // A signed document that is no XML at all is an error, never "not valid".
        Case{"verifySignature", verifySignature, R"({"type":"xmldsig","signature":{"content":"<a>"}})",
             "error 31006 Xml 'Ошибка при разборе DOM'"},
        Case{"normalize", normalize, R"({"file":{"name":"doc.xml"}})",
             "error 20009 Application 'Файл не найден':  name: \"doc.xml\""},
        // The algorithm is checked before the document is read.
        Case{"normalize", normalize, R"({"file":{"content":"<a/>"},"algorithm":"smev"})",
             "error 30008 Crypto 'Не найден алгоритм'"},
        Case{"normalize", normalize, R"({"file":{"content":"not XML"}})", "error 30015 Crypto 'Не задан алгоритм'"},
        // No file: 20006 before the certificate is looked at.
        Case{"hash", hash, R"({"certificate":{"content":"MA=="},"file":{}})",
             "error 20006 Application 'Данные не найдены'"},
        // Qt hashes of the content's bytes, decoded when the request says base64; no provider takes part.
        Case{"hash", hash, R"({"file":{"content":"YQ=="},"algorithm":"sha256"})",
             R"(result {"hash":"ff6c0e5a7b16bb6159c1a6a4e86c55fb088a5b00f8fe9c54defd72e3027786f8",)"
             R"("provider":"","algorithm":"sha256"})"},
        Case{"hash", hash, R"({"file":{"content":"YWJjZGVmZ2hpag==","contentEncoding":"base64"},"algorithm":"sha256"})",
             R"(result {"hash":"72399361da6a7754fec986dca5b7cbaf1c810a28ded4abaf56b2106d06cb78b0",)"
             R"("provider":"","algorithm":"sha256"})"},
        Case{"hash", hash, R"({"certificate":{"content":"MA=="},"file":{"content":"YQ=="}})", noLibrary},
        // The data is the provider name as it is: no name lists nothing; JSON is a name too; without the library no
        // provider has that name.
        Case{"algorithms", algorithms, "", "result []"}, Case{"algorithms", algorithms, "Crypto-Pro", "result []"},
        Case{"algorithms", algorithms, "{}", "result []"}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.index); });

}  // namespace
