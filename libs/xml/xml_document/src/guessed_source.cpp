#include "guessed_source.h"

#include "prolog_parser.h"

#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string_view>

namespace korvo::plugin::xml::internal {
namespace {

// The first four bytes, fewer in a shorter document.
std::string firstBytes(const xercesc::InputSource& source) {
    const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
    XMLByte bytes[4];
    XMLSize_t read = 0;
    while (stream != nullptr && read < sizeof bytes) {
        const XMLSize_t count = stream->readBytes(bytes + read, sizeof bytes - read);
        if (count == 0) {
            break;
        }
        read += count;
    }
    return std::string(reinterpret_cast<const char*>(bytes), read);
}

// Whether the parser, reading UTF-16 in that byte order after a space, takes the declared encoding up: none, a name of
// UTF-16 without a byte order, or one of that order. Any other it refuses, as libxml2 refuses nearly all of them; so
// the guess is given only where the parser would read on as it does after a space.
bool takenUp(std::u16string declared, xercesc::XMLRecognizer::Encodings order) {
    if (declared.empty()) {
        return true;
    }
    xercesc::XMLString::upperCaseASCII(declared.data());
    for (const XMLCh* unordered : {xercesc::XMLUni::fgUTF16EncodingString, xercesc::XMLUni::fgUTF16EncodingString2,
                                   xercesc::XMLUni::fgUTF16EncodingString3, xercesc::XMLUni::fgUTF16EncodingString4,
                                   xercesc::XMLUni::fgUTF16EncodingString5, xercesc::XMLUni::fgUTF16EncodingString6,
                                   xercesc::XMLUni::fgUTF16EncodingString7}) {
        if (declared == unordered) {
            return true;
        }
    }
    return xercesc::XMLRecognizer::encodingForName(declared.c_str()) == order;
}

}  // namespace

GuessedSource::GuessedSource(const xercesc::InputSource& source) : GuessedSource(source, u"") {
    using namespace std::string_view_literals;
    const std::string first = firstBytes(source);
    if (first == "\0<\0?"sv || first == "<\0?\0"sv) {
        const bool big = first[0] == 0;
        const char16_t* const order = big ? u"UTF-16BE" : u"UTF-16LE";
        if (takenUp(declaredIn(source, order),
                    big ? xercesc::XMLRecognizer::UTF_16B : xercesc::XMLRecognizer::UTF_16L)) {
            setEncoding(order);
        }
    } else if (first == "\x4C\x6F\xA7\x94"sv) {
        const std::u16string declared = declaredIn(source, u"IBM037");
        setEncoding(declared.empty() ? u"IBM037" : declared.c_str());
    }
}

GuessedSource::GuessedSource(const xercesc::InputSource& source, const std::u16string& encoding) : source_(source) {
    setSystemId(source.getSystemId());
    setPublicId(source.getPublicId());
    if (!encoding.empty()) {
        setEncoding(encoding.c_str());
    }
}

xercesc::BinInputStream* GuessedSource::makeStream() const {
    return source_.makeStream();
}

std::u16string GuessedSource::declaredIn(const xercesc::InputSource& source, const std::u16string& encoding) {
    const GuessedSource read(source, encoding);
    PrologParser parser;
    xercesc::XMLPScanToken token;
    try {
        parser.readerAfterProlog(read, token);
    } catch (const xercesc::XMLException&) {
    }
    parser.parseReset(token);
    return parser.encoding();
}

}  // namespace korvo::plugin::xml::internal
