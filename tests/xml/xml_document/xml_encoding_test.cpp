// The encodings a document may declare, judged by libxml2: for every byte (or code unit) an encoding may carry in
// text, our reader reads the document libxml2 reads, and refuses with 31006 what libxml2 refuses; each form the
// writer makes of what it read reads again, by both, as the same document, or the writer refuses it with 31008. An
// encoding whose tables differ from libxml2's is refused whole, for what it declares.
#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/encodings.h"
#include "xml_document/xml_document.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <iconv.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::xml_encoding_test {
namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using xml::XmlDocument;

const std::string refused = "refused";
const std::string otherEncoding = "Fatal at line 1, col 1: an encoding that other readers read otherwise; ";

// The ASCII text in the encoding, by glibc's iconv (libxml2's own converter); in UTF-7 as it is, whose readers take
// the markup's characters directly.
std::string encoded(const std::string& text, const std::string& encoding) {
    if (encoding == "UTF-7") {
        return text;
    }
    const std::unique_ptr<void, int (*)(iconv_t)> converter(iconv_open(encoding.c_str(), "UTF-8"), iconv_close);
    if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv has no " << encoding;
        return {};
    }
    std::string in = text;
    std::string out(text.size() * 4 + 8, '\0');
    char* from = in.data();
    std::size_t fromLeft = in.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const bool done = iconv(converter.get(), &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                      iconv(converter.get(), nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
    EXPECT_TRUE(done) << encoding << ": " << errno;
    out.resize(out.size() - toLeft);
    return out;
}

// libxml2's canonical form (C14N 1.0 with comments) of the document, or "refused".
std::string libxml2Reading(const std::string& bytes) {
    xmlDocPtr document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "in.xml", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) {
        return refused;
    }
    xmlChar* canonical = nullptr;
    const int size = xmlC14NDocDumpMemory(document, nullptr, XML_C14N_1_0, nullptr, 1, &canonical);
    std::string result = size >= 0 ? std::string(reinterpret_cast<const char*>(canonical), size) : "no canonical form";
    xmlFree(canonical);
    xmlFreeDoc(document);
    return result;
}

// The document our reader reads, as libxml2's canonical form of its UTF-8 form, or "refused" (31006), its report in
// `report`.
std::string ourReading(const std::string& bytes, std::unique_ptr<XmlDocument>& document,
                       std::string* report = nullptr) {
    try {
        document = std::make_unique<XmlDocument>(boost::string_view(bytes));
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomParseError));
        const std::string* reported = boost::get_error_info<ex::Message_>(e);
        if (report != nullptr && reported != nullptr) {
            *report = *reported;
        }
        return refused;
    }
    try {
        return libxml2Reading(document->content<std::string>(XmlDocument::Encoding::Utf8, false));
    } catch (const ex::XmlException& e) {
        return "read, and its UTF-8 form refused: " + std::to_string(e.code().value());
    }
}

// Each written form reads again, by us and by libxml2, as `reading`; or the writer refuses it with 31008.
void expectWrittenFormsReadAgain(const XmlDocument& document, const std::string& reading) {
    for (const auto& [encoding, pretty] :
         {std::pair(XmlDocument::Encoding::Utf8, false), std::pair(XmlDocument::Encoding::Windows1251, false),
          std::pair(XmlDocument::Encoding::Utf16, false), std::pair(XmlDocument::Encoding::Utf8, true)}) {
        std::string written;
        try {
            written = document.content<std::string>(encoding, pretty);
        } catch (const ex::XmlException& e) {
            EXPECT_EQ(e.code(), std::error_code(xml::XmlError::DomSerializationError));
            continue;
        }
        std::unique_ptr<XmlDocument> again;
        const std::string ours = ourReading(written, again);
        if (!pretty) {
            EXPECT_EQ(ours, reading) << static_cast<int>(encoding);
            EXPECT_EQ(libxml2Reading(written), reading) << static_cast<int>(encoding);
        } else {
            EXPECT_NE(ours, refused);
        }
    }
}

struct Tally {
    int same = 0;
    int refusedByBoth = 0;
    int readByLibxml2 = 0;
};

