#include "signing/preview_highlight.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_document/xpath_bounds.h"

#include <QBrush>
#include <QColor>
#include <QPlainTextEdit>
#include <QRegExp>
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

// Counts of "<", ">" and "/>" in a growing stretch of text, so that each later end tag costs only the text after
// the one before it.
class TagBalance {
public:
    TagBalance(const QString& text, int start) : text_(text), start_(start), scanned_(start) {}

    // Every start tag between the content start and `end` has its end tag, or closes itself.
    bool balancedUpTo(int end) {
        for (; scanned_ < end; ++scanned_) {
            const QChar c = text_.at(scanned_);
            if (c == '<') {
                ++opening_;
            } else if (c == '>') {
                ++closing_;
                if (scanned_ > start_ && text_.at(scanned_ - 1) == '/') {
                    ++selfClosing_;
                }
            }
        }
        return opening_ == closing_ && (opening_ - selfClosing_) % 2 == 0;
    }

private:
    const QString& text_;
    const int start_;
    int scanned_;
    int opening_ = 0;
    int closing_ = 0;
    int selfClosing_ = 0;
};

void warn(const char* what, const QString& value) {
    BOOST_LOG_TRIVIAL(warning) << what << value.toStdString();
}

int firstSpace(const QString& text, int from) {
    for (int i = from; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            return i;
        }
    }
    return -1;
}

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
std::optional<TextRange> placeChain(const QString& text, const std::vector<xml::XmlElement>& chain) {
    TextRange range{0, text.size()};
    std::size_t i = 0;
    for (;;) {
        const auto found =
            getTagContent(text, QString::fromStdWString(chain[i].localName()), namesakePosition(chain[i]), range);
        if (found) {
            range = *found;
            if (i + 1 == chain.size()) {
                return range;
            }
            ++i;
        } else {
            if (i == 0) {
                return std::nullopt;
            }
            --i;
            range = {range.second, text.size()};
        }
    }
}

}  // namespace

std::optional<TextRange> getTagContent(const QString& text, const QString& name, int n, const TextRange& range) {
    if (name.isEmpty() || n < 1) {
        return std::nullopt;
    }
    const QString literal = QRegExp::escape(name);
    QRegExp start("<[\\w:]*" + literal + "[\\s>]+");
    int from = range.first;
    int match = -1;
    for (int i = 0; i < n; ++i) {
        match = start.indexIn(text, from);
        if (match < 0) {
            return std::nullopt;
        }
        from = match + start.matchedLength();
    }
    const int startTagEnd = text.indexOf('>', match);
    if (startTagEnd < 0) {
        return std::nullopt;
    }
    const int contentStart = startTagEnd + 1;

    QRegExp end("<\\s*/\\s*[\\w:]*" + literal + "[\\s>]+");
    TagBalance balance(text, contentStart);
    for (int at = end.indexIn(text, contentStart); at >= 0; at = end.indexIn(text, at + 1)) {
        if (at > range.second) {
            return std::nullopt;
        }
        if (balance.balancedUpTo(at)) {
            return TextRange{contentStart, at};
        }
    }
    return std::nullopt;
}

std::optional<TextRange> findReferenceUri(const QString& text, const QString& value) {
    QRegExp id("\\s+id\\s*=\\s*\\\"" + QRegExp::escape(value) + "\\\"", Qt::CaseInsensitive);
    const int at = id.indexIn(text);
    if (at < 0) {
        warn("Coudn't find 'id' for referenceURI: ", value);
        return std::nullopt;
    }
    const int tagStart = text.lastIndexOf('<', at);
    std::optional<TextRange> found;
    if (tagStart >= 0) {
        const QString before = text.left(at);
        const int blank = firstSpace(before, tagStart);
        const QString name = before.mid(tagStart + 1, blank < 0 ? -1 : blank - tagStart - 1);
        found = getTagContent(text, name, 1, {tagStart, text.size()});
    }
    if (!found) {
        warn("Coudn't find referenceURI: ", value);
    }
    return found;
}

std::optional<TextRange> findXPath(const QString& text, const QString& xpath) {
    std::optional<TextRange> found;
    try {
        // A request's XPath beyond the bounds is refused before the text is parsed.
        xml::checkXPath(xpath.toStdWString());
        const xml::XmlGlobalInitializer platforms;
        const xml::XmlDocument document(text.toStdString());
        if (const auto element = document.elementRequest(xpath.toStdWString())) {
            found = placeChain(text, ancestry(*element));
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

void highlightText(QPlainTextEdit* editor, int from, int to) {
    const int last = std::max(0, editor->document()->characterCount() - 1);
    QTextCursor cursor(editor->document());
    cursor.setPosition(std::clamp(from, 0, last));
    cursor.setPosition(std::clamp(to, 0, last), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setBackground(QBrush(QColor(constant::highlightColor), Qt::SolidPattern));
    cursor.setCharFormat(format);
    cursor.clearSelection();
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
}

}  // namespace korvo::plugin::ui::internal
