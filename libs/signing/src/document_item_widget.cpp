/*
 * Shows one document to be signed, with its details and a preview loaded on demand.
 * createConnectDocumentItem starts readDetails, whose worker keeps the file as read and hands the
 * details to the widget. When the header is first checked, updateLayout starts the preview, and a
 * second worker reads a picture or text from that kept copy. Handlers bring results back to the
 * widget, and loadFinished goes out once, after the details and any preview begun with them. The
 * shared flag gone_ tells running jobs that the widget no longer exists.
 */
#include "signing/document_item_widget.h"

#include "shared/constants.h"
#include "shared/tools.h"
#include "shared/worker.h"
#include "signing/preview_reading.h"
#include "ui/gui_registry.h"
#include "ui/progress_wrapper.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <boost/log/trivial.hpp>

#include <cmath>
#include <iterator>
#include <limits>

namespace korvo::plugin::ui {

namespace {

// A size as the note gives it: in the largest unit it reaches, to a tenth ("3,5 МБ", "1 МБ").
QString sizeText(std::uint64_t bytes) {
    static const char* const units[] = {"Б", "КБ", "МБ", "ГБ"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes);
    // Stops at the last unit, so larger sizes stay in ГБ. The unit is chosen before rounding: 1
    // 048 575 bytes read "1024 КБ".
    while (unit + 1 < std::size(units) && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    const double tenths = std::round(value * 10) / 10;
    // Whole values lose the decimal: 2048 bytes give "2 КБ", while 1536 give "1,5 КБ" with a
    // decimal comma.
    const QString number = tenths == std::floor(tenths) ? QString::number(tenths, 'f', 0)
                                                        : QString::number(tenths, 'f', 1).replace('.', ',');
    return number + " " + QString::fromUtf8(units[unit]);
}

// The size in bytes, its digits grouped by three.
QString exactSizeText(std::uint64_t bytes) {
    QString digits = QString::number(bytes);
    // Works from the right, so an insertion does not shift the positions still to come: 1234567
    // becomes "1234 567", then "1 234 567". The loop stops above 0, which keeps "123" free of a
    // leading space.
    for (int at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, ' ');
    }
    return digits + " Б";
}

}  // namespace

namespace internal {
const std::set<std::string> supportedFormats = {".jpeg", ".jpg", ".png", ".txt", ".xml"};
// The supported formats that loadPreview reads into the text editor; the names are lower case and
// start with the dot.
const std::set<std::string> plainTextFormats = {".txt", ".xml"};

void logFailure(const char* what, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "visualization: " << what << ": " << e.what();
    } catch (...) {
        BOOST_LOG_TRIVIAL(warning) << "visualization: " << what;
    }
}
// A tooltip guesses its format from the text, so a document name that looks like markup would be
// rendered as such. Such text is converted to rich text that displays it literally, with spaces
// and line breaks kept.
QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

QString previewNote(std::uint64_t shownBytes, std::uint64_t documentBytes) {
    // Nothing to note when all of it is shown. An empty document, 0 of 0, ends here too.
    if (shownBytes >= documentBytes) {
        return QString();
    }
    QString shown = sizeText(shownBytes);
    QString whole = sizeText(documentBytes);
    // Sizes that round alike would read as all of it.
    if (shown == whole) {
        // For example, 1 048 576 of 1 048 600 bytes would read "1 МБ" twice, so both sizes are
        // given in bytes.
        shown = exactSizeText(shownBytes);
        whole = exactSizeText(documentBytes);
    }
    return shownBytes == 0
               ? QStringLiteral("Содержимое не показано (0 Б из %1).\nПодписывается весь документ.").arg(whole)
               : QStringLiteral("Показан первый %1 из %2.\nПодписывается весь документ.").arg(shown, whole);
}

}  // namespace internal

namespace {

// The details of a document as its job finds them: the display texts, the size and the file as it was read.
struct FileDetails {
    Wrapper<FileInfo> wrapper;
    std::uint64_t size;
    // Null for a record without a path; the size then comes from FileInfo::size.
    std::shared_ptr<const KeptDocument> shown;
};

void logPreviewFailure(const std::exception_ptr& error) {
    internal::logFailure("предпросмотр недоступен", error);
}

}  // namespace