// One document: the prolog and the tags in the encoding, the probe's raw bytes in a namespace name (the parser's
// scanner checks less in values than in text) or as the element's text. Read as libxml2 reads it; or, when the
// encoding is refused, refused for it whatever libxml2 makes of the bytes.
void judge(const std::string& encoding, const std::string& probe, bool inText, bool encodingRead, Tally& tally) {
    const std::string rest = encoding == "UTF-16" ? "UTF-16LE" : encoding;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
    const std::string bytes =
        inText ? encoded(declaration + "<r a=\"1\">", encoding) + probe + encoded("</r>", rest)
               : encoded(declaration + "<r xmlns:p=\"urn:", encoding) + probe + encoded("\"><p:a/></r>", rest);
    std::string shown;
    for (const unsigned char c : probe) {
        shown += "0123456789ABCDEF"[c >> 4];
        shown += "0123456789ABCDEF"[c & 15];
    }
    SCOPED_TRACE(encoding + (inText ? " text " : " namespace ") + shown);
    const std::string theirs = libxml2Reading(bytes);
    tally.readByLibxml2 += theirs != refused;
    std::unique_ptr<XmlDocument> document;
    std::string report;
    const std::string ours = ourReading(bytes, document, &report);
    if (!encodingRead) {
        // The scan of the elements, which comes first, refuses a lone surrogate in any encoding.
        EXPECT_TRUE(report == otherEncoding || report.find(": a surrogate outside a pair; ") != std::string::npos)
            << report;
        return;
    }
    ASSERT_EQ(ours, theirs);
    if (ours == refused) {
        ++tally.refusedByBoth;
        return;
    }
    // Every written form of a few: each takes a whole serialisation and two more parses.
    if (tally.same++ % 16 == 0) {
        expectWrittenFormsReadAgain(*document, ours);
    }
}

// Every byte, and every byte followed by each of a few bytes that trail in one multibyte encoding or another.
std::vector<std::string> byteProbes() {
    std::vector<std::string> probes;
    for (int first = 0; first < 256; ++first) {
        probes.emplace_back(1, static_cast<char>(first));
        for (const char trail : {'\x40', '\x80', '\xA1', '\xFE'}) {
            if (first >= 0x80) {
                probes.push_back(std::string(1, static_cast<char>(first)) + trail);
            }
        }
    }
    return probes;
}

// Code units alone, out of order and at the ends of the planes, each written both ways round.
std::vector<std::string> wideProbes(bool littleEndian, std::size_t unitSize) {
    const std::vector<std::vector<unsigned>> sequences = {
        {0xD800}, {0xDC00}, {0xDC00, 0xD800}, {0xD800, 0xDC00}, {0xD800, 0x41}, {0xFFFE},         {0xFFFF},
        {0xFFFD}, {0x0410}, {0x0001},         {0x110000},       {0x10FFFF},     {0xDBFF, 0xDFFF}, {0x7FFFFFFF}};
    std::vector<std::string> probes;
    for (const auto& units : sequences) {
        std::string bytes;
        for (const unsigned unit : units) {
            if (unitSize == 2 && unit > 0xFFFF) {
                break;
            }
            for (std::size_t i = 0; i < unitSize; ++i) {
                const std::size_t shift = 8 * (littleEndian ? i : unitSize - 1 - i);
                bytes += static_cast<char>((unit >> shift) & 0xFF);
            }
        }
        if (!bytes.empty()) {
            probes.push_back(bytes);
        }
    }
    return probes;
}

// UTF-7's base64 runs: whole, cut, of odd lengths, of lone and paired surrogates, and raw bytes among them.
std::vector<std::string> utf7Probes() {
    std::vector<std::string> probes = {"+",     "+-",       "+A-",      "+AG-",  "+AGE-", "+BBA-", "+2AA-",
                                       "+3AA-", "+2ADcAA-", "+3ADYAA-", "+//0-", "+//4-", "+AEE",  "+AEEA-",
                                       "+ZZZZ", "+\x8F-",   "\x8F",     "~\\",   "+AAA-"};
    for (int byte = 0x80; byte < 0x100; byte += 0x17) {
        probes.emplace_back(1, static_cast<char>(byte));
    }
    return probes;
}

void quiet(void*, const char*, ...) {}

