#pragma once

#include "xml_document/xml_encoding.h"

#include <xercesc/util/XercesDefs.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The encodings a document is read and written in: one table that the reader, its checks before the parse and both
// writers look an encoding up in. Adding an encoding is adding its row here and its row in the table's test.
namespace korvo::plugin::xml::internal {

// One encoding that a document is read in. libxml2 (over glibc's iconv) and the parser (over ICU, or its own decoders
// of Unicode, ASCII and Latin-1) read each alike, byte for byte, but for the bytes `undefinedBytes` tells of.
struct DocumentEncoding {
    // How the scan before the parse reads the markup.
    enum class Markup {
        ascii,    // one byte a character, the ASCII ones as their bytes and no other character as such a byte
        utf8,     // as ascii, but a character of more bytes counts once, by its first byte
        decoded,  // only as the parser's reader decodes it
    };

    // ICU's name, which ICU reads every alias of the encoding as: a document may declare any of them.
    const char* icuName;
    Markup markup;
    // Bytes the code page leaves undefined, which libxml2 refuses and ICU reads as C1 controls.
    bool undefinedBytes;
    // The output encoding for a document that declares one of `names` (in any letter case; the first is the name the
    // writer declares); none when the writer has none for it, and a document that declares it is written in UTF-8.
    std::optional<XmlEncoding> written;
    std::array<std::u16string_view, 3> names;
};

// Those that libxml2 reads byte for byte alike (ICU's and glibc's tables differ in many others, UTF-7 among them).
inline constexpr DocumentEncoding encodings[] = {
    {"UTF-8", DocumentEncoding::Markup::utf8, false, XmlEncoding::Utf8, {u"utf-8", u"utf8"}},
    {"UTF-16", DocumentEncoding::Markup::decoded, false, XmlEncoding::Utf16, {u"utf-16", u"utf16"}},
    {"UTF-16LE", DocumentEncoding::Markup::decoded, false, std::nullopt, {}},
    {"UTF-16BE", DocumentEncoding::Markup::decoded, false, std::nullopt, {}},
    {"US-ASCII", DocumentEncoding::Markup::ascii, false, std::nullopt, {}},
    {"ISO-8859-1", DocumentEncoding::Markup::ascii, false, std::nullopt, {}},
    {"ibm-915_P100-1995", DocumentEncoding::Markup::ascii, false, std::nullopt, {}},  // ISO-8859-5
    {"ibm-878_P100-1996", DocumentEncoding::Markup::ascii, false, std::nullopt, {}},  // KOI8-R
    {"ibm-5346_P100-1998", DocumentEncoding::Markup::ascii, true, std::nullopt, {}},  // windows-1250
    {"ibm-5347_P100-1998",
     DocumentEncoding::Markup::ascii,
     true,
     XmlEncoding::Windows1251,
     {u"windows-1251", u"windows1251", u"cp1251"}},
    {"ibm-5348_P100-1997", DocumentEncoding::Markup::ascii, true, std::nullopt, {}},    // windows-1252
    {"ibm-37_P100-1995", DocumentEncoding::Markup::decoded, false, std::nullopt, {}},   // IBM037
    {"ibm-500_P100-1995", DocumentEncoding::Markup::decoded, false, std::nullopt, {}},  // IBM500
};

// The row of the encoding of that name (any alias ICU knows) that a document is read in; none for an encoding that
// other readers read otherwise.
const DocumentEncoding* readEncoding(const XMLCh* name);

// Whether the name is one of UTF-8's own names, as libxml2 reads a declaration: it takes no other alias for UTF-8.
bool namesUtf8(const XMLCh* name);

// The output encoding of an encoding name (any letter case); no name, or one outside the table, gives Utf8.
XmlEncoding getEncoding(const XMLCh* name);
// The first name of the encoding, written in the XML declaration.
std::u16string getEncoding(XmlEncoding encoding);

}  // namespace korvo::plugin::xml::internal
