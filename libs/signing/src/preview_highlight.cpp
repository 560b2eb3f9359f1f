#include "signing/preview_highlight.h"

#include "crypto_core/crypto_constants.h"
#include "shared/converter.h"
#include "xml_document/element_place.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_document/xpath_bounds.h"
#include "xml_dsign/request_signing.h"
#include "xml_dsign/signed_element.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <QBrush>
#include <QColor>
#include <QPlainTextEdit>
#include <QStringRef>
#include <QTextCharFormat>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextDocument>

#include <boost/log/trivial.hpp>
#include <xercesc/dom/DOMDocument.hpp>

#include <algorithm>
#include <vector>

namespace korvo::plugin::ui::internal {

namespace {

void warn(const char* what, const std::string& value) {
    BOOST_LOG_TRIVIAL(warning) << what << value;
}

// The context signing makes of the request's options when they name one element; none when the signature covers the
// whole document (a CMS signature, an XML signature of the whole document) or signing refuses the options.
std::optional<xml::SignatureContext> elementContext(const std::string& type,
                                                    const crypto::format::Signature::Xml& options) {
    if (type != crypto::constant::signature_xmldsig) {
        return std::nullopt;
    }
    crypto::format::Signature request;
    request.xml = options;
    try {
        xml::SignatureContext context = xml::requestContext(request);
        if (context.elementToSignXPath.empty() && context.referenceURI.empty()) {
            return std::nullopt;
        }
        return context;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Qt's codec of the encoding the parser read the document in (its own names for UTF-16 carry the byte order in
// brackets); null when Qt has none.
QTextCodec* readerCodec(const XMLCh* name) {
    if (name == nullptr) {
        return nullptr;
    }
    QString plain = QString::fromUtf16(name);
    plain.remove(' ').remove('(').remove(')');
    return QTextCodec::codecForName(plain.toLatin1());
}

// The text of the document's first bytes as the parser reads it: without a byte-order mark, every line end one line
// feed (the reader refuses a document of XML 1.1, which has more).
QString readerText(const xml::XmlDocument& document, boost::string_view bytes) {
    const xercesc::DOMDocument* dom = document;
    QTextCodec* codec = readerCodec(dom->getInputEncoding());
    if (codec == nullptr) {
        return QString();
    }
    QString text = codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    text.replace("\r\n", "\n");
    return text.replace('\r', '\n');
}

// The position of a place of the parser in its text; -1 past the text.
int positionOf(const std::vector<int>& lineStarts, const xml::TextPlace& place, int size) {
    if (place.line == 0 || place.column == 0 || place.line > lineStarts.size()) {
        return -1;
    }
    const auto position = static_cast<long long>(lineStarts[place.line - 1]) + static_cast<long long>(place.column) - 1;
    return position <= size ? static_cast<int>(position) : -1;
}

// The element's range in the reader's text, from where the parser stood after its tags (the content between them, or
// for an empty element its tag), and how much of the text holds it (up to its end tag's ">"). None where the text does
// not hold those tags there; the range of an element that goes on past the text ends with the text, whose last
// character may be one read in part.
struct Placed {
    TextRange range;
    int through;
};

std::optional<Placed> placeIn(const QString& text, const xml::ElementPlace& place) {
    std::vector<int> lineStarts{0};
    for (int i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) {
        lineStarts.push_back(i + 1);
    }
    const int start = positionOf(lineStarts, place.contentStart, text.size());
    if (start < 1 || text.at(start - 1) != '>') {
        return std::nullopt;
    }
    const int end = positionOf(lineStarts, place.end, text.size());
    if (end < 0) {
        return Placed{TextRange(start, text.size()), text.size() - 1};
    }
    // An end tag holds no "<" but its first, and no attribute value holds one.
    const int tag = text.at(end - 1) == '>' ? text.lastIndexOf('<', end - 1) : -1;
    if (place.end == place.contentStart) {
        return tag >= 0 ? std::optional<Placed>(Placed{TextRange(tag, end), end}) : std::nullopt;
    }
    if (tag < start || text.at(tag + 1) != '/') {
        return std::nullopt;
    }
    return Placed{TextRange(start, tag), end};
}

}  // namespace

bool signsElement(const std::string& type, const crypto::format::Signature::Xml& xml) {
    return elementContext(type, xml).has_value();
}

std::optional<TextRange> findSignedElement(boost::string_view document, std::size_t shownBytes, const QString& shown,
                                           const std::string& type, const crypto::format::Signature::Xml& xml,
                                           const Stopped& stopped) {
    const std::optional<xml::SignatureContext> context = elementContext(type, xml);
    if (!context) {
        return std::nullopt;
    }
    const bool byXPath = !context->elementToSignXPath.empty();
    const std::string& value = byXPath ? context->elementToSignXPath : context->referenceURI;
    // The warnings are spelled as the log readers that look for them expect them, "Coudn't" included.
    const char* const notFound = byXPath ? "Coudn't find xpath: " : "Coudn't find 'id' for referenceURI: ";
    const char* const notPlaced = byXPath ? "Coudn't find xpath: " : "Coudn't find referenceURI: ";
    const auto wanted = [&stopped] { return !stopped || !stopped(); };

    std::optional<xml::ElementPlace> place;
    QString read;
    try {
        if (byXPath) {
            // A request's XPath beyond the bounds is refused before the document is read, as signing refuses it.
            xml::checkXPath(converter::utf8_to_utf16(value));
        }
        const xml::XmlGlobalInitializer platforms;
        // The canonical form, which signing reads when it canonicalises.
        const xml::XmlSignatureInitializer signatures;
        const xml::XmlDocument parsed(document);
        const std::optional<std::size_t> order = wanted() ? xml::signedElementOrder(parsed, *context) : std::nullopt;
        if (!order) {
            if (wanted()) {
                warn(notFound, value);
            }
            return std::nullopt;
        }
        place = wanted() ? xml::elementPlace(document, *order) : std::nullopt;
        read = readerText(parsed, document.substr(0, shownBytes));
    } catch (const std::exception&) {
        // A document the reader refuses, an XPath that fails: signing refuses them too.
        warn(notFound, value);
        return std::nullopt;
    }
    if (!place) {
        if (wanted()) {
            warn(notPlaced, value);
        }
        return std::nullopt;
    }
    // The text shown must be the text the reader read, up to the element's end tag: otherwise (another encoding)
    // the place is not there.
    const int offset = shown.startsWith(QChar(0xFEFF)) ? 1 : 0;
    const std::optional<Placed> placed = placeIn(read, *place);
    if (!placed ||
        QStringRef(&shown, offset, std::min(placed->through, shown.size() - offset)) != read.leftRef(placed->through)) {
        warn(notPlaced, value);
        return std::nullopt;
    }
    return TextRange(placed->range.first + offset, placed->range.second + offset);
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
