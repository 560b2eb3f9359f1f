// The lines of a document's text that the signing dialog's preview shows: any text (UTF-16 code units as they come,
// lone surrogates and every line end the editor knows included), with limits and a range taken from the input's
// first bytes. Each line shown is no longer than its limit (a surrogate pair whole), there are no more lines than the
// limit, the text shown is the document's start with only line breaks put in (all of it when the count is not reached),
// a pair is never parted by one, and the range moves with its text: the characters it covers, line breaks aside, are
// those it covered, cut to what is shown.
#include "fuzz_support.h"

#include "signing/preview_lines.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

using namespace korvo::plugin;
using ui::internal::PreviewLines;
using ui::internal::TextRange;

bool endsLine(QChar c) {
    return c == '\n' || c == '\r' || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

QString withoutBreaks(QString text) {
    return text.remove('\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const int lineLength = 2 + data[0] % 16;
    const int lineCount = 1 + data[1] % 16;
    QString text;
    for (std::size_t i = 4; i + 1 < size; i += 2) {
        text.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
    }
    const int first = text.isEmpty() ? 0 : data[2] % (text.size() + 1);
    const int last = first + (text.isEmpty() ? 0 : data[3] % (text.size() - first + 1));
    const PreviewLines lines = ui::internal::previewLines(text, TextRange(first, last), lineLength, lineCount);

    int count = 1;
    int column = 0;
    for (int i = 0; i < lines.text.size(); ++i) {
        if (endsLine(lines.text[i])) {
            ++count;
            column = 0;
            continue;
        }
        ++column;
        KORVO_FUZZ_CHECK(column <= lineLength);
        // A break put in never stands between a high surrogate and the low one that completes it.
        if (lines.text[i] == '\n' && i > 0 && i + 1 < lines.text.size()) {
            KORVO_FUZZ_CHECK(!(lines.text[i - 1].isHighSurrogate() && lines.text[i + 1].isLowSurrogate()) ||
                             text.contains(lines.text.mid(i - 1, 3)));
        }
    }
    KORVO_FUZZ_CHECK(count <= lineCount);

    // The document's start, line breaks put in; all of it while the count is not reached.
    const QString shown = withoutBreaks(lines.text);
    const QString all = withoutBreaks(text);
    KORVO_FUZZ_CHECK(all.left(shown.size()) == shown);
    if (count < lineCount) {
        KORVO_FUZZ_CHECK(shown == all);
    }

    // The range covers what it covered, cut to what is shown.
    if (lines.range) {
        KORVO_FUZZ_CHECK(0 <= lines.range->first && lines.range->first <= lines.range->second &&
                         lines.range->second <= lines.text.size());
        const QString moved =
            withoutBreaks(lines.text.mid(lines.range->first, lines.range->second - lines.range->first));
        const QString covered = withoutBreaks(text.mid(first, last - first));
        KORVO_FUZZ_CHECK(covered.left(moved.size()) == moved);
        if (shown == all) {
            KORVO_FUZZ_CHECK(moved == covered);
        }
    }
    return 0;
}
