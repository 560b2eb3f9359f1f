#include "document_bounds.h"

#include "xml_document/document_reader.h"
#include "xml_document/parser_error_handler.h"
#include "xml_throw.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/internal/ReaderMgr.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

constexpr std::size_t maxDepth = 512;
constexpr std::size_t maxDeclarations = 1024;
constexpr std::size_t maxAttributes = 1024;
constexpr std::size_t maxNamespaceLength = 1024;

// A parser that stops after the prolog and lends out its reader there.
class PrologParser : public xercesc::XercesDOMParser {
public:
    PrologParser() {
        configureParser(*this);
        // Where the document element begins in the bytes, for a scan of the bytes themselves.
        setCalculateSrcOfs(true);
        // Collected and dropped: without a handler a fatal error would be thrown; the parse proper reports it.
        setErrorHandler(&errors_);
    }

    // The reader of the document after the prolog, at the "<" of the root element, decoding as the parse would; none
    // when the parser stopped in the prolog. The scanner lends its readers out read-only, but reading on is all the
    // scanner itself would do next.
    xercesc::XMLReader* readerAfterProlog(const xercesc::InputSource& source, xercesc::XMLPScanToken& token) {
        if (!parseFirst(source, token)) {
            return nullptr;
        }
        return const_cast<xercesc::ReaderMgr*>(getScanner()->getReaderMgr())->getCurrentReader();
    }

private:
    ParserErrorHandler errors_;
};