DocumentItemWidget::Params::Params(const FileInfo& fileInfo, const boost::shared_ptr<crypto::ICertificate>& certificate,
                                   boost::string_view type, bool single, const crypto::format::Signature::Xml& xml)
    : fileInfo(fileInfo), certificate(certificate), type(type), single(single), xml(xml) {}

DocumentItemWidget::DocumentItemWidget(const Params& params, QWidget* parent) : QStackedWidget(parent), params(params) {
    setProperty("qss", "documentItemWidget");
    addWidget(ProgressWrapper::infinite(nullptr, QString()));
    setCurrentIndex(0);
}

DocumentItemWidget::~DocumentItemWidget() {
    // Running jobs hold their own copy of this pointer, so the flag outlives the widget. They poll
    // it to stop reading early.
    gone_->store(true);
}

QWidget* DocumentItemWidget::createDocumentPage() {
    auto* page = new QFrame(this);
    page->setProperty("qss", "documentPage");
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);

    QHBoxLayout* header = createHeaderDocumentPageLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    attentionLabel = new QLabel(page);
    attentionLabel->setProperty("qss", "attention");
    const QPixmap attention(QString::fromStdString(GuiRegistry::instance().impl->resource("attention.png")));
    attentionLabel->setPixmap(attention);
    attentionLabel->setFixedHeight(attention.height());
    header->addWidget(attentionLabel, 0, Qt::AlignRight);
    layout->addLayout(header);

    contentWidget = createContentWidget();
    layout->addWidget(contentWidget);

    auto* bottom = new QVBoxLayout;
    bottom->setSpacing(2);
    // Kept for its spacing, which noteHeight adds to the height of the note.
    bottomLayout_ = bottom;
    noteLabel_ = new QLabel;
    noteLabel_->setObjectName("previewNote");
    noteLabel_->setProperty("qss", "captionLabel");
    noteLabel_->setTextFormat(Qt::PlainText);
    noteLabel_->hide();
    bottom->addWidget(noteLabel_);
    // The details label is optional: null means that this page has none.
    if (QLabel* details = createDocumentDetailsLabel()) {
        bottom->addWidget(details);
    }
    bottom->addLayout(createNavigationLayout());
    layout->addLayout(bottom);
    return page;
}

// Index 0 is the text editor and index 1 the picture, the numbers loadPreview switches by.
QStackedWidget* DocumentItemWidget::createContentWidget() {
    auto* content = new QStackedWidget;
    content->setProperty("qss", "contentStackedWidget");
    content->hide();

    textEdit_ = new QPlainTextEdit;
    textEdit_->setFont(QFont("RobotoMono-Regular", 12, QFont::Normal, false));
    textEdit_->setContextMenuPolicy(Qt::NoContextMenu);
    textEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* scroll = new QScrollArea;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    imageLabel = new QLabel;
    imageLabel->setProperty("qss", "contentImageLabel");
    scroll->setWidget(imageLabel);

    content->addWidget(textEdit_);
    content->addWidget(scroll);
    return content;
}

// The connection is direct, so the emit below runs readDetails before it returns. Call this once:
// a second call would add a second connection and read the details twice for each signal.
void DocumentItemWidget::createConnectDocumentItem() {
    connect(this, &DocumentItemWidget::adjustLayout, this, &DocumentItemWidget::readDetails, Qt::DirectConnection);
    emit adjustLayout();
}

void DocumentItemWidget::readDetails() {
    // The job reads its own copy: the request may be gone before the job ends. A file is opened once, here, and
    // kept: the preview and the signature read what was read now.
    auto* worker = new Worker<FileDetails>(this, [record = internal::signedRecord(params.fileInfo), gone = gone_] {
        std::shared_ptr<const KeptDocument> shown;
        if (!record.path.empty()) {
            shown = KeptDocument::keep(record, [gone] { return gone->load(); });
        }
        // The size is taken from the kept copy when there is one, so it describes the bytes that
        // were actually read.
        const std::uint64_t size = shown ? shown->size() : FileInfo::size(record);
        return FileDetails{Wrapper<FileInfo>(record, size), size, shown};
    });
    worker->addResultHandler([this](const FileDetails& details) {
        fileWrapper = details.wrapper;
        fileSize_ = details.size;
        shown_ = details.shown;
        // Runs after the three members are set, because it may check the header and so begin a
        // preview that reads them.
        fillDocumentItem();
        // If filling the item began a preview, previewDone makes the announcement later; otherwise
        // the document is complete now.
        if (!previewLoading_) {
            announceLoaded();
        }
    });
    // fileWrapper is not set on failure, so the listener learns of it through adjustFailed.
    worker->setErrorHandler([this](const std::exception_ptr& reason) { emit adjustFailed(reason); });
    worker->start();
}

