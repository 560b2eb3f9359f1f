#include "signing/preview_highlight.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_document/xpath_bounds.h"

#include <QBrush>
#include <QColor>
#include <QPlainTextEdit>
#include <QStringRef>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <boost/log/trivial.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>
#include <vector>

namespace korvo::plugin::ui::internal {

namespace {

// How many times over the text one search may look at it: enough for the chain of a deep document, too few for a
// crafted one to keep a thread busy.
constexpr long long searchPasses = 64;
// How often the caller is asked whether the search is still wanted.
constexpr int stopCheckSteps = 4096;

// [\w:] of a tag name's prefix: a word character (letter, digit, mark or "_") or a colon.
bool nameCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == '_' || c == ':';
}

void warn(const char* what, const QString& value) {
    BOOST_LOG_TRIVIAL(warning) << what << value.toStdString();
}

// One search over a text. Tags are found by hand rather than by regular expressions, which backtrack: each "<" is
// looked at once, and the name after it only up to the end of its run of name characters. Every position looked at
// counts against a budget of a few passes over the text, and the caller is asked now and then whether to go on;
// either ends the search as if nothing were found.
class Scanner {
public:
    Scanner(const QString& text, const Stopped& stopped)
        : text_(text), stopped_(stopped), budget_(searchPasses * (text.size() + 1)) {}

    const QString& text() const { return text_; }

    // Counts steps; false once the search must end.
    bool step(int count = 1) {
        if (ended_) {
            return false;
        }
        budget_ -= count;
        sinceCheck_ += count;
        if (sinceCheck_ >= stopCheckSteps) {
            sinceCheck_ = 0;
            ended_ = stopped_ && stopped_();
        }
        ended_ = ended_ || budget_ < 0;
        return !ended_;
    }

    // The content range of the n-th element of that name from the range's first position whose end tag lies at or
    // before the range's last position, with the tags between balanced.
    std::optional<TextRange> tagContent(const QString& name, int n, const TextRange& range) {
        if (name.isEmpty() || n < 1) {
            return std::nullopt;
        }
        const int last = std::min(range.second, text_.size());
        int from = std::max(range.first, 0);
        int match = -1;
        for (int i = 0; i < n; ++i) {
            match = startTag(name, from, last, &from);
            if (match < 0) {
                return std::nullopt;
            }
        }
        int contentStart = match;
        while (contentStart < last && text_.at(contentStart) != '>') {
            ++contentStart;
        }
        if (contentStart >= last || !step(contentStart - match)) {
            return std::nullopt;
        }
        ++contentStart;

        // Counts of "<", ">" and "/>" from the content start, carried on from one end tag to the next.
        int opening = 0;
        int closing = 0;
        int selfClosing = 0;
        int scanned = contentStart;
        for (int at = endTag(name, contentStart, last); at >= 0; at = endTag(name, at + 1, last)) {
            for (; scanned < at; ++scanned) {
                const QChar c = text_.at(scanned);
                if (c == '<') {
                    ++opening;
                } else if (c == '>') {
                    ++closing;
                    if (scanned > contentStart && text_.at(scanned - 1) == '/') {
                        ++selfClosing;
                    }
                }
            }
            if (opening == closing && (opening - selfClosing) % 2 == 0) {
                return TextRange{contentStart, at};
            }
        }
        return std::nullopt;
    }

    // The "<" of the first start tag "<" [\w:]* name [\s>] at or after `from` and before `limit`, or -1; `next` gets
    // the position after the blanks and ">" that follow the name, where the next search goes on.
    int startTag(const QString& name, int from, int limit, int* next) {
        for (int at = nextOpening(from, limit); at >= 0; at = nextOpening(at + 1, limit)) {
            int end = nameEnd(at + 1, name);
            if (end >= 0) {
                while (end < text_.size() && (text_.at(end).isSpace() || text_.at(end) == '>') && step()) {
                    ++end;
                }
                *next = end;
                return at;
            }
        }
        return -1;
    }

