// Signing and checking documents read as a stream, never built whole: the bytes and rows the parsed document gives,
// the judge's verdict on them, and what the stream cannot tell left to the parsed document.
#include "xml_signature_fixture.h"
#include "xml_tool.h"

#include "dom/dom_signing.h"
#include "stream/streamed_signing.h"
#include "stream/streamed_verification.h"

#include "xml_dsign/request_signing.h"
#include "xml_dsign/signed_document.h"

#include "process/exception.h"

#include <testsupport/error_code.h>
#include <testsupport/files.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;
using xml::XmlDocument;

// The ASCII text in the output encoding's bytes.
std::string encodedAscii(const std::string& ascii, XmlDocument::Encoding encoding) {
    if (encoding != XmlDocument::Encoding::Utf16) {
        return ascii;
    }
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The signed bytes with the value of every signature taken out: a GOST signature value is random.
std::string withoutValues(std::string bytes, XmlDocument::Encoding encoding) {
    const std::string open = encodedAscii("<ds:SignatureValue>", encoding);
    const std::string close = encodedAscii("</ds:SignatureValue>", encoding);
    for (std::size_t at = bytes.find(open); at != std::string::npos; at = bytes.find(open, at + 1)) {
        const std::size_t end = bytes.find(close, at);
        bytes.erase(at + open.size(), end - at - open.size());
    }
    return bytes;
}

// The document as `text` with its declaration naming the encoding, in that encoding (ASCII and Cyrillic text).
std::string inEncoding(const std::string& text, XmlDocument::Encoding encoding) {
    const XmlDocument parsed{boost::string_view(text)};
    return parsed.content<std::string>(encoding);
}

class StreamedSigningTest : public XmlSignatureTest {
protected:
    static std::string streamed(const std::string& bytes, const xml::SignatureContext& context) {
        std::istringstream input(bytes);
        return xml::signDocument(input, certificate(), context)->str();
    }
    static std::string parsed(const std::string& bytes, const xml::SignatureContext& context) {
        std::istringstream input(bytes);
        return xml::internal::signParsed(input, certificate(), context)->str();
    }
    // The error code of a signing; "signed" when it succeeds.
    template <class Sign>
    static std::string outcome(Sign sign) {
        try {
            sign();
            return "signed";
        } catch (const exception::Exception& e) {
            return std::to_string(e.code().value());
        }
    }

    static xml::SignatureContext detached(const std::string& referenceURI, const std::string& element,
                                          const std::string& receiver) {
        xml::SignatureContext context = gost();
        context.canonicalization = c::uri_exc_c14n_noc;
        context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
        context.referenceURI = referenceURI;
        context.elementToSignXPath = element;
        context.signToElementXPath = receiver;
        return context;
    }
    static xml::SignatureContext gostRequest() {
        xml::SignatureContext context = gost();
        context.canonicalization = c::uri_exc_c14n_noc;
        return context;
    }
};

// Comments and instructions around and inside, CDATA, a plain attribute named like a declaration, namespaces used
// below where they are declared, an empty element to receive a signature.
const std::string registry =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before --><?keep this?>\n"
    "<r:Реестр xmlns:r=\"urn://example/registry\" xmlns=\"urn://example/default\" xmlns:p=\"urn://example/p\" "
    "xmlnsСумма=\"100\">\n  <Заголовок Id=\"head\">Реестр <!-- c -->платежей<![CDATA[ & <прочее> ]]></Заголовок>\n"
    "  <p:Платёж Id=\"pay-1\" p:вид=\"срочный\"><Сумма>1 000</Сумма><Назначение>Оплата &amp; пени</Назначение>"
    "</p:Платёж>\n  <?note inside?><r:Подписи/>\n</r:Реестр>\n<!-- after -->\n";

TEST_F(StreamedSigningTest, EveryKindInEveryEncodingIsSignedToTheParsedDocumentsBytes) {
    struct Kind {
        const char* name;
        xml::SignatureContext context;
        bool judged;
    };
    const Kind kinds[] = {
        {"gost", gostRequest(), true},
        {"detached by Id into an element", detached("pay-1", "", "/r:Реестр/r:Подписи"), false},
        {"detached by XPath into the document element", detached("", "//p:Платёж", ""), false},
    };
    for (const Kind& kind : kinds) {
        for (const XmlDocument::Encoding encoding :
             {XmlDocument::Encoding::Utf8, XmlDocument::Encoding::Windows1251, XmlDocument::Encoding::Utf16}) {
            SCOPED_TRACE(std::string(kind.name) + ", encoding " + std::to_string(static_cast<int>(encoding)));
            const std::string source = inEncoding(registry, encoding);
            const std::string ours = streamed(source, kind.context);
            EXPECT_EQ(withoutValues(ours, encoding), withoutValues(parsed(source, kind.context), encoding));
            const auto rows = verify(ours);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_TRUE(rows[0].valid);
            if (kind.judged) {
                const auto verdict = testsupport::judgeXmlSignatures(ours, folder.path());
                EXPECT_TRUE(verdict.valid) << verdict.report;
            }
        }
    }
}

// A signed document is as large as its input: both roads hand theirs to the stream that returns it without a copy,
// and the stream reads, seeks and gives str() as one made with the bytes would.
TEST_F(StreamedSigningTest, TheSignedDocumentIsReadWhereItWasMadeAsAStreamOfItsBytes) {
    const auto readWhole = [](std::stringstream& stream) {
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    };
    const auto onItsRoad = [&](std::unique_ptr<std::stringstream> made, const std::string& name) {
        SCOPED_TRACE(name);
        auto* document = dynamic_cast<xml::SignedDocument*>(made.get());
        ASSERT_NE(document, nullptr);
        EXPECT_TRUE(document->readInPlace());
        const std::string bytes = document->str();
        ASSERT_NE(bytes.find("<ds:Signature"), std::string::npos);
        EXPECT_EQ(readWhole(*document), bytes);
        document->clear();
        EXPECT_EQ(static_cast<std::size_t>(document->seekg(0, std::ios::end).tellg()), bytes.size());
        document->seekg(7);
        EXPECT_EQ(readWhole(*document), bytes.substr(7));
        EXPECT_EQ(document->str(), bytes);
    };
    const xml::SignatureContext context = detached("pay-1", "", "/r:Реестр/r:Подписи");
    std::istringstream streamedInput(registry);
    onItsRoad(xml::signDocument(streamedInput, certificate(), context), "streamed");
    std::istringstream parsedInput(registry);
    onItsRoad(xml::internal::signParsed(parsedInput, certificate(), context), "parsed");

    xml::SignedDocument empty(0, "");
    EXPECT_FALSE(empty.readInPlace());
    EXPECT_EQ(readWhole(empty), "");
}

// The serialiser of the parsed document wrote a character that windows-1251 lacks, beyond the BMP, as a reference
// to its second surrogate alone: the signed document did not even parse.
TEST_F(StreamedSigningTest, ACharacterWindows1251LacksIsWrittenSoThatTheSignedDocumentReadsBack) {
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r xmlns=\"urn:r\" a=\"&#x1F600;\">&#x1F600; &#x2713;</r>";
    const std::string ours = streamed(source, gostRequest());
    EXPECT_NE(ours.find(">&#x1F600; &#x2713;<ds:Signature"), std::string::npos) << ours;
    const auto verdict = testsupport::judgeXmlSignatures(ours, folder.path());
    EXPECT_TRUE(verdict.valid) << verdict.report;
}

// A request with no kind is signed on the parsed road, whose writer refused a character beyond the BMP in
// windows-1251 (31008) where "gost" signed it: both roads write it as one reference, the same bytes, judged good.
TEST_F(StreamedSigningTest, ACharacterWindows1251LacksIsSignedAlikeOnBothRoads) {
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r xmlns=\"urn:r\" a=\"&#x1F600;\">"
        "&#x1F600; \xC8\xE2\xE0\xED\xEE\xE2 &#x2713;<e Id=\"e1\">&#x1F600;</e></r>";
    xml::SignatureContext noKind = gost();
    xml::SignatureContext element = gostRequest();
    element.transforms = {c::uri_exc_c14n_noc};
    element.referenceURI = "e1";
    for (const auto& context : {noKind, gostRequest(), element}) {
        SCOPED_TRACE(context.canonicalization + " " + context.referenceURI);
        const std::string ours = streamed(source, context);
        EXPECT_NE(ours.find("&#x1F600; \xC8\xE2\xE0\xED\xEE\xE2 &#x2713;"), std::string::npos) << ours;
        EXPECT_EQ(withoutValues(ours, XmlDocument::Encoding::Windows1251),
                  withoutValues(parsed(source, context), XmlDocument::Encoding::Windows1251));
        const auto verdict = testsupport::judgeXmlSignatures(ours, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
    }
}

TEST_F(StreamedSigningTest, WhatTheStreamCannotTellIsSignedAsTheParsedDocumentSigns) {
    const std::string twice = changed(registry, "Id=\"head\"", "Id=\"pay-1\"");
    struct Row {
        const char* name;
        std::string document;
        xml::SignatureContext context;
        std::string expected;
    };
    const Row rows[] = {
        {"an Id two elements carry", twice, detached("pay-1", "", ""), "20022"},
        {"a receiver inside the signed element", registry, detached("pay-1", "", "//p:Платёж/*"), "31012"},
        {"no receiver", registry, detached("pay-1", "", "/r:Реестр/r:Нет"), "30027"},
        {"no element to sign", registry, detached("", "//p:Нет", ""), "30028"},
        {"an element by XPath without an Id", registry, detached("", "/r:Реестр/r:Подписи", "/r:Реестр"), "signed"},
        {"an XPath that selects two elements", registry, detached("", "/r:Реестр/*[@Id]", ""), "signed"},
        {"an XPath of another form", registry, detached("", "//*[@Id='pay-1'][1]", ""), "signed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string ours;
        EXPECT_EQ(outcome([&] { ours = streamed(row.document, row.context); }), row.expected);
        EXPECT_EQ(outcome([&] { parsed(row.document, row.context); }), row.expected);
        if (row.expected == "signed") {
            const auto checked = verify(ours);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_TRUE(checked[0].valid) << ours;
        }
    }
}

// The request's XPath is read once, as XPath reads it, for both roads: a character above U+FFFF is its surrogate pair
// (not its low 16 bits, which named the element whose Id is U+F600) and the prefix xml is bound by definition. Each
// road signs the element libxml2's XPath selects.
TEST_F(StreamedSigningTest, ARequestsXPathIsReadAsXPathReadsItOnBothRoads) {
    const std::string face = "\xF0\x9F\x98\x80";
    const std::string document =
        "<r:Реестр xmlns:r=\"urn://example/registry\"><r:a Id=\"&#xF600;\" xml:lang=\"en\">1"
        "</r:a><r:b Id=\"" +
        face + "\" xml:lang=\"ru\">2</r:b><r:Подписи/></r:Реестр>";
    for (const std::string& xpath :
         {"//*[@Id='" + face + "']", std::string("//*[@xml:lang='ru']"), "/r:Реестр/*[@Id = '" + face + "']"}) {
        SCOPED_TRACE(xpath);
        const auto judged = runXmllintOn(document, {"--xpath", "string((" + xpath + ")/@Id)"});
        if (xpath.find("r:") == std::string::npos) {
            EXPECT_EQ(judged.output, face + "\n") << judged.errors;
        }
        const xml::SignatureContext context = detached("", xpath, "");
        const std::string ours = streamed(document, context);
        EXPECT_EQ(withoutValues(ours, XmlDocument::Encoding::Utf8),
                  withoutValues(parsed(document, context), XmlDocument::Encoding::Utf8));
        EXPECT_NE(ours.find("URI=\"#" + face + "\""), std::string::npos) << ours;
        const auto rows = verify(ours);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].valid);
    }
}

// One answer to every bound and every rule of a request, whichever road reads the document: signDocument (the stream,
// where the context allows it) beside the parsed document alone. A refusal's code and report; a signing's bytes.
TEST_F(StreamedSigningTest, EveryBoundAndRuleGivesTheParsedDocumentsAnswerOnTheStream) {
    const std::string longId(4100, 'A');
    const std::string withLongId = changed(registry, "Id=\"head\"", "Id=\"" + longId + "\"");
    std::string declarations;
    for (int i = 0; i < 1025; ++i) {
        declarations += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    }
    xml::SignatureContext namespacedId = detached("n-1", "", "");
    namespacedId.referenceNS = "p";
    struct Row {
        const char* name;
        std::string document;
        xml::SignatureContext context;
        std::string expected;  // "signed", or the code and the report's reason
    };
    const Row rows[] = {
        // The request's bounds: the stream took these XPaths, the parsed document refused them.
        {"an XPath of the element to sign longer than 4,096 characters", withLongId,
         detached("", "//*[@Id='" + longId + "']", ""), "31009 XPath longer than 4096 characters"},
        {"an XPath of the receiver longer than 4,096 characters", withLongId,
         detached("pay-1", "", "//*[@Id='" + longId + "']"), "31009 XPath longer than 4096 characters"},
        {"an XPath nested deeper than 64", registry,
         detached("", "//*[@Id='pay-1'][" + std::string(64, '(') + "1=1" + std::string(64, ')') + "]", ""),
         "31009 XPath nested deeper than 64"},
        // The document's bounds and how a parse that fails becomes a code.
        {"a document nested deeper than 512",
         "<r xmlns=\"urn:r\">" + testsupport::repeat("<a>", 512) + testsupport::repeat("</a>", 512) + "</r>",
         gostRequest(), "31006 element nested deeper than 512"},
        {"1,025 namespace declarations in scope", "<r xmlns=\"urn:r\"" + declarations + "/>", gostRequest(),
         "31006 more than 1024 namespace declarations in scope"},
        {"an element name of 1,025 characters", "<r xmlns=\"urn:r\"><" + std::string(1025, 'e') + "/></r>",
         gostRequest(), "31006 element name longer than 1024 characters"},
        {"a prefixed attribute name of 1,025 characters",
         "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\" p:" + std::string(1023, 'a') + "=\"1\"/>", gostRequest(),
         "31006 attribute name longer than 1024 characters"},
        {"a DOCTYPE with an internal subset",
         changed(registry, "<!-- before -->", "<!DOCTYPE r [<!ELEMENT r ANY>]><!-- before -->"), gostRequest(),
         "31006 DOCTYPE with an internal subset or a bracket"},
        {"not well-formed", "<r xmlns=\"urn:r\"><a></r>", gostRequest(), "31006 expected end of tag 'a'"},
        {"no bytes", "", gostRequest(), "20001"},
        // The parser's settings: no external DTD is read, so what it would declare is undeclared.
        {"an entity only an external DTD declares", "<!DOCTYPE r SYSTEM \"r.dtd\"><r xmlns=\"urn:r\">&e;</r>",
         gostRequest(), "31006 entity 'e' not found"},
        // The Id attribute's name, the signature's prefix and which attributes declare namespaces.
        {"an Id named by referenceNS", changed(registry, "p:вид=", "p:Id=\"n-1\" p:вид="), namespacedId, "signed"},
        {"a plain attribute named like a declaration on the signed element",
         changed(registry, "p:вид=", "xmlnsx=\"1\" p:вид="), detached("pay-1", "", ""), "signed"},
    };
    // The code, and the report's reason: the text after the place of its first entry.
    const auto answer = [](const std::function<std::string()>& sign, std::string& bytes) {
        try {
            bytes = sign();
            return std::string("signed");
        } catch (const exception::Exception& e) {
            const std::string* text = boost::get_error_info<exception::Message_>(e);
            std::string reason = text == nullptr ? std::string() : *text;
            reason = reason.substr(reason.find(": ") == std::string::npos ? 0 : reason.find(": ") + 2);
            reason = reason.substr(0, reason.find("; "));
            return std::to_string(e.code().value()) + (reason.empty() ? "" : " " + reason);
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string ours;
        std::string theirs;
        const std::string onTheStream = answer([&] { return streamed(row.document, row.context); }, ours);
        EXPECT_EQ(onTheStream, row.expected);
        EXPECT_EQ(answer([&] { return parsed(row.document, row.context); }, theirs), onTheStream);
        if (onTheStream == "signed" && row.expected == "signed") {
            EXPECT_EQ(withoutValues(ours, XmlDocument::Encoding::Utf8),
                      withoutValues(theirs, XmlDocument::Encoding::Utf8));
            const auto checked = verify(ours);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_TRUE(checked[0].valid) << ours;
        }
    }
}

// The first signature value with its first character another.
std::string changedValue(std::string bytes) {
    const std::size_t at = bytes.find("<ds:SignatureValue>") + std::strlen("<ds:SignatureValue>");
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    return bytes;
}

class StreamedVerificationTest : public XmlSignatureTest {
protected:
    // The rows of a check of the document read as a stream, beside those of the parsed document: equal.
    static std::vector<xml::SignatureInfo> verifyStreamed(const std::string& bytes) {
        std::istringstream input(bytes);
        auto rows = xml::verifyXmlSignatures(input, verifier());
        const auto whole = verify(bytes);
        EXPECT_EQ(rows.size(), whole.size());
        for (std::size_t i = 0; i < std::min(rows.size(), whole.size()); ++i) {
            EXPECT_EQ(rows[i].valid, whole[i].valid) << "row " << i;
            EXPECT_EQ(rows[i].certificate->raw(), whole[i].certificate->raw());
        }
        return rows;
    }
};

TEST_F(StreamedVerificationTest, AStreamGivesTheRowsOfTheParsedDocument) {
    auto xades = gost();
    xades.xades = true;
    auto deep = gost();
    deep.signToElementXPath = "/r:Request/r:Body/Plain/Deep";
    const std::string gostSigned = sign(document, gost());
    const std::string twoSignatures = sign(gostSigned, deep);
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<bool> valid;
    };
    const Row rows[] = {
        {"gost", gostSigned, {true}},
        {"xades", sign(document, xades), {true}},
        {"the signature three levels deep", sign(document, deep), {true}},
        // In document order: the later one, deep inside, first; it covers the earlier, which it changed.
        {"two signatures, the later one over the earlier", twoSignatures, {true, false}},
        {"a changed text", changed(gostSigned, "первый", "первый!"), {false}},
        {"a changed attribute", changed(gostSigned, "amount=\"1 000\"", "amount=\"2 000\""), {false}},
        {"a comment added", changed(gostSigned, "<r:Tail/>", "<r:Tail><!-- x --></r:Tail>"), {true}},
        {"a changed signature value", changedValue(gostSigned), {false}},
        {"detached (the parsed document checks it)",
         sign(document,
              [] {
                  auto context = gost();
                  context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
                  context.referenceURI = "data-1";
                  context.signToElementXPath = "/r:Request/r:Tail";
                  return context;
              }()),
         {true}},
        {"no signature", document, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<bool> valid;
        for (const xml::SignatureInfo& checked : verifyStreamed(row.bytes)) {
            valid.push_back(checked.valid);
        }
        EXPECT_EQ(valid, row.valid);
    }
}

TEST_F(StreamedVerificationTest, ADocumentSignedTheIndependentWayIsCheckedInItsSkeleton) {
    const auto identity = testsupport::makeGostIdentity(folder.path(), false, "Independent");
    const std::string signedBytes = testsupport::signXmlIndependently(document, identity, false, folder.path());
    const auto rows = verifyStreamed(signedBytes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid);
}

// Which skeletons the signatures are checked in: only where every Reference is digested there as in the whole
// document. The canonical form made while reading serves the Reference "" of a SignedInfo alone, the SMEV form read
// from the stream a SignedInfo's SMEV Reference to an element elsewhere; one inside a ds:Manifest is digested by the
// library, which in the skeleton would see the signatures alone.
TEST(StreamedVerification, ASkeletonIsCheckedOnlyWhereEveryReferenceIsDigestedAsInTheWholeDocument) {
    const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
    const std::string envelopedExclusive =
        "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>";
    const auto reference = [](const std::string& uri, const std::string& transforms, const std::string& type = "") {
        return "<ds:Reference URI=\"" + uri + "\"" + (type.empty() ? "" : " Type=\"" + type + "\"") + ">" + transforms +
               "<ds:DigestMethod Algorithm=\"urn:d\"/><ds:DigestValue>AA==</ds:DigestValue></ds:Reference>";
    };
    const auto signature = [&](const std::string& references, const std::string& objects = "") {
        return "<ds:Signature " + ds + "><ds:SignedInfo>" + references + "</ds:SignedInfo>" +
               "<ds:SignatureValue>AA==</ds:SignatureValue>" + objects + "</ds:Signature>";
    };
    const std::string manifestType = "http://www.w3.org/2000/09/xmldsig#Manifest";
    const auto transforms = [](const std::string& first, const std::string& second) {
        return "<ds:Transforms><ds:Transform Algorithm=\"" + first + "\"/><ds:Transform Algorithm=\"" + second +
               "\"/></ds:Transforms>";
    };
    const std::string exclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
    const std::string smev = "urn://smev-gov-ru/xmldsig/transform";
    const std::string prefixList =
        R"(<ec:InclusiveNamespaces xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="unused"/>)";
    struct Row {
        const char* name;
        std::string skeleton;
        bool checkable;
        // The elements whose forms are read from the stream again.
        std::vector<std::u16string> outside = {};
    };
    const Row rows[] = {
        {"the whole document, enveloped and exclusive", "<r>" + signature(reference("", envelopedExclusive)) + "</r>",
         true},
        {"and the signature's own object by Id",
         "<r>" +
             signature(reference("", envelopedExclusive) + reference("#o", ""), "<ds:Object Id=\"o\">x</ds:Object>") +
             "</r>",
         true},
        {"the whole document in a manifest of the signature",
         "<r>" +
             signature(reference("#m", "", manifestType), "<ds:Object><ds:Manifest Id=\"m\">" +
                                                              reference("", envelopedExclusive) +
                                                              "</ds:Manifest></ds:Object>") +
             "</r>",
         false},
        // A ds:Reference that no SignedInfo and no manifest read holds is never digested.
        {"and a Reference \"\" in an object that nothing reads",
         "<r>" + signature(reference("", envelopedExclusive), "<ds:Object><ds:Reference URI=\"\"/></ds:Object>") +
             "</r>",
         true},
        {"and a Reference to an element outside in an object that nothing reads",
         "<r>" + signature(reference("", envelopedExclusive), "<ds:Object>" + reference("#e", "") + "</ds:Object>") +
             "</r>",
         true},
        {"the whole document with the enveloped transform alone",
         "<r>" +
             signature(reference("",
                                 "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/"
                                 "xmldsig#enveloped-signature\"/></ds:Transforms>")) +
             "</r>",
         false},
        {"an element outside the signature", "<r>" + signature(reference("#e", "")) + "</r>", false},
        // What the stream gives of an element: its exclusive canonical form through the SMEV transform.
        {"an element outside the signature, exclusive and SMEV",
         "<r>" +
             signature(reference("#e", transforms(exclusive, smev)) + reference("#e", transforms(exclusive, smev))) +
             "</r>",
         true,
         {u"e"}},
        {"an ancestor of the signature, exclusive and SMEV",
         "<r Id=\"e\">" + signature(reference("#e", transforms(exclusive, smev))) + "</r>",
         true,
         {u"e"}},
        {"an element outside the signature, SMEV before exclusive",
         "<r>" + signature(reference("#e", transforms(smev, exclusive))) + "</r>", false},
        // The stream's forms are made without a prefix list.
        {"the whole document, enveloped and exclusive with a prefix list",
         "<r>" +
             signature(reference("", changed(envelopedExclusive, "xml-exc-c14n#\"/>",
                                             "xml-exc-c14n#\">" + prefixList + "</ds:Transform>"))) +
             "</r>",
         false},
        {"an element outside the signature, exclusive with a prefix list and SMEV",
         "<r>" +
             signature(reference("#e", "<ds:Transforms><ds:Transform Algorithm=\"" + exclusive + "\">" + prefixList +
                                           "</ds:Transform><ds:Transform Algorithm=\"" + smev +
                                           "\"/></ds:Transforms>")) +
             "</r>",
         false},
        {"an element outside the signature, exclusive with comments and SMEV",
         "<r>" + signature(reference("#e", transforms(exclusive + "WithComments", smev))) + "</r>", false},
        {"an element outside the signature, exclusive and SMEV, as a manifest",
         "<r>" + signature(reference("#e", transforms(exclusive, smev), manifestType)) + "</r>", false},
        {"an element outside the signature, exclusive and SMEV, in a manifest of the signature",
         "<r>" +
             signature(reference("#m", "", manifestType), "<ds:Object><ds:Manifest Id=\"m\">" +
                                                              reference("#e", transforms(exclusive, smev)) +
                                                              "</ds:Manifest></ds:Object>") +
             "</r>",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const XmlDocument skeleton{boost::string_view(row.skeleton)};
        const auto check = xml::internal::checkableInSkeleton(skeleton);
        EXPECT_EQ(check.checkable, row.checkable);
        if (row.checkable) {
            EXPECT_EQ(check.outside, row.outside);
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test
