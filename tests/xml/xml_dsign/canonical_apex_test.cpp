// What the first element of a subtree takes from its left-out ancestors under the inclusive canonical forms, judged by
// libxml2's canonical form of the same subset: which xml:* attributes are inherited, and the xml:base written where a
// value libxml2 writes as it stands holds an empty path segment.
#include "xml_dsign/xml_canonicalization.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"
#include "xml_document/xml_document.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace testsupport = korvo::plugin::testsupport;
using xml::XmlDocument;

// Our Canonical XML of the element that carries Id "e" (1.1, or 1.0); the code it is refused with, as text.
std::string canonicalOfE(const std::string& document, bool inclusive11) {
    XmlDocument parsed{boost::string_view(document)};
    auto element = parsed.root().findElementByAttributeValue(L"Id", L"e");
    EXPECT_TRUE(element.has_value()) << document;
    std::ostringstream out;
    try {
        xml::canonicalizeXml(parsed, *element, out, inclusive11, false);
    } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
        return "refused " + std::to_string(e.code().value());
    }
    return out.str();
}

// Attributes in the XML namespace whose names are none of lang, space, base and id, or only begin as one of them, on
// the left-out ancestors and on the element: 1.0 inherits every xml:* attribute, 1.1 only xml:lang and xml:space (and
// joins xml:base); names are matched whole. The first row is a finding of the long fuzz run, with the Id added.
TEST(CanonicalApex, XmlAttributesInheritedAreLibxml2sWhateverTheirNames) {
    const char* const documents[] = {
        (R"(<r xmlns="urn:r" xml:base="http://h/b/c" xml:lanw="ru"><s Id="e" xml:basexmlns="urn:r" xml:base="z/")"
         R"( x="../x/y?q#f" xml:space="preserve"><t xml:base="z/">текст</t></s></r>)"),
        R"(<r xml:language="ru" xml:spaces="keep" xml:based="a/" xml:idx="1"><s><e Id="e" xml:lang0="x"/></s></r>)",
        R"(<r xml:lang="ru" xml:baseline="1"><s xml:Lang="kk" xml:id="i" xml:lan="en"><e Id="e"/></s></r>)",
        R"(<r xml:space="preserve" xml:lang="ru"><s xml:basexmlns="urn:s"><e Id="e" xml:lang="en" xml:sp="1"/></s></r>)",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_EQ(canonicalOfE(document, true), testsupport::canonicalXml11Of(document, "e"));
        EXPECT_EQ(
            canonicalOfE(document, false),
            testsupport::canonicalFormOf(document, "e", false, korvo::plugin::crypto::constant::uri_c14n_noc, false));
    }
}

// libxml2 writes a value it takes whole (an absolute URI, a network-path or an absolute-path reference) as it stands,
// "//" in its path kept, where the recommendation's join makes it "/": such a join is refused. A value merged into
// its base's folder has its "//" made "/" by both, and a value that joins nothing is written as it stands by both.
TEST(CanonicalApex, AnEmptyPathSegmentLibxml2KeepsIsRefusedWhereTheJoinDropsIt) {
    struct Row {
        const char* name;
        const char* outer;  // the document element's xml:base, left out; none for no attribute
        const char* own;    // the element's
        bool written;       // false: refused with 30037
    };
    const Row rows[] = {
        {"the finding: an absolute value over the same", "http://hNa//b/c", "http://hNa//b/c", false},
        {"an absolute value over a relative one", "a/", "http://h//x", false},
        {"\"//\" inside an absolute path", "http://h/a/", "http://h/x//y", false},
        {"\"//\" at the end of an absolute path", "http://h/a/", "https://h/x//", false},
        {"a network path", "http://h/a/", "//o/x//y", false},
        {"an absolute path", "http://h/a/", "/x//y", false},
        {"a relative value merged", "http://h/a/", "x//y", true},
        {"an absolute value alone", nullptr, "http://h//x//y", true},
        {"an absolute base alone", "http://h//x//y", nullptr, true},
        {"an absolute value without an empty segment", "http://h/a/", "http://h/x/y", true},
    };
    const auto base = [](const char* value) {
        return value == nullptr ? std::string() : " xml:base=\"" + std::string(value) + "\"";
    };
    for (const Row& row : rows) {
        const std::string document = "<r" + base(row.outer) + "><s><e Id=\"e\"" + base(row.own) + "/></s></r>";
        SCOPED_TRACE(std::string(row.name) + ": " + document);
        EXPECT_EQ(canonicalOfE(document, true),
                  row.written ? testsupport::canonicalXml11Of(document, "e") : "refused 30037");
    }
}

}  // namespace
