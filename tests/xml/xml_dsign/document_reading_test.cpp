// How a document is read decides every request alike, as libxml2 reads it. A document that declares an XML version
// other than 1.0, which the parser would read by XML 1.1's rules (NEL and U+2028 line ends, "&#x1;" a character)
// where libxml2, xmlsec1 and the browsers read it by 1.0's, is refused with 31006; an instruction whose target lies
// above U+FFFF, which libxml2 reads, is read. The answer is one for every request that reads XML: "signature" of each
// kind on the stream and on the parsed document, "verifySignature" on both, "normalize" and the dialog's highlight.
#include "xml_signature_fixture.h"
#include "xml_tool.h"

#include "dom/dom_signing.h"

#include "crypto_core/format/signature.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/element_place.h"
#include "xml_dsign/request_signing.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace korvo::plugin::xml_test::reading {
namespace {

using xml::XmlDocument;

// A statement whose text holds NEL and whose attribute holds U+2028: XML 1.1 reads both as line ends.
const std::string statement =
    "<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\"><ns:Заявитель Id=\"applicant\" адрес=\"д. 1\xE2\x80\xA8"
    "кв. 2\"><ns:Сумма>1 000\xC2\x85"
    "000</ns:Сумма></ns:Заявитель><ns:Подписи/></ns:Заявление>";

// A request of the type, as the page sends it: "detached" signs the applicant into Подписи; "" (a request of its own
// chain) signs the document enveloped, in its exclusive canonical form.
xml::SignatureContext request(const std::string& type) {
    crypto::format::Signature made;
    made.xml.type = type;
    made.xml.referenceURI = type == "detached" ? "applicant" : "";
    made.xml.signToElementXPath = type == "detached" ? "//*[local-name()='Подписи']" : "";
    if (type.empty()) {
        made.xml.canonicalization = crypto::constant::uri_exc_c14n_noc;
        made.xml.transforms.add(crypto::constant::uri_envelope);
        made.xml.transforms.add(crypto::constant::uri_exc_c14n_noc);
        made.xml.addKeyInfo = "true";
    }
    return xml::requestContext(made);
}

class DocumentReading : public XmlSignatureTest {
protected:
    struct Request {
        std::string name;
        std::function<std::string(const std::string& bytes)> answer;  // what it makes of the document, or its code
    };

    // Every request that reads XML, each on each road it can take.
    static std::vector<Request> requests() {
        std::vector<Request> made;
        for (const std::string type : {"gost", "detached", "xades", ""}) {
            const std::string name = type.empty() ? "a chain of its own" : type;
            made.push_back({"\"signature\" " + name, [type](const std::string& bytes) {
                                std::istringstream input(bytes);
                                return code([&] { xml::signDocument(input, certificate(), request(type)); }, "signed");
                            }});
            made.push_back({"\"signature\" " + name + ", parsed", [type](const std::string& bytes) {
                                std::istringstream input(bytes);
                                return code([&] { xml::internal::signParsed(input, certificate(), request(type)); },
                                            "signed");
                            }});
        }
        made.push_back({"\"verifySignature\" on the stream",
                        [](const std::string& bytes) { return verdict(XmlSignatureTest::streamed(bytes)); }});
        made.push_back({"\"verifySignature\" parsed",
                        [](const std::string& bytes) { return verdict(XmlSignatureTest::parsed(bytes)); }});
        made.push_back({"\"normalize\"", [](const std::string& bytes) {
                            return code(
                                [&] {
                                    const XmlDocument document{boost::string_view(bytes)};
                                    xml::XSECCanonSMEV canonicalizer(document);
                                    unsigned char piece[256];
                                    while (canonicalizer.outputBuffer(piece, sizeof piece) != 0) {
                                    }
                                },
                                "read");
                        }});
        made.push_back({"the dialog's highlight",
                        [](const std::string& bytes) { return code([&] { xml::elementPlace(bytes, 1); }, "read"); }});
        return made;
    }

    // `done` when the work ends well, else its code.
    static std::string code(const std::function<void()>& work, const std::string& done) {
        try {
            work();
            return done;
        } catch (const std::system_error& e) {
            return std::to_string(e.code().value());
        }
    }

