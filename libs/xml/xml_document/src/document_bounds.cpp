#include "document_bounds.h"

#include "byte_chars.h"
#include "document_encoding.h"
#include "document_prolog.h"
#include "document_scan.h"
#include "guessed_source.h"
#include "prolog_parser.h"

#include "xml_document/parser_error_handler.h"
#include "xml_document/xml_text.h"
#include "xml_throw.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

constexpr std::size_t maxDepth = 512;
constexpr std::size_t maxDeclarations = 1024;
constexpr std::size_t maxAttributes = 1024;
constexpr std::size_t maxNamespaceLength = 1024;
constexpr std::size_t maxNameLength = 1024;

// The characters of a name or a namespace name as they come, a surrogate pair counting once (a UTF-8 character
// comes as one already).
class CharacterCount {
public:
    // Counts the unit; whether the count is then beyond `limit`.
    bool beyond(XMLCh unit, std::size_t limit) {
        if (!(lead_ && isTrailSurrogate(unit))) {
            ++count_;
        }
        lead_ = isLeadSurrogate(unit);
        return count_ > limit;
    }

private:
    std::size_t count_ = 0;
    bool lead_ = false;
};

// The table of the name ends among these ASCII characters.
constexpr NameEnds nameEnds(std::u16string_view ascii) {
    NameEnds ends{};
    for (const char16_t c : ascii) {
        ends[c] = true;
    }
    return ends;
}

// White space, then what else ends an element's name, and an attribute's.
constexpr NameEnds elementNameEnds = nameEnds(u" \t\n\r/>");
constexpr NameEnds attributeNameEnds = nameEnds(u" \t\n\r/>=");

// One pass over the elements with the open elements' declaration counts, and the values of the attributes named
// "URI" where they are asked for; linear in the text.
template <class Chars>
class BoundsScan {
public:
    BoundsScan(Chars& chars, UriValues* uris) : chars_(chars), uris_(uris) {}

    void run() {
        XMLCh c = 0;
        while (chars_.skipPast(u'<')) {
            if (!next(c)) {
                return;
            }
            const bool wellFormed = c == u'/'   ? endTag()
                                    : c == u'?' ? skipPast(u"?>")
                                    : c == u'!' ? markup()
                                                : startTag(c);
            if (!wellFormed) {
                return;
            }
        }
    }

private:
    bool next(XMLCh& c) { return chars_.next(c); }

    // A name from its first character `c` on, until a character of `ends`, each character handed to `take`;
    // `beyond` once it is longer than a name may be. False at the end of the text.
    template <class Take>
    bool readName(XMLCh& c, const NameEnds& ends, Take take, bool& beyond) {
        if constexpr (std::is_same_v<Chars, ByteChars>) {
            return chars_.readWhile(c, ends, take, maxNameLength, beyond);
        } else {
            CharacterCount count;
            while (c >= ends.size() || !ends[c]) {
                if (count.beyond(c, maxNameLength)) {
                    beyond = true;
                    return true;
                }
                take(c);
                if (!next(c)) {
                    return false;
                }
            }
            return true;
        }
    }

    // Past the first occurrence of `end` (three characters at most), as the parser ends a comment, an instruction or
    // a CDATA section.
    bool skipPast(std::u16string_view end) {
        XMLCh last[3] = {0, 0, 0};
        XMLCh c = 0;
        while (next(c)) {
            last[0] = last[1];
            last[1] = last[2];
            last[2] = c;
            if (std::u16string_view(last + 3 - end.size(), end.size()) == end) {
                return true;
            }
        }
        return false;
    }

    // A comment or a CDATA section; after the prolog nothing else begins with "<!".
    bool markup() {
        XMLCh c = 0;
        if (!next(c)) {
            return false;
        }
        if (c == u'-') {
            return next(c) && c == u'-' && skipPast(u"-->");
        }
        if (c != u'[') {
            return false;
        }
        for (const XMLCh expected : std::u16string_view(u"CDATA[")) {
            if (!next(c) || c != expected) {
                return false;
            }
        }
        return skipPast(u"]]>");
    }

