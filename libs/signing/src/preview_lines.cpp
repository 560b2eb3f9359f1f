#include "signing/preview_lines.h"

#include <algorithm>
#include <vector>

namespace korvo::plugin::ui::internal {

namespace {

// The characters after which the editor begins a new line: those that end its document's paragraphs, and the line
// separator.
bool endsLine(QChar c) {
    switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xFDD0:  // the document's frame marks
        case 0xFDD1:
            return true;
        default:
            return false;
    }
}

// Ends lines, putting each in the paragraph it fits in.
class Paragraphs {
public:
    Paragraphs(QString& text, int lineLength, int blockLines, int blockLength)
        : text_(text), lineLength_(lineLength), blockLines_(blockLines), blockLength_(blockLength) {}

    // A line ends: within the paragraph while a line of the full length still fits into it, else with it.
    void endLine() {
        if (lines_ + 1 > blockLines_ || length_ + 1 + lineLength_ > blockLength_) {
            text_ += QLatin1Char('\n');
            lines_ = 1;
            length_ = 0;
        } else {
            text_ += QChar(QChar::LineSeparator);
            ++lines_;
            ++length_;
        }
    }

    void add(int width) { length_ += width; }

private:
    QString& text_;
    const int lineLength_;
    const int blockLines_;
    const int blockLength_;
    int lines_ = 1;
    int length_ = 0;
};

}  // namespace

PreviewLines previewLines(const QString& text, const std::optional<TextRange>& range, int lineLength, int blockLines,
                          int blockLength) {
    PreviewLines lines;
    lines.text.reserve(text.size() + text.size() / lineLength + 1);
    Paragraphs paragraphs(lines.text, lineLength, blockLines, std::max(blockLength, lineLength + 1));
    // Positions of `text` before which a line break was put.
    std::vector<int> breaks;
    int column = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (endsLine(c)) {
            // In place of the character: positions stay.
            paragraphs.endLine();
            column = 0;
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const int width = pair ? 2 : 1;
        if (column > 0 && column + width > lineLength) {
            paragraphs.endLine();
            breaks.push_back(i);
            column = 0;
        }
        lines.text += c;
        if (pair) {
            lines.text += text[++i];
        }
        column += width;
        paragraphs.add(width);
    }
    if (range) {
        // The start moves past a break put right before it, the end stays before one.
        const auto before = [&breaks](int position, bool atStart) {
            const auto found = atStart ? std::upper_bound(breaks.begin(), breaks.end(), position)
                                       : std::lower_bound(breaks.begin(), breaks.end(), position);
            return position + static_cast<int>(found - breaks.begin());
        };
        const int first = std::clamp(range->first, 0, static_cast<int>(text.size()));
        const int from = before(first, true);
        // An empty range right after a break stays empty.
        lines.range = TextRange(
            from, std::max(from, before(std::clamp(range->second, first, static_cast<int>(text.size())), false)));
    }
    return lines;
}

}  // namespace korvo::plugin::ui::internal
