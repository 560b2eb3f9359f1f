#include "crypto_host_environment.h"

#include "session/message_handler.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/message.h"
#include "shared/modules/handler.h"
#include "shared/modules/module.h"
#include "testsupport/deep_json.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <ostream>
#include <string>
#include <vector>

// The crypto plug-in in service: the test executable runs from a host bundle in the build folder whose modules
// folder holds sealmod and the relay protocol; the session's loader finds, loads and initialises them as the host's
// does, and requests reach the methods through the message handler. HOME is a temporary folder.
namespace korvo::plugin {
namespace {

using MessagePtr = MessageHandler::MessagePtr;

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new cryptotest::SessionEnvironment("crypto_plugin_tests"));

const std::vector<std::string> methodNames = {
    "addCertificate",    "algorithms", "certificateFields", "certificateRequest", "certificates",
    "deleteCertificate", "hash",       "normalize",         "providers",          "signature",
    "signatureV2",       "tokens",     "verifySignature"};

// What the metadata describes, in its order: every method but "algorithms" and "verifySignature".
const std::vector<std::string> describedNames = {
    "addCertificate", "certificateFields", "certificateRequest", "certificates", "deleteCertificate",
    "hash",           "normalize",         "providers",          "signature",    "signatureV2",
    "tokens"};

module::Module* cryptoModule() {
    for (module::Module* m : Session::instance()->modules()) {
        module::IHandler* handler = m->asHandler();
        if (handler != nullptr && handler->type() == "crypto") {
            return m;
        }
    }
    return nullptr;
}

TEST(CryptoPlugin, MetadataDescribesElevenMethods) {
    std::vector<std::string> described;
    std::string tokensExample;
    for (const auto& config : Session::instance()->configs()) {
        if (config->format.type == "crypto") {
            EXPECT_EQ(config->format.version, "1.3.19.0");
            EXPECT_EQ(config->format.category, "plugin");
            EXPECT_EQ(config->format.description, "provides crypto operations for plugin");
            EXPECT_TRUE(config->dependencies.empty());
            for (const auto& method : config->methods) {
                described.push_back(method.type);
                if (method.type == "tokens") {
                    tokensExample = method.result;
                }
            }
        }
    }
    EXPECT_EQ(described, describedNames);
    EXPECT_EQ(tokensExample,
              R"([{"store":" ","provider":" ","label":"","serial":"","model":"","containers":[],"certificates":[]}])");
}

TEST(CryptoPlugin, MethodTableHoldsTheThirteenMethodsAndRolesAnswerByInterfaceId) {
    module::Module* crypto = cryptoModule();
    ASSERT_NE(crypto, nullptr);
    auto table = crypto->asHandler()->methodRegistry();
    std::vector<std::string> names;
    for (const auto& [name, body] : table) {
        names.push_back(name);
        EXPECT_TRUE(static_cast<bool>(body)) << name;
    }
    EXPECT_EQ(names, methodNames);
    table.clear();  // a value: the next call builds a whole map again
    EXPECT_EQ(crypto->asHandler()->methodRegistry().size(), methodNames.size());

    EXPECT_EQ(crypto->qt_metacast("plugin.IHandler"), static_cast<void*>(crypto->asHandler()));
    EXPECT_EQ(crypto->qt_metacast("plugin.ICrypto"), static_cast<void*>(crypto->asCrypto()));
    EXPECT_EQ(crypto->qt_metacast("plugin.IWs"), nullptr);
    EXPECT_EQ(crypto->qt_metacast("korvo::plugin::module::Crypto"), static_cast<void*>(crypto));
    EXPECT_EQ(crypto->asProtocol(), nullptr);
    EXPECT_EQ(crypto->asToken(), nullptr);
}

struct Dispatch {
    const char* method;
    const char* data;
    const char* code;
    std::string errorMessage;  // the reply's, or its result when the code is "0"
    friend void PrintTo(const Dispatch& c, std::ostream* os) { *os << c.data; }
};

class CryptoPluginDispatch : public ::testing::TestWithParam<Dispatch> {};

std::string foreign(const std::string& text) {
    return "20001 Application 'Общая ошибка': " + text;
}

// Each request reaches its method's body through the dispatcher: the body's own checks answer with their codes.
TEST_P(CryptoPluginDispatch, RequestReachesItsMethodBody) {
    const MessageHandler handler(Session::instance());
    MessageHandler::State state = MessageHandler::State::none;
    const MessagePtr reply = handler.handle(cryptotest::request(GetParam().method, GetParam().data), &state);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->code, GetParam().code);
    if (std::string(GetParam().code) == "0") {
        EXPECT_EQ(state, MessageHandler::State::ok);
        EXPECT_EQ(reply->method.result, GetParam().errorMessage);
        EXPECT_EQ(reply->error, "");
    } else {
        EXPECT_EQ(state, MessageHandler::State::error);
        EXPECT_EQ(reply->errorMessage, GetParam().errorMessage);
        EXPECT_EQ(reply->method.result, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CryptoPluginDispatch,
    ::testing::Values(
        // Without the CryptoAPI library and token modules there is nothing to list.
        Dispatch{"providers", "", "0", "[]"},
        Dispatch{"tokens", "", "20001", foreign("JSON parse error: 'The document is empty.' (offset: 0)")},
        Dispatch{"tokens", R"({"store":"Rutoken"})", "0", "[]"},
        Dispatch{"certificates", R"({"fields":{"subject":1}})", "20001",
                 foreign(R"(error reading field "fields": value is not std::string)")},
        // Opening "my" needs the library: the registry's error passes unchanged.
        Dispatch{"certificates", R"({"store":"my"})", "30004", "30004 Crypto 'Не найден криптопровайдер'"},
        Dispatch{"certificates", R"({"store":"nowhere"})", "0", "[]"},
        // Without the CryptoAPI library beside the tests no certificate can be read.
        Dispatch{"addCertificate", R"({"certificate":{"content":"MA=="},"store":"my"})", "30004",
                 "30004 Crypto 'Не найден криптопровайдер'"},
        Dispatch{"deleteCertificate", R"({"certificate":{}})", "20001",
                 foreign(R"(error reading field "store": mandatory field doesn't exist)")},
        Dispatch{"deleteCertificate", R"({"certificate":{},"store":"my"})", "30014",
                 "30014 Crypto 'Сертификат не найден'"},
        Dispatch{"certificateFields", R"({"certificate":{},"fields":[]})", "30014",
                 "30014 Crypto 'Сертификат не найден'"},
        Dispatch{"certificateRequest", R"({"subject":"CN=a"})", "30004", "30004 Crypto 'Не найден криптопровайдер'"},
        Dispatch{"signature", R"({"files":[]})", "30014", "30014 Crypto 'Сертификат не найден'"},
        Dispatch{"signatureV2", R"({"files":{}})", "20001",
                 foreign(R"(error reading field "files": value is not an array)")},
        Dispatch{"verifySignature", R"({"type":"detached"})", "20006", "20006 Application 'Данные не найдены'"},
        // The plug-in's first object started the XML platforms: a document is canonicalised at once.
        Dispatch{"normalize", R"({"file":{"content":"<a/>"}})", "30015", "30015 Crypto 'Не задан алгоритм'"},
        Dispatch{
            "normalize",
            R"({"file":{"content":"<a xmlns=\"urn:x\"><b/></a>"},"algorithm":"urn://smev-gov-ru/xmldsig/transform"})",
            "0", R"(<ns1:a xmlns:ns1="urn:x"><ns1:b></ns1:b></ns1:a>)"},
        Dispatch{"hash", R"({"file":{}})", "20006", "20006 Application 'Данные не найдены'"},
        Dispatch{"algorithms", "", "0", "[]"}, Dispatch{"algorithms", "Crypto-Pro", "0", "[]"},
        Dispatch{"lastSignature", "{}", "20005", "20005 Application 'Не найден метод': lastSignature"}),
    [](const auto& info) { return std::string(info.param.method) + "_" + std::to_string(info.index); });

// Method data nested deeper than any stack, whatever the shape, is refused by every method that reads data, with the
// parser's text in a coded reply; the plug-in serves on.
TEST(CryptoPluginDispatch, DataNestedTooDeepIsACodedRefusal) {
    const MessageHandler handler(Session::instance());
    for (const auto& deep : testsupport::deepJsonTexts()) {
        for (const std::string& method : methodNames) {
            if (method == "algorithms") {
                continue;  // its data is a provider's name
            }
            SCOPED_TRACE(method + ", " + deep.name);
            MessageHandler::State state = MessageHandler::State::none;
            const MessagePtr reply = handler.handle(cryptotest::request(method, deep.text), &state);
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(state, MessageHandler::State::error);
            EXPECT_EQ(reply->code, "20001");
            EXPECT_EQ(reply->errorMessage, foreign(deep.error()));
        }
    }
    const MessagePtr reply = handler.handle(cryptotest::request("tokens", R"({"store":"Rutoken"})"), nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->code, "0");
}

}  // namespace
}  // namespace korvo::plugin
