#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QPlainTextEdit;
class QTextDocument;

// Where the element that a signature covers lies in the text of a document preview, and how it is painted. Ranges
// are (first, last) code-unit positions: from just after the ">" of the element's start tag to the "<" of its end
// tag. Values from requests and names from documents are matched literally, never as regular expressions. Every
// search is linear in the text and stays within its range; `stopped`, asked now and then, ends it early (the dialog
// that wanted it has gone), as if nothing were found.
namespace korvo::plugin::ui {

namespace constant {
inline constexpr char highlightColor[] = "#32A1FD";
}  // namespace constant

namespace internal {

using TextRange = std::pair<int, int>;
// True once the search is no longer wanted.
using Stopped = std::function<bool()>;

// The content range of the n-th element of that name (1-based; any prefix, and any name that ends with it, counts)
// that starts at or after the range's first position and ends at or before its last, with its nested start and end
// tags balanced.
std::optional<TextRange> getTagContent(const QString& text, const QString& name, int n, const TextRange& range);

// The content of the element whose id, Id or ID attribute has exactly that value in double quotes; logs a warning
// when there is none.
std::optional<TextRange> findReferenceUri(const QString& text, const QString& value, const Stopped& stopped = {});

// The content of the element that the XPath selects in the text parsed as XML, found in the text by the names and
// positions of its ancestors; logs a warning when the text does not parse, the XPath fails or selects nothing, or the
// element cannot be placed.
std::optional<TextRange> findXPath(const QString& text, const QString& xpath, const Stopped& stopped = {});

// Paints [from, to) of the document with the highlight colour.
void paintHighlight(QTextDocument* document, int from, int to);
// Puts the editor's cursor at the position and scrolls the editor so that it shows.
void showPosition(QPlainTextEdit* editor, int position);
// Both: paints [from, to) and scrolls the editor to its end.
void highlightText(QPlainTextEdit* editor, int from, int to);

}  // namespace internal
}  // namespace korvo::plugin::ui
