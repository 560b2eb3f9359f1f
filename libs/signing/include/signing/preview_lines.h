#pragma once

#include "signing/preview_highlight.h"

#include <QString>

#include <optional>

// The lines of a document's text that the page's preview shows.
namespace korvo::plugin::ui::internal {

// What the page's editor is given of a text: all of it, in lines of at most previewLineLength characters (a longer
// one goes on on the next lines), a few lines to a paragraph of the editor's document: at most previewBlockLines
// lines and previewBlockLength characters. The editor lays out a whole paragraph at a time, when it shows, and walks
// every paragraph it holds whenever it is shown or resized: a page costs the GUI thread little whatever the shape of
// its document (a line of a mebibyte, a huge word, a long run of combining marks, a million empty lines), and every
// line read can be scrolled to.
inline constexpr int previewLineLength = 256;
inline constexpr int previewBlockLines = 128;
inline constexpr int previewBlockLength = 4096;

// A text as the page's editor is given it (lines of at most previewLineLength characters, a character and the
// surrogate that completes it never parted; a line ends in a line separator within a paragraph and in a line feed
// at its end, whatever ended it in the text), and a range of the text moved along with it.
struct PreviewLines {
    QString text;
    std::optional<TextRange> range;
};
// (The limits are parameters for the tests and the fuzz target only; blockLength is at least lineLength + 1.)
PreviewLines previewLines(const QString& text, const std::optional<TextRange>& range = std::nullopt,
                          int lineLength = previewLineLength, int blockLines = previewBlockLines,
                          int blockLength = previewBlockLength);

}  // namespace korvo::plugin::ui::internal