    // The rows' verdicts ("true true"), or the code.
    static std::string verdict(const Answer& answer) {
        if (answer.error != 0) {
            return std::to_string(answer.error);
        }
        std::string rows;
        for (const bool valid : answer.valid) {
            rows += rows.empty() ? "" : " ";
            rows += valid ? "true" : "false";
        }
        return rows;
    }
};

// Read, and what reading it makes: signed, a true signature, a normalised form or a place.
bool readAlike(const std::string& answer) {
    return answer == "signed" || answer == "true" || answer == "read";
}

// The text in the encoding's bytes; UTF-16 after a byte order mark, which tells it without a declaration.
std::string inEncoding(const std::string& text, XmlDocument::Encoding encoding) {
    if (encoding == XmlDocument::Encoding::Utf16) {
        return "\xFF\xFE" + converter::utf8_to_ucs2le(text);
    }
    return encoding == XmlDocument::Encoding::Windows1251 ? converter::utf8_to_cp1251(text) : text;
}

// The document in the encoding (as the writer wrote it) with its XML declaration replaced.
std::string redeclared(const std::string& bytes, XmlDocument::Encoding encoding, const std::string& declaration) {
    const std::string end = encoding == XmlDocument::Encoding::Utf16 ? std::string("?\0>\0", 4) : "?>";
    return inEncoding(declaration, encoding) + bytes.substr(bytes.find(end) + end.size());
}

// Only a declaration of version 1.0, in either quotes and with spaces around "=", is read; every other version
// (1.1, which the parser reads by its own rules, those it refuses itself, those libxml2 reads with a warning) is
// refused with 31006 by every request on both roads, with or without an encoding declaration, in each encoding the
// writer writes. No declaration at all is version 1.0. libxml2 judges: it reads what is read without a word, and
// refuses or warns of everything refused.
TEST_F(DocumentReading, OnlyVersion10IsReadByEveryRequestOnBothRoads) {
    using E = XmlDocument::Encoding;
    struct Row {
        const char* declaration;
        E encoding;
        bool read;
    };
    const Row rows[] = {
        {"", E::Utf8, true},
        {"", E::Utf16, true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", E::Utf8, true},
        {"<?xml version='1.0'?>", E::Utf8, true},
        {"<?xml version = \"1.0\" encoding='UTF-16'?>", E::Utf16, true},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", E::Windows1251, true},
        {"<?xml version=\"1.1\" encoding=\"UTF-8\"?>", E::Utf8, false},
        {"<?xml version='1.1'?>", E::Utf8, false},
        {"<?xml version=\"1.1\" standalone=\"yes\"?>", E::Utf8, false},
        {"<?xml version=\"1.1\" encoding=\"UTF-16\"?>", E::Utf16, false},
        {"<?xml version=\"1.1\"?>", E::Utf16, false},
        {"<?xml version=\"1.1\" encoding=\"windows-1251\"?>", E::Windows1251, false},
        {"<?xml version=\"1.0 \"?>", E::Utf8, false},
        {"<?xml version=\" 1.0\" encoding=\"UTF-16\"?>", E::Utf16, false},
        {"<?xml version=\"2.0\"?>", E::Utf8, false},
        {"<?xml version=\"2.0\" encoding=\"windows-1251\"?>", E::Windows1251, false},
        {"<?xml version=\"1.\"?>", E::Utf8, false},
        {"<?xml version=\"1.\" encoding=\"UTF-16\"?>", E::Utf16, false},
        {"<?xml version=\"1.01\"?>", E::Utf8, false},
        {"<?xml version=\"1.10\" encoding=\"windows-1251\"?>", E::Windows1251, false},
    };
    // A signed statement in each encoding: read as 1.0, "verifySignature" finds it true.
    std::map<E, std::string> signedOnes;
    for (const E encoding : {E::Utf8, E::Utf16, E::Windows1251}) {
        const std::string written = XmlDocument(boost::string_view(statement)).content<std::string>(encoding);
        signedOnes[encoding] = signRequest(written, request("detached"));
        ASSERT_EQ(parsed(signedOnes[encoding]), Answer{{true}});
    }
    const std::vector<Request> all = requests();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.declaration) + " in " + std::to_string(static_cast<int>(row.encoding)));
        const std::string bytes = redeclared(signedOnes[row.encoding], row.encoding, row.declaration);
        const auto judged = runXmllintOn(bytes, {"--nonet", "--noout"});
        EXPECT_EQ(judged.exitCode == 0 && judged.errors.empty(), row.read) << judged.errors;
        for (const Request& each : all) {
            SCOPED_TRACE(each.name);
            const std::string answer = each.answer(bytes);
            if (row.read) {
                EXPECT_PRED1(readAlike, answer);
            } else {
                EXPECT_EQ(answer, "31006");
            }
        }
    }
}