// True when no preview can be offered: the details are unknown, the size is over the limit (a size
// equal to it still passes), or the format is unsupported.
bool DocumentItemWidget::checkDisabledHeader() const {
    return !fileWrapper || fileSize_ > internal::previewSizeLimit || !checkSupportFormats(fileWrapper->extension);
}

// The largest int, which amounts to no limit on the picture.
int DocumentItemWidget::pictureLimit() const {
    return std::numeric_limits<int>::max();
}

// Asks isHidden and not isVisible, so the height is right even while the page itself is not on
// screen. A note 30 pixels high counts as 32 with the layout's spacing of 2.
int DocumentItemWidget::noteHeight() const {
    return noteLabel_ != nullptr && !noteLabel_->isHidden() ? noteLabel_->sizeHint().height() + bottomLayout_->spacing()
                                                            : 0;
}

bool DocumentItemWidget::checkSupportFormats(const std::string& extension) const {
    return internal::supportedFormats.count(extension) != 0;
}

void DocumentItemWidget::showAttentionIcon(bool sizeExceeded) const {
    attentionLabel->setToolTip(sizeExceeded ? "Предпросмотр недоступен.\nПревышен размер файла"
                                            : "Предпросмотр недоступен.\nНеподдерживаемый формат файла");
}

void DocumentItemWidget::setDocumentHeaderEnabled(bool enabled) {
    if (!enabled) {
        headerCheckBox->setProperty("qss", "unsupportedCheckBox");
        // A style sheet does not re-evaluate property selectors by itself; unpolish and polish
        // make the new value take effect.
        headerCheckBox->style()->unpolish(headerCheckBox);
        headerCheckBox->style()->polish(headerCheckBox);
        // A supported format can only have been refused for its size.
        showAttentionIcon(fileWrapper && checkSupportFormats(fileWrapper->extension));
    }
    headerCheckBox->setEnabled(enabled);
    attentionLabel->setVisible(!enabled);
    if (!enabled && fileWrapper) {
        // Shown as its details only.
        setNote(internal::previewNote(0, fileSize_), true);
    }
}

// An empty text hides the note. The layout is updated here because the note changes the height
// needed.
void DocumentItemWidget::setNote(const QString& text, bool withoutPreview) {
    noteLabel_->setText(text);
    noteWithoutPreview_ = withoutPreview;
    updateLayout();
}

void DocumentItemWidget::updateLayout() {
    const bool checked = headerCheckBox != nullptr && headerCheckBox->isChecked();
    // The preview is loaded once, at the first check with the details known; later checks only
    // show it again. The flag is set before loading starts, so a nested call cannot start a second
    // job.
    if (checked && !previewLoaded && fileWrapper) {
        previewLoaded = true;
        loadPreview();
    }
    // Set ahead of the geometry, because noteHeight counts the note only while it is not hidden.
    noteLabel_->setVisible(!noteLabel_->text().isEmpty() && (checked || noteWithoutPreview_));
    setGeometry(checked);
    emit layoutUpdated();
}

void DocumentItemWidget::loadPreview() {
    // Raised before any job starts, so that readDetails leaves the announcement to previewDone.
    previewLoading_ = true;
    previewBusy_ = ProgressWrapper::infinite(contentWidget, QString());
    previewBusy_->show();
    // Paints the progress at once instead of waiting for the event loop.
    previewBusy_->repaint();
    const std::string extension = tools::lowered(fileWrapper->extension);
    if (plugin::constant::image_file_extensions.count(extension) != 0) {
        contentWidget->setCurrentIndex(1);
        loadPicture();
        return;
    }
    contentWidget->setCurrentIndex(0);
    textEdit_->show();
    // A document without an extension is tried as text.
    if (extension.empty() || internal::plainTextFormats.count(extension) != 0) {
        loadText();
    } else {
        // No job runs for this format, so the finish is called by hand; otherwise the progress
        // would stay and loadFinished would not go out.
        previewDone();
    }
}

