// The SMEV canonical form of the hostile shapes at the bounds on documents (512 levels, 1,024 declarations in scope,
// namespace names of 1,024 characters): each is written within seconds, every namespace looked up in constant time
// however many are in scope.
#include "xml_dsign/xsec_canon_smev.h"

#include "xml_document/xml_document.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::smev_bounds_test {
namespace {

namespace xml = korvo::plugin::xml;
using testsupport::repeat;

// A namespace name of 1,024 characters that differs from its namesakes in its last digits only.
std::string longName(std::size_t number) {
    const std::string digits = std::to_string(number);
    return "urn:" + std::string(1020 - digits.size(), 'x') + digits;
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++found;
    }
    return found;
}

std::string smev(const std::string& document) {
    const xml::XmlDocument parsed{boost::string_view(document)};
    xml::XSECCanonSMEV canonicalizer(parsed);
    std::string bytes;
    unsigned char piece[16384];
    while (const XMLSize_t read = canonicalizer.outputBuffer(piece, sizeof piece)) {
        bytes.append(reinterpret_cast<const char*>(piece), read);
    }
    return bytes;
}

TEST(SmevCanonicalizerBounds, HostileShapesAtTheBoundsAreWrittenWithinSeconds) {
    // 1,024 long namespaces in scope at the root, each used by an attribute there; then many elements in the first,
    // the one declared longest ago.
    std::string wide = "<p0:r";
    for (std::size_t i = 0; i < 1024; ++i) {
        wide += " xmlns:p" + std::to_string(i) + "=\"" + longName(i) + "\"";
    }
    for (std::size_t i = 1; i < 1024; ++i) {
        wide += " p" + std::to_string(i) + ":a=\"\"";
    }
    wide += ">" + repeat("<p0:b/>", 20000) + "</p0:r>";
    // A new namespace on each of 511 levels below the root, twice over.
    std::string chain;
    for (std::size_t level = 0; level < 511; ++level) {
        chain += "<a xmlns=\"urn:" + std::to_string(level) + "\">";
    }
    chain += repeat("</a>", 511);
    struct Row {
        const char* name;
        std::string document;
        std::string piece;     // written this many times
        std::size_t expected;  // times
    };
    const Row rows[] = {
        {"1,024 long namespaces in scope and 20,000 elements in the oldest", wide, " xmlns:ns", 1024},
        {"a new namespace on every level", "<r xmlns=\"urn:r\">" + chain + chain + "</r>", " xmlns:ns", 1023},
        {"300 chains of 512 levels in one namespace",
         "<r xmlns=\"urn:r\">" + repeat(repeat("<a>", 511) + repeat("</a>", 511), 300) + "</r>", "<ns1:a>", 300 * 511},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string canonical;
        const double seconds = korvo::plugin::testsupport::cpuSecondsOf([&] { canonical = smev(row.document); });
        EXPECT_EQ(count(canonical, row.piece), row.expected);
        EXPECT_LT(seconds, 10.0) << row.document.size() << " bytes";
    }
}

}  // namespace
}  // namespace korvo::plugin::smev_bounds_test
