#pragma once

#include "signing/preview_highlight.h"

#include <QString>

#include <optional>

// The lines of a document's text that the page's preview shows.
namespace korvo::plugin::ui::internal {

// What the page's editor is given of a text: lines of at most previewLineLength characters, a longer one going on on
// the next lines, and no more than previewLineCount lines, from the document's start. The editor lays out a whole
// line at a time, and every line it holds costs the GUI thread whenever it is shown or resized: a page costs little
// whatever the shape of its document (a line of a mebibyte, a huge word, a long run of combining marks).
inline constexpr int previewLineLength = 256;
inline constexpr int previewLineCount = 65536;

// A text as the page's editor is given it (lines of at most previewLineLength characters, at most previewLineCount of
// them, a character and the surrogate that completes it never parted), and a range of the text moved along with it,
// cut to what is shown.
struct PreviewLines {
    QString text;
    std::optional<TextRange> range;
};
// (The limits are parameters for the tests and the fuzz target only.)
PreviewLines previewLines(const QString& text, const std::optional<TextRange>& range = std::nullopt,
                          int lineLength = previewLineLength, int lineCount = previewLineCount);

}  // namespace korvo::plugin::ui::internal
