#include "signing/preview_lines.h"

#include <algorithm>
#include <vector>

namespace korvo::plugin::ui::internal {

namespace {

// The characters after which the editor's document begins a new line (a block of its own).
bool endsLine(QChar c) {
    switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case QChar::ParagraphSeparator:
        case 0xFDD0:  // the document's frame marks
        case 0xFDD1:
            return true;
        default:
            return false;
    }
}

}  // namespace

PreviewLines previewLines(const QString& text, const std::optional<TextRange>& range, int lineLength, int lineCount) {
    PreviewLines lines;
    lines.text.reserve(text.size() + text.size() / lineLength + 1);
    // Positions of `text` before which a line break was put.
    std::vector<int> breaks;
    int end = text.size();
    int count = 1;
    int column = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (endsLine(c)) {
            if (count == lineCount) {
                end = i;
                break;
            }
            lines.text += c;
            ++count;
            column = 0;
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const int width = pair ? 2 : 1;
        if (column > 0 && column + width > lineLength) {
            if (count == lineCount) {
                end = i;
                break;
            }
            lines.text += QLatin1Char('\n');
            breaks.push_back(i);
            ++count;
            column = 0;
        }
        lines.text += c;
        if (pair) {
            lines.text += text[++i];
        }
        column += width;
    }
    if (range && range->first < end) {
        // The start moves past a break put right before it, the end stays before one.
        const auto before = [&breaks](int position, bool atStart) {
            const auto found = atStart ? std::upper_bound(breaks.begin(), breaks.end(), position)
                                       : std::lower_bound(breaks.begin(), breaks.end(), position);
            return position + static_cast<int>(found - breaks.begin());
        };
        const int from = before(range->first, true);
        // An empty range right after a break stays empty.
        lines.range = TextRange(from, std::max(from, before(std::min(range->second, end), false)));
    }
    return lines;
}

}  // namespace korvo::plugin::ui::internal