bool isSpace(XMLCh c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The characters after the prolog as the parser's reader decodes them, in any encoding.
class ReaderChars {
public:
    explicit ReaderChars(xercesc::XMLReader& reader) : reader_(reader) {}

    bool next(XMLCh& c) { return reader_.getNextChar(c); }
    // Past the first `target`; false at the end.
    bool skipPast(XMLCh target) {
        XMLCh c = 0;
        while (reader_.getNextChar(c)) {
            if (c == target) {
                return true;
            }
        }
        return false;
    }
    XMLFileLoc line() const { return reader_.getLineNumber(); }
    XMLFileLoc column() const { return reader_.getColumnNumber(); }

private:
    xercesc::XMLReader& reader_;
};

// The same characters straight from the bytes, where the encoding writes every character of the markup as one byte
// of its ASCII code and nothing else as such a byte (UTF-8, and the code pages that extend ASCII): decoding every
// character first cost more than parsing the document. A UTF-8 character counts once, by its first byte, in a
// namespace's length; the column of a report counts bytes.
class ByteChars {
public:
    ByteChars(xercesc::BinInputStream& stream, bool utf8, XMLFileLoc line, XMLFileLoc column)
        : stream_(stream), utf8_(utf8), line_(line), column_(column) {}

    bool next(XMLCh& c) {
        for (;;) {
            if (at_ == size_ && !refill()) {
                return false;
            }
            const XMLByte byte = buffer_[at_++];
            if (byte == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
            if (utf8_ && (byte & 0xC0) == 0x80) {
                continue;
            }
            c = byte;
            return true;
        }
    }
    // Past the first `target` (an ASCII character), a buffer at a time.
    bool skipPast(XMLCh target) {
        for (;;) {
            if (at_ == size_ && !refill()) {
                return false;
            }
            const auto* begin = buffer_ + at_;
            const auto* found = static_cast<const XMLByte*>(std::memchr(begin, target, size_ - at_));
            const XMLByte* end = found != nullptr ? found + 1 : buffer_ + size_;
            count(begin, end);
            at_ = static_cast<XMLSize_t>(end - buffer_);
            if (found != nullptr) {
                return true;
            }
        }
    }
    XMLFileLoc line() const { return line_; }
    XMLFileLoc column() const { return column_; }

private:
    bool refill() {
        at_ = 0;
        size_ = stream_.readBytes(buffer_, sizeof buffer_);
        return size_ != 0;
    }

    // Lines and columns over bytes passed in one go.
    void count(const XMLByte* begin, const XMLByte* end) {
        const XMLByte* lineStart = begin;
        for (const XMLByte* at = begin; (at = static_cast<const XMLByte*>(std::memchr(at, '\n', end - at))) != nullptr;
             lineStart = ++at) {
            ++line_;
            column_ = 1;
        }
        column_ += static_cast<XMLFileLoc>(end - lineStart);
    }

    xercesc::BinInputStream& stream_;
    bool utf8_;
    XMLFileLoc line_;
    XMLFileLoc column_;
    XMLByte buffer_[64 * 1024];
    XMLSize_t at_ = 0;
    XMLSize_t size_ = 0;
};

// XmlException 31006 with a parse report of one fatal entry at that place, as the parser reports.
[[noreturn]] void refuseAt(XMLFileLoc line, XMLFileLoc column, const std::string& reason) {
    std::ostringstream report;
    report << ParserErrorHandler::Error{ParserErrorHandler::Error::Type::Fatal, line, column,
                                        std::wstring(reason.begin(), reason.end())}
           << "; ";
    exception::XmlException e(make_error_code(XmlError::DomParseError));
    exception::setValue(e, report.str());
    KORVO_XML_THROW(e << exception::Message_(report.str()), "Impl");
}

template <class Chars>
[[noreturn]] void refuseAt(const Chars& chars, const std::string& reason) {
    refuseAt(chars.line(), chars.column(), reason);
}

const std::string doctypeBracket = "DOCTYPE with an internal subset or a bracket";
const std::string doctypeShape = "DOCTYPE other than a name and an external identifier";
const std::string markedOtherwise = "a UTF-8 byte order mark before a declaration of another encoding";

// The characters of names in XML 1.0 (fifth edition), which libxml2 reads: a name begins with a NameStartChar and
// goes on with NameChars.
bool nameStartChar(char32_t c) {
    return c == U':' || c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool nameChar(char32_t c) {
    return nameStartChar(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether the UTF-16 text is a name; a character above U+FFFF comes as its surrogate pair.
bool isName(std::u16string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        char32_t c = text[at];
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++at] - 0xDC00);
        }
        if (!(at == 0 ? nameStartChar(c) : nameChar(c))) {
            return false;
        }
    }
    return !text.empty();
}

// The characters a public identifier may hold.
bool isPubidChar(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           (c >= u'0' && c <= u'9') || std::u16string_view(u"-'()+,./:=?;!*#@$_%").find(c) != std::u16string_view::npos;
}

// The prolog up to the document element, which the parser has read already and accepted: the XML declaration,
// comments, instructions and the DOCTYPE, each ended where both the parser and the other readers end it. Only the
// DOCTYPE is looked at.
template <class Chars>
class PrologScan {
public:
    // `declared` runs right after an XML declaration, before any character after it is read.
    PrologScan(Chars& chars, std::function<void()> declared) : chars_(chars), declared_(std::move(declared)) {}

    // Whether the document element was reached; refuses a DOCTYPE that other readers would read otherwise.
    bool run() {
        XMLCh c = 0;
        if (!next(c)) {
            return false;
        }
        if (c == 0xFEFF && !next(c)) {
            return false;
        }
        for (bool first = true;; first = false) {
            const bool opening = first && c == u'<';
            if (c != u'<' && !chars_.skipPast(u'<')) {
                return false;
            }
            if (!next(c)) {
                return false;
            }
            if (c == u'?') {
                if (!instruction(opening)) {
                    return false;
                }
            } else if (c != u'!') {
                return true;
            } else if (!next(c)) {
                return false;
            } else if (c == u'-') {
                if (!next(c) || c != u'-' || !skipPast(u"-->")) {
                    return false;
                }
            } else if (c != u'D' || !expect(u"OCTYPE")) {
                return false;
            } else {
                doctype();
            }
            c = 0;
        }
    }

private:
    bool next(XMLCh& c) { return chars_.next(c); }

    bool expect(std::u16string_view text) {
        XMLCh c = 0;
        for (const XMLCh expected : text) {
            if (!next(c) || c != expected) {
                return false;
            }
        }
        return true;
    }

    // Past the first occurrence of `end` (two or three characters) after the characters `read` already, which may
    // begin it.
    bool skipPast(std::u16string_view end, std::u16string_view read = {}) {
        XMLCh last[3] = {0, 0, 0};
        const auto shift = [&last](XMLCh c) {
            last[0] = last[1];
            last[1] = last[2];
            last[2] = c;
        };
        for (const XMLCh c : read) {
            shift(c);
        }
        XMLCh c = 0;
        while (std::u16string_view(last + 3 - end.size(), end.size()) != end) {
            if (!next(c)) {
                return false;
            }
            shift(c);
        }
        return true;
    }

    // An instruction after its "<?"; the XML declaration when it opens the document.
    bool instruction(bool opening) {
        std::u16string head;
        XMLCh c = 0;
        while (head.size() < 4) {
            if (!next(c)) {
                return false;
            }
            head += c;
            if (head.size() >= 2 && head.substr(head.size() - 2) == u"?>") {
                return true;
            }
        }
        if (!skipPast(u"?>", head)) {
            return false;
        }
        if (opening && head.substr(0, 3) == u"xml" && isSpace(head[3])) {
            declared_();
        }
        return true;
    }

    // The rest of a DOCTYPE after "<!DOCTYPE": a name, then "SYSTEM" and a literal or "PUBLIC" and two (the first of
    // them a public identifier's characters), each after white space, and ">", as the grammar of XML has it: the
    // parser skips the DOCTYPE, where libxml2 refuses a document whose DOCTYPE is otherwise. A literal that holds ">"
    // is refused too: the parser ends the DOCTYPE there.
    void doctype() {
        std::vector<std::u16string> words;  // the name and the keyword; a literal counts as an empty word
        std::vector<std::u16string> literals;
        bool spaced = false;
        XMLCh c = 0;
        for (;;) {
            if (!next(c)) {
                refuseAt(chars_, doctypeShape);
            }
            if (c == u'[' || c == u']') {
                refuseAt(chars_, doctypeBracket);
            }
            if (isSpace(c)) {
                spaced = true;
                continue;
            }
            if (c == u'>') {
                break;
            }
            if (!spaced) {
                refuseAt(chars_, doctypeShape);
            }
            spaced = false;
            if (c == u'"' || c == u'\'') {
                literals.push_back(literal(c));
                words.emplace_back();
                continue;
            }
            std::u16string word;
            while (!isSpace(c) && c != u'>' && c != u'"' && c != u'\'' && c != u'[' && c != u']') {
                word += c;
                if (!next(c)) {
                    refuseAt(chars_, doctypeShape);
                }
            }
            words.push_back(word);
            if (c == u'[' || c == u']') {
                refuseAt(chars_, doctypeBracket);
            }
            if (c == u'>') {
                break;
            }
            if (!isSpace(c)) {
                refuseAt(chars_, doctypeShape);
            }
            spaced = true;
        }
        const bool named = !words.empty() && isName(words[0]);
        const bool plain = words.size() == 1;
        const bool system = words.size() == 3 && words[1] == u"SYSTEM" && words[2].empty();
        const bool publicId = words.size() == 4 && words[1] == u"PUBLIC" && words[2].empty() && words[3].empty() &&
                              std::all_of(literals[0].begin(), literals[0].end(), isPubidChar);
        if (!named || !(plain || system || publicId)) {
            refuseAt(chars_, doctypeShape);
        }
    }

    // A literal after its opening quote, to its closing one; its text.
    std::u16string literal(XMLCh quote) {
        std::u16string text;
        XMLCh c = 0;
        for (;;) {
            if (!next(c) || c == u'>') {
                refuseAt(chars_, doctypeShape);
            }
            if (c == u'[' || c == u']') {
                refuseAt(chars_, doctypeBracket);
            }
            if (c == quote) {
                return text;
            }
            text += c;
        }
    }

    Chars& chars_;
    std::function<void()> declared_;
};

// One pass over the elements with the open elements' declaration counts; linear in the text.
template <class Chars>
class BoundsScan {
public:
    explicit BoundsScan(Chars& chars) : chars_(chars) {}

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
        while (!isSpace(c) && c != u'/' && c != u'>') {
            if (!next(c)) {
                return false;
            }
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
        std::u16string head;
        while (!isSpace(c) && c != u'=') {
            if (c == u'>' || c == u'/') {
                return false;
            }
            if (head.size() < 7) {
                head += c;
            }
            if (!next(c)) {
                return false;
            }
        }
        declaration = declaresNamespace(head);
        while (isSpace(c) || c == u'=') {
            if (!next(c)) {
                return false;
            }
        }
        const XMLCh quote = c;
        if (quote != u'"' && quote != u'\'') {
            return false;
        }
        if (!declaration) {
            return chars_.skipPast(quote);
        }
        for (std::size_t length = 0;; ++length) {
            if (!next(c)) {
                return false;
            }
            if (c == quote) {
                return true;
            }
            if (declaration && length == maxNamespaceLength) {
                refuse("namespace name longer than " + std::to_string(maxNamespaceLength) + " characters");
            }
        }
    }

    [[noreturn]] void refuse(const std::string& reason) const { refuseAt(chars_, reason); }

    Chars& chars_;
    // Per open element, the namespace declarations it makes; their sum is what is in scope.
    std::vector<std::size_t> declarations_;
    std::size_t inScope_ = 0;
};

// Whether the encoding writes markup as ASCII bytes that nothing else uses (ByteChars); UTF-8 for one.
bool asciiMarkup(const XMLCh* encoding, bool& utf8) {
    std::string name;
    for (const XMLCh* c = encoding; c != nullptr && *c != 0; ++c) {
        name += static_cast<char>(*c < 0x80 ? std::toupper(static_cast<unsigned char>(*c)) : '?');
    }
    utf8 = name == "UTF-8" || name == "UTF8";
    if (utf8 || name == "US-ASCII" || name == "ASCII") {
        return true;
    }
    for (const char* family : {"WINDOWS-125", "CP125", "ISO-8859-", "KOI8-"}) {
        if (name.rfind(family, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The prolog read again up to the document element, in the encoding the parser read it in (`parsed`: the parser's
// reader there), character by character as the parser's reader decodes them: the DOCTYPE's name and literals are
// judged by their characters, whatever bytes the encoding gives them. A reading that does not get there, where the
// parser did, read another text: refused as well.
void checkProlog(const xercesc::InputSource& source, const xercesc::XMLReader& parsed) {
    bool reached = false;
    try {
        std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
        if (stream == nullptr) {
            return;
        }
        // Made as the parser makes its reader: the same detection of the encoding, and the one the declaration names
        // taken up right after it, as the parser took it up. The reader owns the stream once it is made.
        xercesc::XMLReader reader(source.getPublicId(), source.getSystemId(), stream.get(),
                                  xercesc::XMLReader::RefFrom_NonLiteral, xercesc::XMLReader::Type_General,
                                  xercesc::XMLReader::Source_External);
        stream.release();
        const std::u16string encoding(parsed.getEncodingStr());
        ReaderChars chars(reader);
        reached = PrologScan<ReaderChars>(chars, [&] { reader.setEncoding(encoding.c_str()); }).run();
    } catch (const xercesc::XMLException&) {
    }
    if (!reached) {
        refuseAt(parsed.getLineNumber(), parsed.getColumnNumber(), "prolog read otherwise than the parser read it");
    }
}

bool namesUtf8(std::u16string_view encoding) {
    std::string upper;
    for (const char16_t c : encoding) {
        upper += static_cast<char>(c < 0x80 ? std::toupper(static_cast<unsigned char>(c)) : '?');
    }
    return upper == "UTF-8" || upper == "UTF8";
}

// A UTF-8 byte order mark before a declaration of another encoding: the parser reads on in UTF-8 where the
// declaration names UTF-16 or UCS-4, and libxml2 refuses the document (as the grammar of XML does every such one).
void checkMark(const xercesc::InputSource& source, const xercesc::XMLReader& parsed, const XMLCh* declared) {
    if (declared == nullptr || *declared == 0 || namesUtf8(declared) || !namesUtf8(parsed.getEncodingStr())) {
        return;
    }
    const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
    XMLByte mark[3] = {0, 0, 0};
    XMLSize_t read = 0;
    while (stream != nullptr && read < sizeof mark) {
        const XMLSize_t count = stream->readBytes(mark + read, sizeof mark - read);
        if (count == 0) {
            break;
        }
        read += count;
    }
    if (read == sizeof mark && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        refuseAt(1, 1, markedOtherwise);
    }
}

}  // namespace

void configureParser(xercesc::XercesDOMParser& parser) {
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.useScanner(xercesc::XMLUni::fgWFXMLScanner);
}

void configureParser(xercesc::SAX2XMLReader& reader) {
    reader.setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    reader.setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader.setFeature(xercesc::XMLUni::fgXercesSchema, false);
    reader.setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader.setProperty(xercesc::XMLUni::fgXercesScannerName, const_cast<XMLCh*>(xercesc::XMLUni::fgWFXMLScanner));
}

void parseChecked(const xercesc::InputSource& source, const std::function<std::uint64_t()>& bytesRead,
                  const std::function<void(ParserErrorHandler& errors)>& parse) {
    ParserErrorHandler errors;
    try {
        checkDocumentBounds(source);
        parse(errors);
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

void checkDocumentBounds(const xercesc::InputSource& source) {
    PrologParser parser;
    xercesc::XMLPScanToken token;
    xercesc::XMLReader* reader = nullptr;
    try {
        reader = parser.readerAfterProlog(source, token);
    } catch (const xercesc::XMLException&) {
    }
    if (reader == nullptr) {
        // The parse proper stops in the prolog and reports why.
        return;
    }
    const xercesc::DOMDocument* prolog = parser.getDocument();
    checkMark(source, *reader, prolog != nullptr ? prolog->getXmlEncoding() : nullptr);
    checkProlog(source, *reader);
    bool utf8 = false;
    const bool bytes = asciiMarkup(reader->getEncodingStr(), utf8);
    try {
        if (bytes) {
            const std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
            XMLByte skipped[4096];
            for (XMLFilePos left = reader->getSrcOffset(); left > 0;) {
                const XMLSize_t count = stream->readBytes(skipped, std::min<XMLFilePos>(left, sizeof skipped));
                if (count == 0) {
                    return;
                }
                left -= count;
            }
            ByteChars chars(*stream, utf8, reader->getLineNumber(), reader->getColumnNumber());
            BoundsScan<ByteChars>(chars).run();
        } else {
            ReaderChars chars(*reader);
            BoundsScan<ReaderChars>(chars).run();
        }
    } catch (const xercesc::XMLException&) {
        // Bytes the encoding cannot read: the parse proper stops at the same place.
    }
    parser.parseReset(token);
}

}  // namespace korvo::plugin::xml::internal
