#include "document_prolog.h"

#include "document_scan.h"

#include "xml_document/encodings.h"
#include "xml_document/xml_text.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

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
        if (pairAt(text.data(), text.size(), at)) {
            c = codePointOf(text[at], text[at + 1]);
            ++at;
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
class PrologScan {
public:
    // `declared` runs right after an XML declaration, before any character after it is read.
    PrologScan(ReaderChars& chars, std::function<void()> declared) : chars_(chars), declared_(std::move(declared)) {}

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

    ReaderChars& chars_;
    std::function<void()> declared_;
};

// The prolog read again up to the document element, in the encoding the parser read it in (`parsed`: the parser's
// reader there), character by character as the parser's reader decodes them: the DOCTYPE's name and literals are
// judged by their characters, whatever bytes the encoding gives them. A reading that does not get there, where the
// parser did, read another text: refused as well.
void checkText(const xercesc::InputSource& source, const xercesc::XMLReader& parsed) {
    bool reached = false;
    try {
        std::unique_ptr<xercesc::BinInputStream> stream(source.makeStream());
        if (stream == nullptr) {
            return;
        }
        // Made as the parser makes its reader: the same detection of the encoding (or the source's own), and the one
        // the declaration names taken up right after it, as the parser took it up. The reader owns the stream once it
        // is made.
        const std::unique_ptr<xercesc::XMLReader> reader(
            source.getEncoding() != nullptr
                ? new xercesc::XMLReader(source.getPublicId(), source.getSystemId(), stream.get(), source.getEncoding(),
                                         xercesc::XMLReader::RefFrom_NonLiteral, xercesc::XMLReader::Type_General,
                                         xercesc::XMLReader::Source_External)
                : new xercesc::XMLReader(source.getPublicId(), source.getSystemId(), stream.get(),
                                         xercesc::XMLReader::RefFrom_NonLiteral, xercesc::XMLReader::Type_General,
                                         xercesc::XMLReader::Source_External));
        stream.release();
        const std::u16string encoding(parsed.getEncodingStr());
        ReaderChars chars(*reader);
        reached = PrologScan(chars, [&] { reader->setEncoding(encoding.c_str()); }).run();
    } catch (const xercesc::XMLException&) {
    }
    if (!reached) {
        refuseAt(parsed.getLineNumber(), parsed.getColumnNumber(), "prolog read otherwise than the parser read it");
    }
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

void checkProlog(const xercesc::InputSource& source, const xercesc::XMLReader& parsed, const XMLCh* declared) {
    checkMark(source, parsed, declared);
    checkText(source, parsed);
}

}  // namespace korvo::plugin::xml::internal
