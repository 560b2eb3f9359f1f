#include "guessed_source.h"

#include "prolog_parser.h"

#include <xercesc/util/BinInputStream.hpp>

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

}  // namespace

GuessedSource::GuessedSource(const xercesc::InputSource& source) : GuessedSource(source, u"") {
    using namespace std::string_view_literals;
    const std::string first = firstBytes(source);
    if (first == "\0<\0?"sv) {
        setEncoding(u"UTF-16BE");
    } else if (first == "<\0?\0"sv) {
        setEncoding(u"UTF-16LE");
    } else if (first == "\x4C\x6F\xA7\x94"sv) {
        const GuessedSource declaration(source, u"IBM037");
        PrologParser parser;
        xercesc::XMLPScanToken token;
        try {
            parser.readerAfterProlog(declaration, token);
        } catch (const xercesc::XMLException&) {
        }
        parser.parseReset(token);
        setEncoding(parser.encoding().empty() ? u"IBM037" : parser.encoding().c_str());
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

}  // namespace korvo::plugin::xml::internal