    bool endTag() {
        if (!declarations_.empty()) {
            inScope_ -= declarations_.back();
            declarations_.pop_back();
        }
        return chars_.skipPast(u'>');
    }

    // The rest of a start tag after its "<" and first character `c`.
    bool startTag(XMLCh c) {
        if (declarations_.size() + 1 > maxDepth) {
            refuse("element nested deeper than " + std::to_string(maxDepth));
        }
        bool beyond = false;
        if (!readName(
                c, elementNameEnds, [](XMLCh) {}, beyond)) {
            return false;
        }
        if (beyond) {
            refuse("element name longer than " + std::to_string(maxNameLength) + " characters");
        }
        std::size_t declarations = 0;
        std::size_t attributes = 0;
        for (;;) {
            while (isSpace(c)) {
                if (!next(c)) {
                    return false;
                }
            }
            if (c == u'>') {
                declarations_.push_back(declarations);
                inScope_ += declarations;
                return true;
            }
            if (c == u'/') {
                return next(c) && c == u'>';
            }
            bool declaration = false;
            if (!attribute(c, declaration)) {
                return false;
            }
            if (declaration && inScope_ + ++declarations > maxDeclarations) {
                refuse("more than " + std::to_string(maxDeclarations) + " namespace declarations in scope");
            }
            if (!declaration && ++attributes > maxAttributes) {
                refuse("more than " + std::to_string(maxAttributes) + " attributes on one element");
            }
            if (!next(c)) {
                return false;
            }
        }
    }

    // One attribute from the first character of its name to its closing quote; whether it declares a namespace (its
    // first seven characters tell).
    bool attribute(XMLCh c, bool& declaration) {
        XMLCh head[7];
        std::size_t headSize = 0;
        std::size_t nameSize = 0;
        bool beyond = false;
        const auto take = [&](XMLCh d) {
            ++nameSize;
            if (headSize < sizeof head / sizeof *head) {
                head[headSize++] = d;
            }
        };
        if (!readName(c, attributeNameEnds, take, beyond)) {
            return false;
        }
        if (beyond) {
            refuse("attribute name longer than " + std::to_string(maxNameLength) + " characters");
        }
        if (c == u'>' || c == u'/') {
            return false;
        }
        declaration = declaresNamespace(std::u16string_view(head, headSize));
        while (isSpace(c) || c == u'=') {
            if (!next(c)) {
                return false;
            }
        }
        const XMLCh quote = c;
        if (quote != u'"' && quote != u'\'') {
            return false;
        }
        if (uris_ != nullptr && nameSize == 3 && std::u16string_view(head, headSize) == u"URI") {
            return uriValue(quote);
        }
        if (!declaration) {
            return chars_.skipPast(quote);
        }
        CharacterCount value;
        for (;;) {
            if (!next(c)) {
                return false;
            }
            if (c == quote) {
                return true;
            }
            // A reference is one character of the name: the writer puts one in place of each character that its
            // encoding lacks.
            if (c == u'&' && !chars_.skipPast(u';')) {
                return false;
            }
            if (value.beyond(c, maxNamespaceLength)) {
                refuse("namespace name longer than " + std::to_string(maxNamespaceLength) + " characters");
            }
        }
    }

    // A "URI" attribute's value after its opening quote, to its closing one: kept where it is empty or "#" and an Id
    // of plain ASCII, as the parser would give it (no reference, no blank, which the parser writes otherwise).
    bool uriValue(XMLCh quote) {
        std::u16string& value = value_;
        value.clear();
        bool plain = true;
        const auto take = [&](XMLCh c) {
            plain = plain && c > u' ' && c < 0x7F && c != u'&';
            if (plain) {
                value += c;
            }
        };
        if constexpr (std::is_same_v<Chars, ByteChars>) {
            if (!chars_.takeUntil(quote, take)) {
                return false;
            }
        } else {
            for (XMLCh c = 0;;) {
                if (!next(c)) {
                    return false;
                }
                if (c == quote) {
                    break;
                }
                take(c);
            }
        }
        if (plain && value.empty()) {
            uris_->empty = true;
        } else if (plain && value.size() > 1 && value.front() == u'#') {
            uris_->ids.add(std::u16string_view(value).substr(1));
        }
        return true;
    }

