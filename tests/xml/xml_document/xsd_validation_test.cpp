/*
 * Exercises XmlDocument::validateByXsd with byte vectors and with a stream, checking both the
 * returned verdict and the messages gathered in an XsdValidateResult. The fixture writes two
 * schema files into a temporary folder for each test, and the main one pulls in the other by
 * relative name. The tests cover how messages are sorted into errors and fatal errors, reuse of
 * one result object across runs, and a schema path that leads to no file.
 */
#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"

#include <testsupport/files.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
namespace testsupport = korvo::plugin::testsupport;
using xml::XmlDocument;
using xml::XsdValidateResult;

// A payment with a name and an amount; the amount's type lives in an included schema file.
constexpr char paymentSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:include schemaLocation="types.xsd"/>
  <xs:element name="Платёж">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="Получатель" type="xs:string"/>
        <xs:element name="Сумма" type="Amount"/>
      </xs:sequence>
      <xs:attribute name="номер" type="xs:int" use="required"/>
    </xs:complexType>
  </xs:element>
</xs:schema>)";
// minInclusive admits the bound itself, so an amount of 0 passes and -1 fails.
constexpr char typesSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="Amount"><xs:restriction base="xs:decimal"><xs:minInclusive value="0"/></xs:restriction></xs:simpleType>
</xs:schema>)";

std::vector<char> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class XsdValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files go into one folder because payment.xsd names types.xsd by a relative
        // schemaLocation.
        testsupport::writeFile(folder.path() / "payment.xsd", paymentSchema);
        testsupport::writeFile(folder.path() / "types.xsd", typesSchema);
    }

    testsupport::TempDir folder;
    // Must stay declared after folder: members are initialised in declaration order, and this path
    // is built from folder.path().
    const boost::filesystem::path schema = folder.path() / "payment.xsd";
};

TEST_F(XsdValidationTest, ResultsOfValidInvalidAndMalformedBytes) {
    struct Case {
        const char* what;
        std::string document;
        bool valid;
        // Compared only as zero or non-zero, like fatalErrors, so 1 means "at least one message".
        // Well-formed documents that break the schema belong in errors, malformed ones in
        // fatalErrors.
        std::size_t errors;
        std::size_t fatalErrors;
    };
    const std::vector<Case> cases = {
        {"valid", R"(<Платёж номер="7"><Получатель>Иванов</Получатель><Сумма>10.50</Сумма></Платёж>)", true, 0, 0},
        {"element not allowed",
         R"(<Платёж номер="7"><Получатель>Иванов</Получатель><Сумма>1</Сумма><Лишний/></Платёж>)", false, 1, 0},
        {"included type violated", R"(<Платёж номер="7"><Получатель>И</Получатель><Сумма>-1</Сумма></Платёж>)", false,
         1, 0},
        {"missing attribute", R"(<Платёж><Получатель>И</Получатель><Сумма>1</Сумма></Платёж>)", false, 1, 0},
        {"unclosed start tag", R"(<Платёж номер="7"><Получатель>)", false, 0, 1},
        {"empty input", "", false, 0, 1},
    };
    for (const Case& c : cases) {
        XsdValidateResult result;
        EXPECT_EQ(XmlDocument::validateByXsd(bytes(c.document), schema, &result), c.valid) << c.what;
        EXPECT_TRUE(result.warnings.empty()) << c.what;
        EXPECT_EQ(result.errors.empty(), c.errors == 0) << c.what;
        EXPECT_EQ(result.fatalErrors.empty(), c.fatalErrors == 0) << c.what;
        // A null result asks for the verdict alone, which must be the same as with a result.
        EXPECT_EQ(XmlDocument::validateByXsd(bytes(c.document), schema, nullptr), c.valid) << c.what;
        std::istringstream stream(c.document);
        EXPECT_EQ(XmlDocument::validateByXsd(stream, schema, nullptr), c.valid) << c.what;
    }
}

TEST_F(XsdValidationTest, TheRecordHoldsOnlyThisRunsMessages) {
    XsdValidateResult result;
    // A planted leftover: the run below yields no warnings of its own, so the list is empty
    // afterwards only if the call clears it.
    result.warnings = {L"old warning"};
    ASSERT_FALSE(XmlDocument::validateByXsd(bytes("<Платёж/>"), schema, &result));
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_FALSE(result.errors.empty());
    // Copied because the next call reuses result and replaces its errors.
    const std::vector<std::wstring> firstErrors = result.errors;
    // Valid at the edges: an empty xs:string is allowed, and 0 equals the lower bound of Amount.
    EXPECT_TRUE(XmlDocument::validateByXsd(bytes(R"(<Платёж номер="1"><Получатель/><Сумма>0</Сумма></Платёж>)"), schema,
                                           &result));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.fatalErrors.empty());
    EXPECT_NE(firstErrors.front().find(L"номер"), std::wstring::npos) << firstErrors.front().size();
}

TEST_F(XsdValidationTest, AMissingSchemaLeavesEveryElementUndeclared) {
    XsdValidateResult result;
    EXPECT_FALSE(XmlDocument::validateByXsd(bytes("<a/>"), folder.path() / "absent.xsd", &result));
    // Either list may hold the message; the test requires only that the two are not both empty.
    EXPECT_FALSE(result.errors.empty() && result.fatalErrors.empty());
    EXPECT_FALSE(XmlDocument::validateByXsd(bytes("<a/>"), boost::filesystem::path(), nullptr));
}

}  // namespace
