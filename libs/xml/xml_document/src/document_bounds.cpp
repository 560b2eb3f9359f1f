#include "document_bounds.h"

#include "xml_document/parser_error_handler.h"
#include "xml_throw.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/internal/ReaderMgr.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <sstream>
#include <string>
#include <string_view>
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
        setValidationScheme(Val_Never);
        setDoNamespaces(false);
        setLoadExternalDTD(false);
        useScanner(xercesc::XMLUni::fgWFXMLScanner);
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

// One pass over the elements with the open elements' declaration counts; linear in the text.
class BoundsScan {
public:
    explicit BoundsScan(xercesc::XMLReader& reader) : reader_(reader) {}

    void run() {
        XMLCh c = 0;
        while (next(c)) {
            if (c != u'<' || !next(c)) {
                continue;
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
    bool next(XMLCh& c) { return reader_.getNextChar(c); }

    // Past the first occurrence of `end`, as the parser ends a comment, an instruction or a CDATA section.
    bool skipPast(std::u16string_view end) {
        std::u16string last;
        XMLCh c = 0;
        while (next(c)) {
            last.push_back(c);
            if (last.size() > end.size()) {
                last.erase(0, 1);
            }
            if (last == end) {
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
        return skipPast(u">");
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

    // One attribute from the first character of its name to its closing quote; whether it declares a namespace
    // ("xmlns" or "xmlns:" and a prefix: a plain attribute may merely start with "xmlns").
    bool attribute(XMLCh c, bool& declaration) {
        std::u16string head;
        while (!isSpace(c) && c != u'=') {
            if (c == u'>' || c == u'/') {
                return false;
            }
            if (head.size() < 6) {
                head += c;
            }
            if (!next(c)) {
                return false;
            }
        }
        declaration = head == u"xmlns" || head == u"xmlns:";
        while (isSpace(c) || c == u'=') {
            if (!next(c)) {
                return false;
            }
        }
        const XMLCh quote = c;
        if (quote != u'"' && quote != u'\'') {
            return false;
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

    [[noreturn]] void refuse(const std::string& reason) const {
        std::ostringstream report;
        report << ParserErrorHandler::Error{ParserErrorHandler::Error::Type::Fatal, reader_.getLineNumber(),
                                            reader_.getColumnNumber(), std::wstring(reason.begin(), reason.end())}
               << "; ";
        exception::XmlException e(make_error_code(XmlError::DomParseError));
        exception::setValue(e, report.str());
        KORVO_XML_THROW(e << exception::Message_(report.str()), "Impl");
    }

    xercesc::XMLReader& reader_;
    // Per open element, the namespace declarations it makes; their sum is what is in scope.
    std::vector<std::size_t> declarations_;
    std::size_t inScope_ = 0;
};

}  // namespace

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
    try {
        BoundsScan(*reader).run();
    } catch (const xercesc::XMLException&) {
        // Bytes the encoding cannot read: the parse proper stops at the same place.
    }
    parser.parseReset(token);
}

}  // namespace korvo::plugin::xml::internal
