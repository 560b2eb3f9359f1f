// The values of "URI" attributes that the scan before the parse hands to a reader that asks for them: which are kept,
// in UTF-8 (read from the bytes) and in UTF-16 (read as the parser decodes it); and the set that holds them.
#include "xml_document/uri_values.h"
#include "xml_document/document_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::uri_values_test {
namespace {

namespace xml = korvo::plugin::xml;

// The values the scan handed on: "(empty)" where one was empty, then the ids kept, sorted.
std::vector<std::u16string> scannedValues(const std::string& bytes) {
    struct Scanned : xml::internal::DocumentEvents {
        void declaration(xml::XmlEncoding) override {}
        void startElement(const XMLCh*, const XMLCh*, const XMLCh*, const xercesc::Attributes&) override {}
        void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override {}
        void characters(const XMLCh*, std::size_t) override {}
        void processingInstruction(const XMLCh*, const XMLCh*) override {}
        bool urisWanted() const override { return true; }
        void scanned(xml::internal::DocumentScan& scan) override { uris = std::move(scan.uris); }
        xml::UriValues uris;
    } events;
    std::istringstream input(bytes);
    xml::internal::readDocument(input, events);
    std::vector<std::u16string> values;
    for (std::size_t i = 0; i < events.uris.ids.size(); ++i) {
        values.emplace_back(events.uris.ids[i]);
    }
    std::sort(values.begin(), values.end());
    if (events.uris.empty) {
        values.insert(values.begin(), u"(empty)");
    }
    return values;
}

// The document in UTF-16, low byte first after a byte-order mark; its text is ASCII but for UTF-8 "я".
std::string utf16(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const bool ya = utf8.compare(i, 2, "\xD1\x8F") == 0;
        const char16_t unit = ya ? u'\u044F' : static_cast<char16_t>(utf8[i]);
        i += ya ? 1 : 0;
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Kept: an empty value, and of a value "#" and an Id of printable ASCII but "&", the Id, each once; of an attribute
// named "URI" alone, in a start tag. Nothing else, wherever else the text stands.
TEST(UriValues, TheScanKeepsTheEmptyValueAndThePlainIdsOfUriAttributes) {
    struct Row {
        const char* name;
        std::string document;
        std::vector<std::u16string> kept;
    };
    const Row rows[] = {
        {"an empty value", "<r URI=''/>", {u"(empty)"}},
        {"an Id", "<r URI=\"#a\"/>", {u"a"}},
        {"the printable ASCII's ends", "<r><a URI='#!'/><b URI='#~'/><c URI='#!a~'/></r>", {u"!", u"!a~", u"~"}},
        {"each once", "<r URI='#b'><a URI=\"#a\"/><a URI='#b'/><a URI='#a'/></r>", {u"a", u"b"}},
        {"white space around '='", "<r URI \n= \t'#a'/>", {u"a"}},
        {"beside other attributes", "<r a='#x' URI='#a' b='#y' xmlns:p='urn:p' p:c=''/>", {u"a"}},
        {"an empty value and Ids", "<r><a URI='#a'/><a URI=''/></r>", {u"(empty)", u"a"}},
        {"a lone '#'", "<r URI='#'/>", {}},
        {"no '#'", "<r URI='a'/>", {}},
        {"a blank", "<r><a URI=' '/><b URI='#a b'/><c URI='#a\t'/><d URI='#a\n'/></r>", {}},
        {"a reference", "<r><a URI='#a&amp;b'/><b URI='&#x23;a'/><c URI='#&#x61;'/></r>", {}},
        {"a character beyond ASCII", "<r><a URI='#a\xD1\x8F'/><b URI='#\x7F'/></r>", {}},
        {"a prefixed name", "<r xmlns:p='urn:p' p:URI='#a'/>", {}},
        {"another name", "<r URIs='#a' uri='#b' UR='#c' xURI='#d'/>", {}},
        {"outside start tags", "<r>URI='#a'<!-- <a URI='#b'/> --><![CDATA[<a URI='#c'/>]]><?p URI='#d'?></r>", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scannedValues(row.document), row.kept);
        EXPECT_EQ(scannedValues(utf16(row.document)), row.kept);
    }
}

// The scan reads a UTF-8 document's bytes 64 KiB at a time: a value cut by the end of a block (at its quote, inside
// a character, at its last byte, at its closing quote) is read as one that is not.
TEST(UriValues, AValueCutByTheEndOfABlockReadIsReadWhole) {
    constexpr std::size_t block = 64 * 1024;
    struct Row {
        std::string value;
        std::vector<std::u16string> kept;
    };
    const Row rows[] = {
        {"#abcd", {u"abcd"}}, {"", {u"(empty)"}}, {"#a\xD1\x8F", {}}, {"#a b", {}}, {"#a&amp;", {}},
    };
    for (const Row& row : rows) {
        const std::string head = "<r>";
        const std::string before = "<e URI='";
        const std::string after = row.value + "'/><e URI='#z'/></r>";
        for (std::size_t last = 0; last <= row.value.size() + 1; ++last) {
            SCOPED_TRACE(row.value + ", byte " + std::to_string(last) + " last in the block");
            const std::string bytes =
                head + std::string(block - 1 - last - head.size() - before.size(), 'x') + before + after;
            ASSERT_EQ(bytes[block - 1], after[last]);
            std::vector<std::u16string> kept = row.kept;
            kept.insert(std::upper_bound(kept.begin(), kept.end(), u"z"), u"z");
            EXPECT_EQ(scannedValues(bytes), kept);
        }
    }
}

// Thousands of values that share most of their characters, as a document's generated Ids do, each added more than
// once (again at once, and again later): each kept once, in the order first added, its characters moved down over
// those of the values dropped before it, and found again; a near miss is found only where it was added itself.
TEST(UriValues, TheSetKeepsEachValueOnceAndFindsNoOther) {
    std::vector<std::u16string> added;
    for (int i = 0; i < 5000; ++i) {
        std::u16string value = u"id" + std::u16string(static_cast<std::size_t>(i % 3), u'\u044F');
        for (const char digit : std::to_string(i)) {
            value += static_cast<char16_t>(digit);
        }
        added.push_back(value);
    }
    xml::IdSet set;
    for (std::size_t i = 0; i < added.size(); ++i) {
        set.add(added[i]);
        set.add(added[i]);
        set.add(added[i / 2]);
    }
    set.seal();
    ASSERT_EQ(set.size(), added.size());
    const std::set<std::u16string> reference(added.begin(), added.end());
    for (std::size_t i = 0; i < added.size(); ++i) {
        const std::u16string& value = added[i];
        ASSERT_EQ(set[i], value);
        ASSERT_TRUE(set.contains(value));
        for (const std::u16string& miss : {value.substr(0, value.size() - 1), value + u"0", value + u"\u044F",
                                           u"x" + value, u"I" + value.substr(1), std::u16string()}) {
            EXPECT_EQ(set.contains(miss), reference.count(miss) != 0) << i;
        }
    }
    const xml::IdSet few({u"b", u"", u"a", u"b", u""});
    EXPECT_EQ(std::vector<std::u16string>({std::u16string(few[0]), std::u16string(few[1]), std::u16string(few[2])}),
              std::vector<std::u16string>({u"b", u"", u"a"}));
    EXPECT_EQ(few.size(), 3u);
    EXPECT_TRUE(few.contains(u""));
    EXPECT_FALSE(xml::IdSet().contains(u""));
}

}  // namespace
}  // namespace korvo::plugin::uri_values_test
