/*
 * Lays out the two kinds of document page the signing dialog can show, over one base that takes
 * its sizes from the dialog edition. A concrete page builds its widgets once, in its constructor;
 * fillDocumentItem() later writes in the name, size and check state from fileWrapper, so it needs
 * both the widgets and fileWrapper in place. Ticking the header check box leads to updateLayout().
 * Slow work leaves the GUI thread: a file is opened on a detached thread, and the compact page's
 * hash is computed by a Worker that first waits for the dialog's job slot.
 */
#include "signing/edition_pages.h"

#include "process/exception.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/tools.h"
#include "shared/worker.h"
#include "signing/preview_reading.h"
#include "ui/gui_registry.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <memory>
#include <thread>

namespace korvo::plugin::ui {

namespace {

// Takes up the spare width of a row, so what is added after it sits at the right edge. The layout
// that receives the item owns it, hence a new one for each call.
QSpacerItem* stretch() {
    return new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width is in pixels, measured with the widget's own font. The cut is made in the middle, so
// the beginning and the end of a long name stay readable.
QString elided(const QWidget* widget, const std::string& text, int width) {
    return QFontMetrics(widget->font()).elidedText(QString::fromStdString(text), Qt::ElideMiddle, width);
}

}  // namespace

namespace internal {

// The record is captured by value because the detached thread may outlive the page that started
// it. Nothing may escape the thread body: an uncaught exception there would terminate the process,
// so a failure is only logged.
void openDocument(const FileInfo& file) {
    std::thread([file] {
        try {
            FileInfo::open(file);
        } catch (...) {
            logFailure("не удалось открыть файл", std::current_exception());
        }
    }).detach();
}

}  // namespace internal

EditionDocumentPage::EditionDocumentPage(const Params& params, const DialogEdition& edition, QWidget* parent)
    : DocumentItemWidget(params, parent), edition_(edition) {}

// Called from the constructors of the concrete pages, not from the base one: during the base
// constructor a virtual call would not yet reach their overrides.
void EditionDocumentPage::build() {
    setFixedSize(edition_.pageSize);
    addWidget(createDocumentPage());
    contentWidget->setMaximumHeight(edition_.previewHeight);
    createConnectDocumentItem();
}

// Replaces the fixed height set by build(); the width stays. With an expanded height of 400 and a
// note of 20, the page becomes 420 high.
void EditionDocumentPage::setGeometry(bool expanded) {
    contentWidget->setVisible(expanded);
    setFixedHeight((expanded ? edition_.pageExpandedHeight : edition_.pageSize.height()) + noteHeight());
}

int EditionDocumentPage::pictureLimit() const {
    return edition_.pictureLimit;
}

// Only pictures wider than the limit are scaled, to one pixel more than it: with a limit of 500, a
// width of 1000 becomes 501 and a width of 500 is left alone. readPicture() follows the same rule,
// so a picture it shrank to the same limit keeps its width here.
QPixmap EditionDocumentPage::createPreview(const QImage& image) const {
    const QPixmap pixmap = QPixmap::fromImage(image);
    const int limit = edition_.pictureLimit;
    return image.width() > limit ? pixmap.scaledToWidth(limit + 1, Qt::FastTransformation) : pixmap;
}

// The job state is held weakly, so a page does not keep it alive.
CompactDocumentPage::CompactDocumentPage(const Params& params, const DialogEdition& edition, DocumentHash hash,
                                         std::weak_ptr<DialogJobState> jobs, QWidget* parent)
    : EditionDocumentPage(params, edition, parent), hash_(std::move(hash)), jobs_(std::move(jobs)) {
    build();
}

QHBoxLayout* CompactDocumentPage::createHeaderDocumentPageLayout() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 10, 0, 0);
    headerCheckBox = new QCheckBox;
    // Right-to-left puts the box to the right of its text.
    headerCheckBox->setLayoutDirection(Qt::RightToLeft);
    connect(headerCheckBox, &QCheckBox::stateChanged, this, &DocumentItemWidget::updateLayout);
    header->addWidget(headerCheckBox, 0, Qt::AlignRight);
    return header;
}

QLabel* CompactDocumentPage::createDocumentDetailsLabel() {
    detailsLabel_ = new QLabel;
    detailsLabel_->setProperty("qss", "captionLabel");
    // The name's extension is part of it.
    detailsLabel_->setTextFormat(Qt::PlainText);
    return detailsLabel_;
}

