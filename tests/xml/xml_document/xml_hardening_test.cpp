#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
namespace testsupport = korvo::plugin::testsupport;
using xml::XmlDocument;

// A loopback port that notices any connection made to it: the URL every external reference below names, so that a
// fetch, even a refused one, shows.
class LoopbackTrap {
public:
    LoopbackTrap() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~LoopbackTrap() { ::close(socket_); }

    // Whether a connection is waiting to be accepted.
    bool connected() const {
        pollfd waiting{socket_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0;
    }

    std::string url;

private:
    int socket_ = -1;
};

// The classic entity bomb: ten levels of ten references, 10^9 copies of "lol" when expanded.
std::string billionLaughs() {
    std::string document = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            document += "&lol" + std::to_string(level - 1) + ";";
        }
        document += "\">";
    }
    return document + "]><lolz>&lol9;</lolz>";
}

std::string parseFailure(const std::string& bytes) {
    try {
        XmlDocument document{boost::string_view(bytes)};
        return "parsed: " + document.content<std::string>(XmlDocument::Encoding::Utf8);
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        const std::string* report = boost::get_error_info<ex::Message_>(e);
        return report != nullptr ? *report : std::string();
    }
}

class XmlHardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeFile(secret, "SECRET-CONTENT");
        testsupport::writeFile(schema, R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="r" type="xs:string"/></xs:schema>)");
    }

    // Documents that name outside resources in every way a DOCTYPE or a schema hint can.
    std::vector<std::string> externalReferences() const {
        return {
            R"(<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)",
            R"(<!DOCTYPE r [<!ENTITY x SYSTEM "file://)" + secret.string() + R"(">]><r>&x;</r>)",
            R"(<!DOCTYPE r [<!ENTITY x SYSTEM ")" + trap.url + R"(/entity">]><r>&x;</r>)",
            R"(<!DOCTYPE r [<!ENTITY % p SYSTEM ")" + trap.url + R"(/parameter"> %p;]><r>x</r>)",
            R"(<!DOCTYPE r SYSTEM ")" + trap.url + R"(/external.dtd"><r>x</r>)",
            R"(<!DOCTYPE r PUBLIC "-//K//DTD K//EN" ")" + secret.string() + R"("><r>x</r>)",
            R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation=")" + trap.url +
                R"(/hint.xsd">x</r>)",
            R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="urn:x )" + trap.url +
                R"(/ns.xsd"><y:q xmlns:y="urn:x"/></r>)",
        };
    }

    testsupport::TempDir folder;
    const boost::filesystem::path secret = folder.path() / "secret.txt";
    const boost::filesystem::path schema = folder.path() / "r.xsd";
    LoopbackTrap trap;
};

TEST_F(XmlHardeningTest, TheDocumentParserNeverReadsAnExternalEntityOrDtd) {
    for (const std::string& document : externalReferences()) {
        const std::string outcome = parseFailure(document);
        EXPECT_EQ(outcome.find("SECRET"), std::string::npos) << document;
        EXPECT_EQ(outcome.find("root:"), std::string::npos) << document;
        EXPECT_FALSE(trap.connected()) << document;
    }
    // A DOCTYPE that declares an entity is refused before the parser reads it.
    EXPECT_NE(parseFailure(externalReferences()[0]).find("Fatal at line 1"), std::string::npos);
    // A DOCTYPE that only names a DTD is skipped; the document itself is kept.
    EXPECT_EQ(parseFailure(externalReferences()[4]),
              "parsed: <?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?><r>x</r>");
}

TEST_F(XmlHardeningTest, TheSchemaValidatorReadsOnlyTheSchemaItWasGiven) {
    for (const std::string& document : externalReferences()) {
        xml::XsdValidateResult result;
        XmlDocument::validateByXsd(std::vector<char>(document.begin(), document.end()), schema, &result);
        for (const auto* messages : {&result.warnings, &result.errors, &result.fatalErrors}) {
            for (const std::wstring& message : *messages) {
                EXPECT_EQ(message.find(L"SECRET"), std::wstring::npos) << document;
            }
        }
        EXPECT_FALSE(trap.connected()) << document;
    }
    // A schema importing a remote one: the import is refused, the local schema still holds.
    testsupport::writeFile(folder.path() / "importing.xsd",
                           R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:import namespace="urn:x" schemaLocation=")" +
                               trap.url + R"(/imported.xsd"/>
  <xs:element name="r" type="xs:string"/></xs:schema>)");
    const std::string valid = "<r>x</r>";
    EXPECT_TRUE(XmlDocument::validateByXsd(std::vector<char>(valid.begin(), valid.end()),
                                           folder.path() / "importing.xsd", nullptr));
    EXPECT_FALSE(trap.connected());
}

TEST_F(XmlHardeningTest, AnEntityBombFailsFastWithFlatMemory) {
    const std::string bomb = billionLaughs();
    const bool measured = testsupport::resetPeakResident();
    const long before = testsupport::peakResidentKib();
    std::string report;
    xml::XsdValidateResult result;
    bool valid = true;
    const double seconds = testsupport::cpuSecondsOf([&] {
        report = parseFailure(bomb);
        valid = XmlDocument::validateByXsd(std::vector<char>(bomb.begin(), bomb.end()), schema, &result);
    });
    EXPECT_EQ(report.rfind("Fatal at line 1", 0), 0u) << report;
    EXPECT_FALSE(valid);
    EXPECT_FALSE(result.fatalErrors.empty());

    EXPECT_LT(seconds, 5.0);
    if (measured) {
        EXPECT_LT(testsupport::peakResidentKib() - before, 32 * 1024) << "kilobytes of growth";
    }
}

}  // namespace