    // The "<" of the first end tag "<" \s* "/" \s* [\w:]* name [\s>] at or after `from` and at or before `limit`, or
    // -1.
    int endTag(const QString& name, int from, int limit) {
        for (int at = nextOpening(from, limit + 1); at >= 0; at = nextOpening(at + 1, limit + 1)) {
            int i = skipBlanks(at + 1);
            if (i < text_.size() && text_.at(i) == '/' && nameEnd(skipBlanks(i + 1), name) >= 0) {
                return at;
            }
        }
        return -1;
    }

private:
    int nextOpening(int from, int limit) {
        const int at = text_.indexOf('<', from);
        if (at < 0 || at >= limit || !step(at - from + 1)) {
            return -1;
        }
        return at;
    }

    int skipBlanks(int from) {
        int i = from;
        while (i < text_.size() && text_.at(i).isSpace()) {
            ++i;
        }
        return step(i - from) ? i : text_.size();
    }

    // Where a tag name that starts at `from` and ends with `name` ends, followed by a blank or ">": any run of name
    // characters may stand before `name`. Its first character that is no name character (such as "-" or ".") must
    // be where the run ends, and without one the name ends the run, so there is one place to try. -1 when none fits.
    int nameEnd(int from, const QString& name) {
        int run = from;
        while (run < text_.size() && nameCharacter(text_.at(run))) {
            ++run;
        }
        if (!step(run - from)) {
            return -1;
        }
        int inName = 0;
        while (inName < name.size() && nameCharacter(name.at(inName))) {
            ++inName;
        }
        const int start = run - inName;
        const int end = start + name.size();
        if (start < from || end >= text_.size() || !step(name.size()) ||
            QStringRef(&text_, start, name.size()) != name) {
            return -1;
        }
        const QChar after = text_.at(end);
        return after.isSpace() || after == '>' ? end : -1;
    }