// What XML 1.1 alone reads: a NEL and a U+2028 the parser made line feeds of, signed over that reading (libxml2 and
// xmlsec1 found the signature false), and "&#x1;", which the stream wrote as a raw U+0001 into a document of version
// 1.0 that nothing reads back. Refused by every request on both roads.
TEST_F(DocumentReading, WhatOnlyXml11ReadsIsRefusedByEveryRequest) {
    const std::string declaration = "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n";
    const std::string control =
        declaration +
        "<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\"><ns:Заявитель Id=\"applicant\">&#x1;"
        "</ns:Заявитель><ns:Подписи/></ns:Заявление>";
    for (const std::string& bytes : {declaration + statement, control}) {
        const auto judged = runXmllintOn(bytes, {"--nonet", "--noout"});
        EXPECT_FALSE(judged.exitCode == 0 && judged.errors.empty());
        for (const Request& each : requests()) {
            SCOPED_TRACE(each.name);
            EXPECT_EQ(each.answer(bytes), "31006");
        }
    }
}

// An instruction whose target lies above U+FFFF, where names may stand (libxml2 reads it, as it reads such element
// and attribute names): read by every request on both roads, in UTF-8 and in UTF-16, wherever it stands and whatever
// the target holds besides. A "gost" signature of the document is one the judge finds true.
TEST_F(DocumentReading, AnInstructionTargetAboveUFFFFIsReadByEveryRequest) {
    const std::string above = "\xF0\x90\x90\x80";
    struct Row {
        std::string instruction;
        const char* before;  // what it stands before; "" for after the document element
        XmlDocument::Encoding encoding;
    };
    const Row rows[] = {
        {"<?" + above + " d?>", "<ns:Подписи/>", XmlDocument::Encoding::Utf8},
        {"<?" + above + " d?>", "<ns:Сумма>", XmlDocument::Encoding::Utf16},
        {"<?" + above + "?>", "<ns:Заявление ", XmlDocument::Encoding::Utf8},
        {"<?a" + above + "b d" + above + "?>", "<ns:Заявитель ", XmlDocument::Encoding::Utf8},
        {"<?" + above + above + " \xD1\x8F?>", "", XmlDocument::Encoding::Utf16},
    };
    const std::vector<Request> all = requests();
    for (const Row& row : rows) {
        const std::string document = *row.before == 0 ? statement + row.instruction
                                                      : changed(statement, row.before, row.instruction + row.before);
        SCOPED_TRACE(document);
        ASSERT_EQ(runXmllintOn(document, {"--nonet", "--noout"}).exitCode, 0);
        const std::string bytes = inEncoding(document, row.encoding);
        std::string signedOne;
        EXPECT_EQ(code([&] { signedOne = signRequest(bytes, request("detached")); }, "signed"), "signed");
        for (const Request& each : all) {
            SCOPED_TRACE(each.name);
            const bool checks = each.name.find("verifySignature") != std::string::npos;
            EXPECT_PRED1(readAlike, each.answer(checks ? signedOne : bytes));
        }
        std::string gost;
        std::istringstream input(document);
        code([&] { gost = xml::signDocument(input, certificate(), request("gost"))->str(); }, "signed");
        const auto judged = testsupport::judgeXmlSignatures(gost, folder.path());
        EXPECT_TRUE(judged.valid) << judged.report;
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::reading
