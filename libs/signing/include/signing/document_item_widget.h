#pragma once

#include "crypto_core/format/signature.h"
#include "crypto_core/forward.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "shared/wrapper.h"

#include <QMetaType>
#include <QPointer>
#include <QStackedWidget>

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QCheckBox;
class QHBoxLayout;
class QImage;
class QLabel;
class QPixmap;
class QPlainTextEdit;
class QVBoxLayout;

Q_DECLARE_METATYPE(std::exception_ptr)

namespace korvo::plugin {

class ProgressWrapper;

namespace ui {

namespace internal {
// The formats that can be previewed, and those of them previewed as text; lower-case extensions with their dot.
extern const std::set<std::string> supportedFormats;
extern const std::set<std::string> plainTextFormats;
// Larger documents are not previewed.
inline constexpr std::uint64_t previewSizeLimit = 52428800;
// The text preview shows at most this many bytes of the document.
inline constexpr std::size_t textPreviewLimit = 1048576;
// The most of a document the preview reads to find the element signed in it: the largest document the host signs.
inline constexpr std::uint64_t documentReadLimit = 104857600;
// What the page says beside a preview that shows less than the document: how much of how much, in words; empty when
// it shows all of it.
QString previewNote(std::uint64_t shownBytes, std::uint64_t documentBytes);
// Logs a failure of the page's background work as a warning "visualization: <what>", with the reason when there is
// one; nothing it is given may escape into Qt's event loop.
void logFailure(const char* what, const std::exception_ptr& error);
// A tooltip that shows the text as written: Qt takes a tooltip whose first line looks like markup for rich text.
QString plainToolTip(const QString& text);
}  // namespace internal

// One document of a signing request in the signing dialog's list: its name and details, and a read-only preview of
// it that unfolds on request (text with the signed XML element painted, or a picture). Only regular files are shown,
// and a document is shown as signing reads it: a path is its file, read once and kept (shownDocument()), and both
// the preview and the signature read that. The file's details and its preview are read, a picture scaled and a text
// made into the editor's lines on pool threads, never on the GUI thread, which lays out only the lines in view; what
// runs there still when the page goes stops. Where the page shows less than the document (the first mebibyte of a
// larger text, or its details only), it says so beside the preview: how much of how much.
//
// An edition derives from it and, in its constructor: fixes the page's size, adds createDocumentPage() as page 1,
// caps contentWidget's height and calls createConnectDocumentItem().
class DocumentItemWidget : public QStackedWidget {
    Q_OBJECT

public:
    struct Params {
        Params(const FileInfo& fileInfo, const boost::shared_ptr<crypto::ICertificate>& certificate,
               boost::string_view type, bool single, const crypto::format::Signature::Xml& xml);

        // The request's record; it must outlive the page.
        const FileInfo& fileInfo;
        // The dialog's chosen certificate, as it is at each moment (may be null).
        const boost::shared_ptr<crypto::ICertificate>& certificate;
        // The signature type that applies to this document.
        std::string type;
        // The request holds this one document only.
        bool single;
        crypto::format::Signature::Xml xml;
    };

    DocumentItemWidget(const Params& params, QWidget* parent);
    ~DocumentItemWidget() override;

    // The file as the page read it, which is what its preview shows and what is signed; null for a document given
    // inline, and until the details arrive.
    const std::shared_ptr<const KeptDocument>& shownDocument() const { return shown_; }

    using QStackedWidget::setGeometry;

signals:
    void layoutUpdated();
    // Asks for the document's details; createConnectDocumentItem emits it once.
    void adjustLayout();
    // The document's details could not be read (a missing file, one that is not a regular file, bad content).
    void adjustFailed(std::exception_ptr reason);
    // Once: the document is shown, with its details and, for a single document, the preview it opens with.
    void loadFinished();

public slots:
    // Loads the preview the first time the check box is checked, then sizes the page for the check box's state.
    void updateLayout();

protected:
    // The header row; it must create headerCheckBox.
    virtual QHBoxLayout* createHeaderDocumentPageLayout() = 0;
    // The label under the preview, or null.
    virtual QLabel* createDocumentDetailsLabel() = 0;
    // The row of actions.
    virtual QHBoxLayout* createNavigationLayout() = 0;
    // Shows or hides the preview area and sets the page's height.
    virtual void setGeometry(bool expanded) = 0;
    // What is shown for a picture.
    virtual QPixmap createPreview(const QImage& image) const = 0;
    // Fills the page from fileWrapper once the details are known and shows page 1.
    virtual void fillDocumentItem() = 0;
    // Enables the preview switch, or disables it with the attention icon saying why.
    virtual void setDocumentHeaderEnabled(bool enabled);
    // Pictures wider than this are read scaled to one pixel more, in proportion.
    virtual int pictureLimit() const;
    // The room the note beside the preview takes in the page's height (0 while it is hidden).
    int noteHeight() const;

    QWidget* createDocumentPage();
    QStackedWidget* createContentWidget();
    void createConnectDocumentItem();
    // No preview can be offered: the document is too large or of a format without preview.
    bool checkDisabledHeader() const;
    bool checkSupportFormats(const std::string& extension) const;
    void showAttentionIcon(bool sizeExceeded) const;

    // Empty until the details arrive.
    std::optional<Wrapper<FileInfo>> fileWrapper;
    QStackedWidget* contentWidget = nullptr;
    QCheckBox* headerCheckBox = nullptr;
    Params params;
    QLabel* imageLabel = nullptr;
    QLabel* attentionLabel = nullptr;
    bool previewLoaded = false;

private:
    void readDetails();
    void loadPreview();
    void loadPicture();
    void loadText();
    void previewDone();
    // A preview whose job failed: logged, and the note says none of the document is shown.
    void previewFailed(const std::exception_ptr& error);
    void announceLoaded();
    // Says how much of the document the page shows (`text`, empty when all of it): beside the preview while it is
    // open or, for a document shown as its details only, always.
    void setNote(const QString& text, bool withoutPreview);

    QPlainTextEdit* textEdit_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QVBoxLayout* bottomLayout_ = nullptr;
    bool noteWithoutPreview_ = false;
    QPointer<ProgressWrapper> previewBusy_;
    // The document's size as its details found it.
    std::uint64_t fileSize_ = 0;
    std::shared_ptr<const KeptDocument> shown_;
    bool previewLoading_ = false;
    bool loadAnnounced_ = false;
    // Set when the page goes: its jobs still running end their searches.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ui
}  // namespace korvo::plugin