QHBoxLayout* CompactDocumentPage::createNavigationLayout() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(edition().pageActionSpacing);
    auto* open = new QPushButton(QObject::tr("Open file"));
    open->setObjectName("openFileButton");
    open->setProperty("qss", "linkButton");
    connect(open, &QPushButton::clicked, this, [this] { internal::openDocument(params.fileInfo); });
    row->addWidget(open);
    copyHashButton_ = new QPushButton(QObject::tr("Copy hash"));
    copyHashButton_->setObjectName("copyHashButton");
    copyHashButton_->setProperty("qss", "linkButton");
    // Hidden only: shown while it has no parent yet, it would flash up as a window of its own and take the
    // activation from the dialog.
    if (params.certificate == nullptr) {
        copyHashButton_->hide();
    }
    connect(copyHashButton_, &QPushButton::clicked, this, &CompactDocumentPage::copyHash);
    row->addWidget(copyHashButton_);
    row->addItem(stretch());
    auto* type = new QLabel(converter::utf8_to_qs(GuiRegistry::instance().impl->signatureAlias(params.type)));
    type->setTextFormat(Qt::PlainText);
    type->setProperty("qss", "signatureType");
    row->addWidget(type);
    return row;
}

// Everything the job needs is copied or shared before it starts, so its body never touches the
// page. The digest ends up on the clipboard; when there is nothing to hash or the job fails, the
// clipboard is emptied, so no earlier digest can be pasted as this document's.
void CompactDocumentPage::copyHash() {
    const boost::shared_ptr<crypto::ICertificate> certificate = params.certificate;
    // A document given by path is hashed as the page read it: before that, there is nothing to hash.
    const std::shared_ptr<const KeptDocument> shown = shownDocument();
    // A document given inline has an empty path and passes without a shown copy, since
    // signedRecord() leaves its content in the record.
    if (!certificate || !hash_ || (!params.fileInfo.path.empty() && !shown)) {
        QApplication::clipboard()->setText(QString(), QClipboard::Clipboard);
        return;
    }
    // Keeps a second click from starting another job; the finally handler enables the button
    // again.
    copyHashButton_->setEnabled(false);
    // Whether the body took the dialog's slot: only then is it given back.
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new Worker<std::string>(
        this, [jobs = jobs_, held, hash = hash_, certificate, file = internal::signedRecord(params.fileInfo), shown] {
            // Throwing here leaves `held` false, so a slot that was never taken is not given back.
            if (!DialogJobState::waitToBegin(jobs)) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
            }
            // Set before hashing, so the slot is given back even if the hash throws.
            held->store(true);
            return hash(certificate, file, shown.get());
        });
    worker->addResultHandler([](const std::string& digest) {
        QApplication::clipboard()->setText(QString::fromStdString(digest), QClipboard::Clipboard);
    });
    worker->setErrorHandler([](const std::exception_ptr& error) {
        QApplication::clipboard()->setText(QString(), QClipboard::Clipboard);
        internal::logFailure("не удалось вычислить хэш", error);
    });
    worker->setFinallyHandler([this, held] {
        copyHashButton_->setEnabled(true);
        // Last: giving the slot back may end the dialog (one that waited for this job).
        if (held->load()) {
            // The state may already be gone, and then there is no slot to return. The locked
            // pointer keeps it alive through end().
            if (const auto state = jobs_.lock()) {
                state->end();
            }
        }
    });
    worker->start();
}

void CompactDocumentPage::setGeometry(bool expanded) {
    // The button exists only once createNavigationLayout() has run.
    if (copyHashButton_ != nullptr) {
        copyHashButton_->setVisible(params.certificate != nullptr);
    }
    EditionDocumentPage::setGeometry(expanded);
}

void CompactDocumentPage::fillDocumentItem() {
    const bool disabled = checkDisabledHeader();
    const std::string& name = fileWrapper->fileName;
    // A lone document starts out selected, unless its header is disabled.
    headerCheckBox->setChecked(params.single && !disabled);
    headerCheckBox->setText(elided(headerCheckBox, name, edition().nameWidth));
    headerCheckBox->setToolTip(internal::plainToolTip(QString::fromStdString(name)));
    // A title "Report", extension ".pdf" and size "2 MB" give "Report (.pdf) 2 MB"; without an
    // extension, "Report 2 MB".
    const std::string details = fileWrapper->extension.empty()
                                    ? fileWrapper->title + " " + fileWrapper->sizeText
                                    : fileWrapper->title + " (" + fileWrapper->extension + ") " + fileWrapper->sizeText;
    detailsLabel_->setText(QString::fromStdString(details));
    setDocumentHeaderEnabled(!disabled);
    // setChecked() signals only a change of state, so a box that already had the right state would
    // not have updated the layout.
    if (params.single) {
        updateLayout();
    }
    setCurrentIndex(1);
}

IconHeaderDocumentPage::IconHeaderDocumentPage(const Params& params, const DialogEdition& edition, QWidget* parent)
    : EditionDocumentPage(params, edition, parent) {
    build();
}

