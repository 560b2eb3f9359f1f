#include "signing/preview_reading.h"

#include "shared/converter.h"
#include "shared/encoding_detector.h"
#include "signing/document_item_widget.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDocument>
#include <QThread>

#include <boost/optional.hpp>

#include <algorithm>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::ui::internal {

namespace {

QString decodeUtf16(boost::string_view bytes, bool bigEndian) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t from = 0;
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        bigEndian = false;
        from = 2;
    } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        bigEndian = true;
        from = 2;
    }
    QString text;
    text.reserve(static_cast<int>((bytes.size() - from) / 2));
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        const auto unit =
            static_cast<char16_t>(bigEndian ? (byte(i) << 8) | byte(i + 1) : byte(i) | (byte(i + 1) << 8));
        text.append(QChar(unit));
    }
    return text;
}

}  // namespace

PreviewDocument previewDocument(const TextPreview& preview, const QFont& font, QThread* owner) {
    auto made = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
    QTextDocument* const document = made->get();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setPlainText(preview.text);
    if (preview.highlight) {
        paintHighlight(document, preview.highlight->first, preview.highlight->second);
    }
    // The editor gives every paragraph a layout object when it takes the document, laid out or not: made here, they
    // cost the GUI thread nothing.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        block.layout();
    }
    document->moveToThread(owner);
    return made;
}

FileInfo signedRecord(const FileInfo& record) {
    FileInfo shown = record;
    if (!shown.path.empty()) {
        shown.content.clear();
    }
    return shown;
}

QString decodePreviewText(boost::string_view bytes) {
    const int size = static_cast<int>(bytes.size());
    switch (EncodingDetector::detect(bytes)) {
        case EncodingDetector::singleByte:
        case EncodingDetector::ascii:
            // Not the locale's codec: the platform keeps that UTF-8 on Linux, for file names.
            return converter::internal::cp1251codec()->toUnicode(bytes.data(), size);
        case EncodingDetector::utf16le:
            return decodeUtf16(bytes, false);
        case EncodingDetector::utf16be:
            return decodeUtf16(bytes, true);
        default:
            return QString::fromUtf8(bytes.data(), size);
    }
}

TextPreview readTextPreview(const FileInfo& record, const KeptDocument* shown, const std::string& type,
                            const crypto::format::Signature::Xml& xml, const Stopped& stopped) {
    const std::unique_ptr<std::istream> in =
        shown ? FileInfo::toRaw(record, *shown) : FileInfo::toRaw(signedRecord(record));
    TextPreview preview;
    preview.highlightAsked = signsElement(type, xml);
    // The element signed is found in the whole document, as signing reads it; otherwise the bytes shown are kept and
    // the others of a document given inline are counted (a kept file knows its size).
    const std::uint64_t keep = preview.highlightAsked ? documentReadLimit : textPreviewLimit;
    std::string bytes;
    std::uint64_t total = 0;
    std::vector<char> block(1 << 16);
    while (!(shown != nullptr && bytes.size() >= keep) && (!stopped || !stopped())) {
        in->read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto count = static_cast<std::size_t>(in->gcount());
        if (count == 0) {
            break;
        }
        bytes.append(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count, keep - bytes.size())));
        total += count;
    }
    preview.documentBytes = shown != nullptr ? shown->size() : total;
    preview.shownBytes = std::min<std::uint64_t>(bytes.size(), textPreviewLimit);

    // The editor keeps each CR LF and each lone CR as one line break: the same text here keeps positions equal.
    const QString text = decodePreviewText(boost::string_view(bytes.data(), preview.shownBytes))
                             .replace("\r\n", "\n")
                             .replace('\r', '\n');
    std::optional<TextRange> highlight;
    if (preview.highlightAsked && bytes.size() == preview.documentBytes) {
        highlight = findSignedElement(bytes, preview.shownBytes, text, type, xml, stopped);
    }
    PreviewLines lines = previewLines(text, highlight);
    preview.text = std::move(lines.text);
    preview.highlight = lines.range;
    return preview;
}

QImage readPicture(const FileInfo& record, const KeptDocument* shown, int limit) {
    const boost::optional<std::string> read = shown ? FileInfo::readAtMost(record, *shown, previewSizeLimit)
                                                    : FileInfo::readAtMost(signedRecord(record), previewSizeLimit);
    if (!read) {
        return QImage();
    }
    QByteArray bytes = QByteArray::fromRawData(read->data(), static_cast<int>(read->size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAutoDetectImageFormat(true);
    reader.setDecideFormatFromContent(true);
    // A wide picture is decoded small where its format can (JPEG); the others are scaled once read.
    const QSize size = reader.size();
    if (size.width() > limit && reader.transformation() == QImageIOHandler::TransformationNone) {
        reader.setScaledSize(QSize(limit + 1, std::max(1, static_cast<int>(static_cast<long long>(size.height()) *
                                                                           (limit + 1) / size.width()))));
    }
    const QImage image = reader.read();
    return image.width() > limit ? image.scaledToWidth(limit + 1, Qt::FastTransformation) : image;
}

}  // namespace korvo::plugin::ui::internal
