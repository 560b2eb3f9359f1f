#pragma once

#include "crypto_core/format/signature.h"

#include <QString>

#include <boost/utility/string_view.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QPlainTextEdit;
class QTextDocument;

// The element that a signature covers in the text of a document preview, and how it is painted. Ranges are (first,
// last) code-unit positions of the text. The element is the one signing finds in the document, placed where the XML
// reader read it, never searched for in the text: a name or value that only looks like it (in a comment, a CDATA
// section, an attribute value, an instruction) is not it.
namespace korvo::plugin::ui {

namespace constant {
inline constexpr char highlightColor[] = "#32A1FD";
}  // namespace constant

namespace internal {

using TextRange = std::pair<int, int>;
// True once the search is no longer wanted.
using Stopped = std::function<bool()>;

// A signature of that type with those XML options covers one element of the document (named by elementToSignXPath
// or, without one, referenceURI), rather than all of it: an XML signature whose options name one.
bool signsElement(const std::string& type, const crypto::format::Signature::Xml& xml);

// Where, in `shown`, the element stands that a signature of that type with those options covers in `document` (its
// bytes as signing reads them, whole): from just after the ">" of its start tag to the "<" of its end tag, and for an
// empty element its tag. `shown` is the text of the document's first `shownBytes` bytes as the preview shows it (line
// ends as the editor keeps them: every CR LF and lone CR one LF). None, with a warning ("Coudn't find 'id' for
// referenceURI: ", "Coudn't find referenceURI: " or "Coudn't find xpath: " and the value), when the reader refuses the
// document, signing finds no single element, the element starts past the text shown, or the text shown up to it is not
// the text the reader read (another encoding); the end of a range past the text shown is the text's end. The document
// is read with the reader's own set-up and bounds, off the GUI thread; `stopped`, asked between steps, ends the search
// as if nothing were found.
std::optional<TextRange> findSignedElement(boost::string_view document, std::size_t shownBytes, const QString& shown,
                                           const std::string& type, const crypto::format::Signature::Xml& xml,
                                           const Stopped& stopped = {});

// Paints [from, to) of the document with the highlight colour.
void paintHighlight(QTextDocument* document, int from, int to);
// Puts the editor's cursor at the position and scrolls the editor so that it shows.
void showPosition(QPlainTextEdit* editor, int position);
// Both: paints [from, to) and scrolls the editor to its end.
void highlightText(QPlainTextEdit* editor, int from, int to);

}  // namespace internal
}  // namespace korvo::plugin::ui
