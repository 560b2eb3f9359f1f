#pragma once

#include "crypto_core/format/signature.h"
#include "shared/file_info.h"
#include "signing/preview_highlight.h"

#include <QImage>
#include <QString>

#include <boost/utility/string_view.hpp>

#include <optional>

// What the document page's preview reads, run on a pool thread: the picture, or the first part of the text with the
// range of the element that the signature covers.
namespace korvo::plugin::ui::internal {

struct TextPreview {
    // Line breaks as the editor keeps them: every CR LF and lone CR is one LF.
    QString text;
    // The request names an element to highlight (by identifier or XPath).
    bool highlightAsked = false;
    std::optional<TextRange> highlight;
};

// The text as the detector reads the bytes: single-byte text and ASCII with the locale's 8-bit codec, UTF-16 in the
// byte order it was found in (a byte-order mark decides when there is one), anything else as UTF-8.
QString decodePreviewText(boost::string_view bytes);

// The first part of the document as text, and the highlight range when the options name an element.
TextPreview readTextPreview(const FileInfo& record, const crypto::format::Signature::Xml& xml);

// The picture: the file's bytes as they are, or the inline content (decoded when its encoding is exactly "base64").
// A null image when the bytes are no picture.
QImage readPicture(const FileInfo& record);

}  // namespace korvo::plugin::ui::internal
