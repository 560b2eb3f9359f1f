#pragma once

#include "crypto_core/format/signature.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "signing/preview_highlight.h"
#include "signing/preview_lines.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTextDocument;
class QThread;

// What the document page's preview reads, run on a pool thread: the picture, or the first part of the text with the
// range of the element that the signature covers.
namespace korvo::plugin::ui::internal {

struct TextPreview {
    // As the editor shows it: line breaks as the editor keeps them (every CR LF and lone CR is one LF), long lines
    // broken.
    QString text;
    // The signature covers one element of the document, which the preview marks.
    bool highlightAsked = false;
    // The element's range in `text`; none when it is not found or not among the lines shown.
    std::optional<TextRange> highlight;
    // How many bytes of the document the text shows (its first), and how many the document has.
    std::uint64_t shownBytes = 0;
    std::uint64_t documentBytes = 0;
};

// A document made on a pool thread for an editor of the GUI thread: the editor takes it (release()) as its child,
// else it goes with its last holder.
using PreviewDocument = std::shared_ptr<std::unique_ptr<QTextDocument>>;

// The preview's text as a document of the page's editor, made on the pool thread rather than on the GUI thread, in
// the editor's font, with the element painted and every paragraph's layout object made, then given to `owner`, the
// GUI thread.
PreviewDocument previewDocument(const TextPreview& preview, const QFont& font, QThread* owner);

// The record as signing reads it: a document given by path is its file, whatever content the record also carries,
// so it is measured, capped and previewed from the file.
FileInfo signedRecord(const FileInfo& record);

// The text as the detector reads the bytes: single-byte text and ASCII as CP1251 (the host's 8-bit code page,
// whatever the locale's codec is), UTF-16 in the byte order it was found in (a byte-order mark decides when there is
// one), anything else as UTF-8.
QString decodePreviewText(boost::string_view bytes);

// The first part of the document as text (its first textPreviewLimit bytes), read as signing reads it (from `shown`,
// the file as the page keeps it, when the document is given by path), and the range of the element that a signature
// of that type with those XML options covers, found in the whole document as signing finds it; reading and search end
// early, without a range, once `stopped` answers true.
TextPreview readTextPreview(const FileInfo& record, const KeptDocument* shown, const std::string& type,
                            const crypto::format::Signature::Xml& xml, const Stopped& stopped = {});

// The picture as signing reads the document (from `shown` like the text; inline base64 with the signing reader's
// decoder); one wider than `limit` pixels comes scaled to limit + 1 in proportion, here on the pool thread rather
// than on the GUI thread. A null image when the bytes are no picture or more than the preview's size limit.
QImage readPicture(const FileInfo& record, const KeptDocument* shown, int limit);

}  // namespace korvo::plugin::ui::internal