struct Family {
    std::vector<std::string> encodings;
    std::vector<std::string> probes;
    bool read;  // read as libxml2 reads it; else refused whole
};

TEST(DocumentEncodings, EachEncodingReadsAsLibxml2ReadsItOrIsRefusedWhole) {
    xmlInitParser();
    // libxml2's own reports on standard error: its verdicts are what counts here.
    xmlSetGenericErrorFunc(nullptr, quiet);
    const Family families[] = {
        // The encodings the library writes, and the code pages of the same tables in both.
        {{"UTF-8", "windows-1251", "US-ASCII", "ISO-8859-1", "ISO-8859-5", "windows-1252", "windows-1250", "KOI8-R",
          "IBM037", "IBM500"},
         byteProbes(),
         true},
        {{"UTF-16LE"}, wideProbes(true, 2), true},
        {{"UTF-16BE"}, wideProbes(false, 2), true},
        {{"UTF-16"}, wideProbes(true, 2), true},
        // Read otherwise: the PC code page's controls moved (IBM866), NEL a line end (IBM1047), the yen sign and
        // vendor rows (Shift_JIS, EUC-JP, Big5, EUC-KR), the bits left over at the end of a base64 run dropped
        // (UTF-7), surrogates as characters (UCS-4).
        {{"IBM866", "IBM1047", "Shift_JIS", "EUC-JP", "GB18030", "Big5", "EUC-KR", "ISO-2022-JP"}, byteProbes(), false},
        {{"UTF-7"}, utf7Probes(), false},
        {{"UCS-4"}, wideProbes(false, 4), false},
    };
    for (const Family& family : families) {
        for (const std::string& encoding : family.encodings) {
            Tally tally;
            for (const std::string& probe : family.probes) {
                judge(encoding, probe, true, family.read, tally);
                judge(encoding, probe, false, family.read, tally);
            }
            std::printf("%-12s read by libxml2 %4d; by both alike %4d, refused by both %4d\n", encoding.c_str(),
                        tally.readByLibxml2, tally.same, tally.refusedByBoth);
            EXPECT_GT(tally.readByLibxml2, 0) << encoding;
        }
    }
}

// The encoding is guessed from the first four bytes, as XML 1.0's Appendix F (and libxml2) guesses it, whatever
// follows "<?xml": UTF-16 without a byte order mark and the EBCDIC pages read alike after a space, a tab or a line end,
// and a declaration that contradicts them is refused alike. The characters that IBM037 and IBM500 place apart ("[",
// "]", "!", "|", "^") tell which page was read.
TEST(DocumentEncodings, TheFirstFourBytesTellTheEncodingWhateverFollowsTheDeclaration) {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, quiet);
    struct Row {
        const char* bytes;     // the encoding of the bytes, by iconv (UTF-16 without a byte order mark)
        const char* declared;  // in the declaration; none without
        bool read;             // by libxml2; else refused
    };
    const Row rows[] = {
        {"UTF-16LE", "UTF-16", true},      {"UTF-16BE", "UTF-16", true},        {"UTF-16LE", "UTF-16LE", true},
        {"UTF-16BE", "UTF-16BE", true},    {"UTF-16LE", nullptr, true},         {"UTF-16BE", "ISO-10646-UCS-2", true},
        {"IBM037", "IBM037", true},        {"IBM500", "IBM500", true},          {"IBM500", "ibm-500", true},
        {"UTF-8", nullptr, true},          {"UTF-16LE", "UTF-16BE", false},     {"UTF-16BE", "utf-16le", false},
        {"UTF-16LE", "ISO-8859-1", false}, {"UTF-16BE", "windows-1251", false}, {"IBM037", "UTF-8", false},
    };
    for (const Row& row : rows) {
        for (const auto& [blank, blankName] : {std::pair<std::string, const char*>{" ", "a space"},
                                               {"\t", "a tab"},
                                               {"\r", "CR"},
                                               {"\n", "LF"},
                                               {"\r\n", "CR LF"}}) {
            const std::string declared =
                row.declared != nullptr ? std::string(" encoding=\"") + row.declared + "\"" : "";
            const std::string text =
                "<?xml" + blank + "version=\"1.0\"" + declared + "?>\n<r a=\"[x]!|^\">\xC3\xA9 [y] <!--!--></r>";
            SCOPED_TRACE(std::string(row.bytes) + " declared " + (row.declared != nullptr ? row.declared : "-") +
                         ", after <?xml " + blankName);
            const std::string bytes = encoded(text, row.bytes);
            const std::string theirs = libxml2Reading(bytes);
            ASSERT_EQ(theirs != refused, row.read);
            std::unique_ptr<XmlDocument> document;
            std::string report;
            EXPECT_EQ(ourReading(bytes, document, &report), theirs) << report;
        }
    }
}