void DocumentItemWidget::loadPicture() {
    // The job returns a QImage because a QPixmap belongs to the GUI thread; the handler converts
    // it. The captured copies let the job run without touching the widget.
    auto* worker = new Worker<QImage>(this, [record = fileWrapper->info, shown = shown_, limit = pictureLimit()] {
        return internal::readPicture(record, shown.get(), limit);
    });
    worker->addResultHandler([this](const QImage& image) {
        // A null image means that the picture was not shown, which the note reports as 0 bytes.
        if (!image.isNull()) {
            imageLabel->setPixmap(createPreview(image));
            imageLabel->adjustSize();
        } else {
            setNote(internal::previewNote(0, fileSize_), false);
        }
    });
    worker->setErrorHandler([this](const std::exception_ptr& error) { previewFailed(error); });
    worker->setFinallyHandler([this] { previewDone(); });
    worker->start();
}

void DocumentItemWidget::loadText() {
    // The text is read, searched and made into the editor's document on the pool thread: the GUI thread only shows
    // it, and lays out no more of it than the lines in view.
    struct Shown {
        internal::TextPreview preview;
        internal::PreviewDocument document;
    };
    // The font is read here, on the GUI thread, as the job must not touch the editor. The widget's
    // thread goes along because the document is a QObject made on another thread, and must belong
    // to this one before it can get a parent here.
    auto* worker = new Worker<Shown>(this, [record = fileWrapper->info, shown = shown_, type = params.type,
                                            xml = params.xml, gone = gone_, font = textEdit_->font(),
                                            owner = thread()] {
        Shown text{internal::readTextPreview(record, shown.get(), type, xml, [gone] { return gone->load(); }), nullptr};
        // The reading may have been cut short, so no document is built for a widget that is gone.
        if (!gone->load()) {
            text.document = internal::previewDocument(text.preview, font, owner);
        }
        return text;
    });
    worker->addResultHandler([this](const Shown& text) {
        textEdit_->setReadOnly(true);
        // Lines are left unwrapped unless a highlight was asked for.
        if (!text.preview.highlightAsked) {
            textEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
        }
        if (!text.document || !*text.document) {
            return;
        }
        // Releases the document from its holder. setDocument does not take ownership, so setting
        // the parent below is what gets it deleted with the editor.
        QTextDocument* const document = text.document->release();
        textEdit_->setDocument(document);
        document->setParent(textEdit_);
        if (text.preview.highlight) {
            // Must follow setDocument, as the position refers to the new document.
            internal::showPosition(textEdit_, text.preview.highlight->second);
        }
        setNote(internal::previewNote(text.preview.shownBytes, text.preview.documentBytes), false);
    });
    worker->setErrorHandler([this](const std::exception_ptr& error) { previewFailed(error); });
    worker->setFinallyHandler([this] { previewDone(); });
    worker->start();
}

// A failed preview is only logged and noted as 0 bytes shown; unlike a failed reading of the
// details, it does not emit adjustFailed.
void DocumentItemWidget::previewFailed(const std::exception_ptr& error) {
    logPreviewFailure(error);
    setNote(internal::previewNote(0, fileSize_), false);
}

// Runs after success and failure alike, as the finally handler of both preview jobs. The loading
// flag keeps a repeated call from announcing again.
void DocumentItemWidget::previewDone() {
    if (previewBusy_) {
        previewBusy_->hide();
        previewBusy_->deleteLater();
    }
    if (previewLoading_) {
        previewLoading_ = false;
        announceLoaded();
    }
}

// Reached from readDetails or previewDone, whichever finishes last. The flag is set before the
// signal, so a listener that leads back here cannot cause a second loadFinished.
void DocumentItemWidget::announceLoaded() {
    if (!loadAnnounced_ && fileWrapper) {
        loadAnnounced_ = true;
        emit loadFinished();
    }
}

}  // namespace korvo::plugin::ui