    [[noreturn]] void refuse(const std::string& reason) const { refuseAt(chars_, reason); }

    Chars& chars_;
    UriValues* const uris_;
    // The "URI" value being read, its room kept from one to the next.
    std::u16string value_;
    // Per open element, the namespace declarations it makes; their sum is what is in scope.
    std::vector<std::size_t> declarations_;
    std::size_t inScope_ = 0;
};

}  // namespace

void parseChecked(const xercesc::InputSource& source, const std::function<std::uint64_t()>& bytesRead,
                  const std::function<void(const xercesc::InputSource& read, ParserErrorHandler& errors)>& parse,
                  UriValues* uris) {
    ParserErrorHandler errors;
    try {
        const GuessedSource guessed(source);
        const xercesc::InputSource& read = guessed.guessed() ? guessed : source;
        checkDocumentBounds(read, uris);
        parse(read, errors);
    } catch (const exception::Exception&) {
        throw;
    } catch (...) {
        if (bytesRead() == 0) {
            KORVO_XML_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError), "Impl");
        }
        KORVO_XML_THROW(exception::XmlException(make_error_code(XmlError::DomParseError)), "Impl");
    }
    if (bytesRead() == 0) {
        KORVO_XML_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError), "Impl");
    }
    std::ostringstream report;
    bool fatal = false;
    for (const ParserErrorHandler::Error& error : errors.errors()) {
        report << error << "; ";
        fatal = fatal || error.type == ParserErrorHandler::Error::Type::Fatal;
    }
    if (fatal) {
        exception::XmlException e(make_error_code(XmlError::DomParseError));
        exception::setValue(e, report.str());
        KORVO_XML_THROW(e << exception::Message_(report.str()), "Impl");
    }
}

void checkDocumentBounds(const xercesc::InputSource& source, UriValues* uris) {
    PrologParser parser;
    xercesc::XMLPScanToken token;
    xercesc::XMLReader* reader = nullptr;
    try {
        reader = parser.readerAfterProlog(source, token);
    } catch (const xercesc::XMLException&) {
    }
    if (parser.version() != u"1.0") {
        // The parser reads a document of version 1.1 by that version's rules (NEL and U+2028 line ends, more
        // characters and references), where libxml2 and the browsers read a document of any version by 1.0's.
        refuseAt(1, 1, "an XML version other than 1.0");
    }
    if (reader == nullptr) {
        // The parse proper stops in the prolog and reports why.
        return;
    }
    const xercesc::DOMDocument* prolog = parser.getDocument();
    checkProlog(source, *reader, prolog != nullptr ? prolog->getXmlEncoding() : nullptr);
    const DocumentEncoding* read = readEncoding(reader->getEncodingStr());
    const auto markup = read != nullptr ? read->markup : DocumentEncoding::Markup::decoded;
    try {
        if (markup != DocumentEncoding::Markup::decoded) {
            const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
            XMLByte skipped[4096];
            for (XMLFilePos left = reader->getSrcOffset(); left > 0;) {
                const XMLSize_t count = stream->readBytes(skipped, std::min<XMLFilePos>(left, sizeof skipped));
                if (count == 0) {
                    break;
                }
                left -= count;
            }
            ByteChars chars(*stream, markup == DocumentEncoding::Markup::utf8, reader->getLineNumber(),
                            reader->getColumnNumber());
            BoundsScan<ByteChars>(chars, uris).run();
        } else {
            ReaderChars chars(*reader);
            BoundsScan<ReaderChars>(chars, uris).run();
        }
    } catch (const xercesc::XMLException&) {
        // Bytes the encoding cannot read: the parse proper stops at the same place.
    }
    if (uris != nullptr) {
        uris->ids.seal();
    }
    checkEncoding(source, read);
    parser.parseReset(token);
}

}  // namespace korvo::plugin::xml::internal