    const QString& text_;
    const Stopped stopped_;
    long long budget_;
    int sinceCheck_ = 0;
    bool ended_ = false;
};

// The 1-based position among the parent's child elements of the same local name and namespace. The XML element's own
// arrayIndex refuses elements in no namespace, which most documents are made of.
int namesakePosition(const xml::XmlElement& element) {
    const xercesc::DOMElement* self = element;
    const xercesc::DOMNode* parent = self->getParentNode();
    if (parent == nullptr || parent->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return 1;
    }
    int position = 0;
    for (const xercesc::DOMElement* sibling = static_cast<const xercesc::DOMElement*>(parent)->getFirstElementChild();
         sibling != nullptr; sibling = sibling->getNextElementSibling()) {
        if (xercesc::XMLString::equals(sibling->getLocalName(), self->getLocalName()) &&
            xercesc::XMLString::equals(sibling->getNamespaceURI(), self->getNamespaceURI())) {
            ++position;
            if (sibling == self) {
                return position;
            }
        }
    }
    return 1;
}

// The chain from the document element down to the element.
std::vector<xml::XmlElement> ancestry(const xml::XmlElement& element) {
    std::vector<xml::XmlElement> chain{element};
    while (auto parent = chain.back().getParentNode()) {
        chain.push_back(*parent);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Places the chain in the text: each element inside the range of its parent. An element whose occurrence does not
// hold the next one sends the search back to its parent's next occurrence after it.
std::optional<TextRange> placeChain(Scanner& scanner, const std::vector<xml::XmlElement>& chain) {
    std::vector<QString> names;
    std::vector<int> positions;
    for (const xml::XmlElement& element : chain) {
        names.push_back(QString::fromStdWString(element.localName()));
        positions.push_back(namesakePosition(element));
    }
    const int size = scanner.text().size();
    TextRange range{0, size};
    std::size_t i = 0;
    for (;;) {
        const auto found = scanner.tagContent(names[i], positions[i], range);
        if (found) {
            range = *found;
            if (i + 1 == chain.size()) {
                return range;
            }
            ++i;
        } else {
            if (i == 0 || !scanner.step()) {
                return std::nullopt;
            }
            --i;
            range = {range.second, size};
        }
    }
}

// The first attribute id (in any letter case) whose value in double quotes equals the value (in any letter case),
// after at least one blank: the position of the first of those blanks, as a search for
// "\s+id\s*=\s*\"value\"" ignoring case finds it; -1 when there is none.
int idAttribute(Scanner& scanner, const QString& value) {
    const QString& text = scanner.text();
    const QString quoted = '"' + value + '"';
    for (int at = text.indexOf(QLatin1String("id"), 1, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(QLatin1String("id"), at + 1, Qt::CaseInsensitive)) {
        if (!scanner.step()) {
            return -1;
        }
        if (!text.at(at - 1).isSpace()) {
            continue;
        }
        int i = at + 2;
        while (i < text.size() && text.at(i).isSpace() && scanner.step()) {
            ++i;
        }
        if (i >= text.size() || text.at(i) != '=') {
            continue;
        }
        ++i;
        while (i < text.size() && text.at(i).isSpace() && scanner.step()) {
            ++i;
        }
        if (scanner.step(quoted.size()) &&
            QStringRef(&text, i, std::min(quoted.size(), text.size() - i)).compare(quoted, Qt::CaseInsensitive) == 0) {
            int blanks = at - 1;
            while (blanks > 0 && text.at(blanks - 1).isSpace()) {
                --blanks;
            }
            return blanks;
        }
    }
    return -1;
}

}  // namespace

std::optional<TextRange> getTagContent(const QString& text, const QString& name, int n, const TextRange& range) {
    Scanner scanner(text, {});
    return scanner.tagContent(name, n, range);
}

std::optional<TextRange> findReferenceUri(const QString& text, const QString& value, const Stopped& stopped) {
    Scanner scanner(text, stopped);
    const int at = idAttribute(scanner, value);
    if (at < 0) {
        warn("Coudn't find 'id' for referenceURI: ", value);
        return std::nullopt;
    }
    const int tagStart = text.lastIndexOf('<', at);
    std::optional<TextRange> found;
    if (tagStart >= 0) {
        int blank = tagStart;
        while (blank < at && !text.at(blank).isSpace()) {
            ++blank;
        }
        found = scanner.tagContent(text.mid(tagStart + 1, blank - tagStart - 1), 1, {tagStart, text.size()});
    }
    if (!found) {
        warn("Coudn't find referenceURI: ", value);
    }
    return found;
}

std::optional<TextRange> findXPath(const QString& text, const QString& xpath, const Stopped& stopped) {
    std::optional<TextRange> found;
    try {
        // A request's XPath beyond the bounds is refused before the text is parsed.
        xml::checkXPath(xpath.toStdWString());
        const xml::XmlGlobalInitializer platforms;
        const xml::XmlDocument document(text.toStdString());
        if (stopped && stopped()) {
            return std::nullopt;
        }
        if (const auto element = document.elementRequest(xpath.toStdWString())) {
            Scanner scanner(text, stopped);
            found = placeChain(scanner, ancestry(*element));
        }
    } catch (const std::exception&) {
        // Text that is no XML (a ".txt" file, a document cut at the preview limit) or an XPath that fails: the
        // preview stays without highlight.
    }
    if (!found) {
        warn("Coudn't find xpath: ", xpath);
    }
    return found;
}

void paintHighlight(QTextDocument* document, int from, int to) {
    const int last = std::max(0, document->characterCount() - 1);
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(from, 0, last));
    cursor.setPosition(std::clamp(to, 0, last), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setBackground(QBrush(QColor(constant::highlightColor), Qt::SolidPattern));
    cursor.setCharFormat(format);
}

void showPosition(QPlainTextEdit* editor, int position) {
    QTextCursor cursor(editor->document());
    cursor.setPosition(std::clamp(position, 0, std::max(0, editor->document()->characterCount() - 1)));
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
}

void highlightText(QPlainTextEdit* editor, int from, int to) {
    paintHighlight(editor->document(), from, to);
    showPosition(editor, to);
}

}  // namespace korvo::plugin::ui::internal
