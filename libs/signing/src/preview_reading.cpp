#include "signing/preview_reading.h"

#include "shared/converter.h"
#include "shared/encoding_detector.h"
#include "signing/document_item_widget.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <istream>
#include <memory>
#include <string>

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

QByteArray readAll(std::istream& in) {
    QByteArray bytes;
    char block[4096];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.append(block, static_cast<int>(in.gcount()));
    }
    return bytes;
}

}  // namespace

QString decodePreviewText(boost::string_view bytes) {
    const int size = static_cast<int>(bytes.size());
    switch (EncodingDetector::detect(bytes)) {
        case EncodingDetector::singleByte:
        case EncodingDetector::ascii:
            return QString::fromLocal8Bit(bytes.data(), size);
        case EncodingDetector::utf16le:
            return decodeUtf16(bytes, false);
        case EncodingDetector::utf16be:
            return decodeUtf16(bytes, true);
        default:
            return QString::fromUtf8(bytes.data(), size);
    }
}

TextPreview readTextPreview(const FileInfo& record, const crypto::format::Signature::Xml& xml) {
    const std::unique_ptr<std::istream> in = FileInfo::toRaw(record);
    std::string bytes(textPreviewLimit, '\0');
    in->read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in->gcount()));

    TextPreview preview;
    // The editor keeps each CR LF and each lone CR as one line break: the same text here keeps positions equal.
    preview.text = decodePreviewText(bytes).replace("\r\n", "\n").replace('\r', '\n');
    if (!xml.referenceURI.empty()) {
        preview.highlightAsked = true;
        preview.highlight = findReferenceUri(preview.text, converter::utf8_to_qs(xml.referenceURI));
    } else if (!xml.elementToSignXPath.empty()) {
        preview.highlightAsked = true;
        preview.highlight = findXPath(preview.text, converter::utf8_to_qs(xml.elementToSignXPath));
    }
    return preview;
}

QImage readPicture(const FileInfo& record) {
    QByteArray bytes;
    if (!record.path.empty()) {
        // The file's own bytes, whatever the record says of its encoding; only a regular file is opened.
        FileInfo file;
        file.path = record.path;
        bytes = readAll(*FileInfo::toRaw(file));
    } else if (record.contentEncoding == plugin::constant::encoding_base64) {
        bytes = QByteArray::fromBase64(QByteArray::fromStdString(record.content));
    } else {
        bytes = QByteArray::fromStdString(record.content);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAutoDetectImageFormat(true);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

}  // namespace korvo::plugin::ui::internal