// What the writer puts in place of the characters windows-1251 lacks (references) reads again: a namespace name at
// its bound of 1,024 characters is still one when each of its characters is written as a reference of eight.
TEST(DocumentEncodings, NamesAndTextOutsideWindows1251AreWrittenAsReferencesThatReadAgain) {
    const auto times = [](const std::string& text, std::size_t count) {
        std::string result;
        for (std::size_t i = 0; i < count; ++i) {
            result += text;
        }
        return result;
    };
    struct Row {
        const char* name;
        std::string document;
        bool windows1251;  // written in windows-1251, not refused with 31008
    };
    const Row rows[] = {
        {"a namespace name of 1,024 Chinese characters",
         "<r xmlns:p='urn:" + times("\xE4\xB8\xAD", 1020) + "'><p:a/></r>", true},
        {"a default namespace of replacement characters and Cyrillic",
         "<r xmlns='http://doc0401-" + times("\xEF\xBF\xBD", 124) + times("\xD1\x8F", 800) + "'/>", true},
        {"an attribute value and text", "<r a='\xE4\xB8\xAD\xEF\xBF\xBD'>\xE4\xB8\xAD &amp; \xD1\x8F</r>", true},
        {"a character beyond the 16-bit plane", "<r a='\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80</r>", true},
        // C1 controls: U+0085 is no character of windows-1251 and is written as a reference; U+0098 its table maps to
        // the byte windows-1251 leaves undefined.
        {"a C1 control windows-1251 lacks", "<r xmlns='urn:\xC2\x85' a='\xC2\x85'>\xC2\x85</r>", true},
        {"a C1 control in a namespace name that windows-1251 maps to no character", "<r xmlns='urn:\xC2\x98'/>", false},
        {"a C1 control in text that windows-1251 maps to no character", "<r>\xC2\x98</r>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<XmlDocument> document;
        const std::string reading = ourReading(row.document, document);
        ASSERT_NE(reading, refused);
        ASSERT_EQ(reading, libxml2Reading(row.document));
        bool written = true;
        try {
            document->content<std::string>(XmlDocument::Encoding::Windows1251, false);
        } catch (const ex::XmlException&) {
            written = false;
        }
        EXPECT_EQ(written, row.windows1251);
        expectWrittenFormsReadAgain(*document, reading);
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_encoding_test

namespace korvo::plugin::xml_encoding_test {
namespace {

using xml::internal::DocumentEncoding;

// What the converters make of one byte alone: ICU's (the parser's), stopping at a byte it does not define, and
// glibc's iconv (libxml2's).
struct ByteReading {
    bool icuDefines = false;
    UChar32 icu = 0;
    bool iconvDefines = false;
};

ByteReading readByte(UConverter* icu, iconv_t glibc, unsigned char byte) {
    ByteReading reading;
    ucnv_reset(icu);
    UChar decoded[4];
    UChar* to = decoded;
    const char* from = reinterpret_cast<const char*>(&byte);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(icu, &to, decoded + 4, &from, from + 1, nullptr, true, &status);
    reading.icuDefines = U_SUCCESS(status) && to - decoded == 1;
    reading.icu = decoded[0];
    iconv(glibc, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char out[8];
    char* inAt = &in;
    char* outAt = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    reading.iconvDefines =
        iconv(glibc, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 && outAt != out;
    return reading;
}

// The bytes of an ASCII text in the encoding of that name: UTF-16 after a byte order mark.
std::string asciiIn(const std::string& text, bool utf16) {
    if (!utf16) {
        return text;
    }
    std::string bytes = "\xFF\xFE";
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Each row of the table of the encodings a document is read in, against the two converters: the markup the scan may
// read as bytes is what ICU makes of every byte, the undefined bytes are those ICU reads and iconv refuses, and a
// document that declares one of a row's names is written in its output encoding, under its first name. Every row
// needs its row here: adding an encoding is a row in each.
TEST(DocumentEncodings, EachRowOfTheTableIsWhatTheConvertersReadAndTheWriterWrites) {
    // The encodings, by a name both converters know.
    const char* const rows[] = {"UTF-8",        "UTF-16",     "UTF-16LE", "UTF-16BE",     "US-ASCII",
                                "ISO-8859-1",   "ISO-8859-5", "KOI8-R",   "windows-1250", "windows-1251",
                                "windows-1252", "IBM037",     "IBM500"};
    std::set<const DocumentEncoding*> reached;
    for (const std::string name : rows) {
        SCOPED_TRACE(name);
        const std::u16string wide(name.begin(), name.end());
        const DocumentEncoding* const row = xml::internal::readEncoding(wide.c_str());
        ASSERT_NE(row, nullptr);
        reached.insert(row);
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<UConverter, void (*)(UConverter*)> icu(ucnv_open(name.c_str(), &status), ucnv_close);
        ucnv_setToUCallBack(icu.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        const std::unique_ptr<void, int (*)(iconv_t)> glibc(iconv_open("UTF-8", name.c_str()), iconv_close);
        ASSERT_NE(glibc.get(), reinterpret_cast<iconv_t>(-1));
        const bool singleByte = ucnv_getMaxCharSize(icu.get()) == 1;
        bool asciiAsItself = true;
        bool asciiFromOtherBytes = false;
        bool undefined = false;
        for (int byte = 0; byte < 256; ++byte) {
            const ByteReading reading = readByte(icu.get(), glibc.get(), static_cast<unsigned char>(byte));
            if (byte < 0x80) {
                asciiAsItself = asciiAsItself && reading.icuDefines && reading.icu == byte;
            } else {
                asciiFromOtherBytes = asciiFromOtherBytes || (reading.icuDefines && reading.icu < 0x80);
            }
            undefined = undefined || (singleByte && reading.icuDefines && !reading.iconvDefines);
        }
        const auto markup = !asciiAsItself || asciiFromOtherBytes  ? DocumentEncoding::Markup::decoded
                            : ucnv_getType(icu.get()) == UCNV_UTF8 ? DocumentEncoding::Markup::utf8
                            : singleByte                           ? DocumentEncoding::Markup::ascii
                                                                   : DocumentEncoding::Markup::decoded;
        EXPECT_EQ(row->markup, markup);
        EXPECT_EQ(row->undefinedBytes, undefined);
        if (!row->written) {
            EXPECT_EQ(xml::internal::getEncoding(wide.c_str()), XmlDocument::Encoding::Utf8);
            continue;
        }
        const bool utf16 = *row->written == XmlDocument::Encoding::Utf16;
        for (const std::u16string_view alias : row->names) {
            if (alias.empty()) {
                continue;
            }
            std::string upper;
            for (const char16_t c : alias) {
                upper += static_cast<char>(std::toupper(static_cast<int>(c)));
            }
            SCOPED_TRACE(upper);
            EXPECT_EQ(xml::internal::readEncoding(std::u16string(alias).c_str()), row);
            const XmlDocument document{
                boost::string_view(asciiIn("<?xml version=\"1.0\" encoding=\"" + upper + "\"?><r/>", utf16))};
            EXPECT_EQ(document.getXmlEncoding(), *row->written);
            // Written without a byte order mark.
            const std::string first(row->names.front().begin(), row->names.front().end());
            const std::string declaration = asciiIn("<?xml version=\"1.0\" encoding=\"" + first + "\"", utf16);
            EXPECT_EQ(document.content<std::string>(document.getXmlEncoding(), false)
                          .rfind(declaration.substr(utf16 ? 2 : 0), 0),
                      0u);
        }
    }
    EXPECT_EQ(reached.size(), std::size(xml::internal::encodings));
}

}  // namespace
}  // namespace korvo::plugin::xml_encoding_test