QHBoxLayout* IconHeaderDocumentPage::createHeaderDocumentPageLayout() {
    auto* header = new QHBoxLayout;
    auto* headerWidget = new QWidget;
    headerWidget->setProperty("qss", "headerWidget");
    headerWidget->setFixedHeight(30);
    auto* grid = new QGridLayout(headerWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);

    iconLabel_ = new QLabel;
    iconLabel_->setFixedHeight(24);
    grid->addWidget(iconLabel_, 0, 0);

    auto* text = new QWidget;
    text->setProperty("qss", "headerTextWidget");
    auto* textRow = new QHBoxLayout(text);
    textRow->setContentsMargins(0, 0, 0, 0);
    textRow->setSpacing(0);
    // A first caption, in full; fillDocumentItem() replaces it with the shortened stem.
    headerButton_ = new QPushButton(QString::fromStdString(params.fileInfo.name));
    headerButton_->setObjectName("headerButton");
    headerButton_->setProperty("qss", "headerTextButton");
    headerButton_->setFixedHeight(20);
    headerCheckBox = new QCheckBox;
    headerCheckBox->setFixedHeight(20);
    headerCheckBox->setLayoutDirection(Qt::RightToLeft);
    textRow->addWidget(headerButton_);
    textRow->addItem(stretch());
    textRow->addWidget(headerCheckBox);
    grid->addWidget(text, 0, 1);

    // A click on the name goes through the check box, so both ways of selecting end in the same
    // stateChanged handler.
    connect(headerButton_, &QPushButton::clicked, headerCheckBox, &QCheckBox::toggle);
    connect(headerCheckBox, &QCheckBox::stateChanged, this, &DocumentItemWidget::updateLayout);
    header->addWidget(headerWidget);
    return header;
}

// No details label on this page: the size is shown in the navigation row instead.
QLabel* IconHeaderDocumentPage::createDocumentDetailsLabel() {
    return nullptr;
}

QHBoxLayout* IconHeaderDocumentPage::createNavigationLayout() {
    auto* row = new QHBoxLayout;
    row->setSpacing(edition().pageActionSpacing);
    auto* open = new QPushButton(QStringLiteral("Открыть"));
    open->setObjectName("openFileButton");
    open->setProperty("qss", "linkButton");
    connect(open, &QPushButton::clicked, this, [this] { internal::openDocument(params.fileInfo); });
    row->addWidget(open);
    row->addItem(stretch());
    fileSizeLabel_ = new QLabel;
    fileSizeLabel_->setTextFormat(Qt::PlainText);
    fileSizeLabel_->setProperty("qss", "fileSizeLabel");
    row->addWidget(fileSizeLabel_);
    return row;
}

// The name button must follow the header's state: its click calls toggle(), which would change
// even a disabled check box.
void IconHeaderDocumentPage::setDocumentHeaderEnabled(bool enabled) {
    DocumentItemWidget::setDocumentHeaderEnabled(enabled);
    headerButton_->setEnabled(enabled);
}

void IconHeaderDocumentPage::fillDocumentItem() {
    const bool disabled = checkDisabledHeader();
    const auto& icons = plugin::constant::file_extension_icons;
    // Lowered first, so ".PDF" and ".pdf" find the same icon. An unknown extension falls back to
    // the ".unw" entry, and if that is absent too, the label is left as it is.
    auto icon = icons.find(tools::lowered(fileWrapper->extension));
    if (icon == icons.end()) {
        icon = icons.find(".unw");
    }
    if (icon != icons.end()) {
        const QPixmap pixmap(QString::fromStdString(icon->second));
        iconLabel_->setPixmap(pixmap);
        // Clips the label to the opaque part of the icon.
        iconLabel_->setMask(pixmap.mask());
    }
    // Only the last extension is dropped: "report.tar.gz" is shown as "report.tar". The tool tip
    // keeps the full name.
    const std::string stem = boost::filesystem::path(fileWrapper->fileName).stem().string();
    const int width = checkSupportFormats(fileWrapper->extension) ? edition().nameWidth : edition().nameWidthNoPreview;
    headerCheckBox->setChecked(params.single && !disabled);
    headerButton_->setText(elided(headerButton_, stem, width));
    fileSizeLabel_->setText(QString::fromStdString(fileWrapper->sizeText));
    setDocumentHeaderEnabled(!disabled);
    setToolTip(internal::plainToolTip(QString::fromStdString(fileWrapper->fileName)));
    if (params.single) {
        updateLayout();
    }
    // Switched last, when the widgets already hold their text.
    setCurrentIndex(1);
}

}  // namespace korvo::plugin::ui
