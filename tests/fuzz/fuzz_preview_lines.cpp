// The lines of a document's text that the signing dialog's preview shows: any text (UTF-16 code units as they come,
// lone surrogates and every line end the editor knows included), with limits and a range taken from the input's
// first bytes. Each line shown is no longer than its limit (a surrogate pair whole), each paragraph holds no more
// lines and characters than its limits, every line end is a line separator within a paragraph or a line feed at its
// end, the text shown is all of the document with only line breaks put in, a pair is never parted by one, and the
// range moves with its text: the characters it covers, line breaks aside, are those it covered.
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
    return c == '\n' || c == '\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
           c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

// The text with its line ends left out, whichever they are.
QString withoutBreaks(const QString& text) {
    QString kept;
    for (const QChar c : text) {
        if (!endsLine(c)) {
            kept += c;
        }
    }
    return kept;
}

// High and low surrogates with a line end between them.
int partedPairs(const QString& text) {
    int parted = 0;
    for (int i = 1; i + 1 < text.size(); ++i) {
        parted += endsLine(text[i]) && text[i - 1].isHighSurrogate() && text[i + 1].isLowSurrogate() ? 1 : 0;
    }
    return parted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const int lineLength = 2 + data[0] % 16;
    const int blockLines = 1 + data[1] % 16;
    const int blockLength = lineLength + 1 + (data[1] / 16) * 4;
    QString text;
    for (std::size_t i = 4; i + 1 < size; i += 2) {
        text.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
    }
    const int first = text.isEmpty() ? 0 : data[2] % (text.size() + 1);
    const int last = first + (text.isEmpty() ? 0 : data[3] % (text.size() - first + 1));
    const PreviewLines lines =
        ui::internal::previewLines(text, TextRange(first, last), lineLength, blockLines, blockLength);

    int column = 0;
    int paragraphLines = 1;
    int paragraphLength = 0;
    int lineEnds = 0;
    for (int i = 0; i < lines.text.size(); ++i) {
        const QChar c = lines.text[i];
        if (endsLine(c)) {
            // Every line end is one of the two the preview writes.
            KORVO_FUZZ_CHECK(c == '\n' || c == QChar::LineSeparator);
            ++lineEnds;
            column = 0;
            if (c == '\n') {
                paragraphLines = 1;
                paragraphLength = 0;
            } else {
                ++paragraphLines;
                ++paragraphLength;
            }
            KORVO_FUZZ_CHECK(paragraphLines <= blockLines);
            continue;
        }
        ++column;
        ++paragraphLength;
        KORVO_FUZZ_CHECK(column <= lineLength);
        KORVO_FUZZ_CHECK(paragraphLength <= blockLength);
    }
    // A break put in never stands between a high surrogate and the low one that completes it: there are no more
    // surrogates parted by a line end than the document had.
    KORVO_FUZZ_CHECK(partedPairs(lines.text) <= partedPairs(text));

    // All of the document, line breaks put in: the line ends it had, and more.
    KORVO_FUZZ_CHECK(withoutBreaks(lines.text) == withoutBreaks(text));
    int textEnds = 0;
    for (const QChar c : text) {
        textEnds += endsLine(c) ? 1 : 0;
    }
    KORVO_FUZZ_CHECK(lineEnds >= textEnds);

    // The range covers what it covered.
    KORVO_FUZZ_CHECK(lines.range.has_value());
    KORVO_FUZZ_CHECK(0 <= lines.range->first && lines.range->first <= lines.range->second &&
                     lines.range->second <= lines.text.size());
    const QString moved = withoutBreaks(lines.text.mid(lines.range->first, lines.range->second - lines.range->first));
    KORVO_FUZZ_CHECK(moved == withoutBreaks(text.mid(first, last - first)));
    return 0;
}
