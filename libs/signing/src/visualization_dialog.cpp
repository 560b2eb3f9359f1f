/*
 * Drives the signing window from its first document page to the code that ends it. Pages load
 * while the user picks a certificate, and the sign button opens once both are there and the input
 * gate is open. A click then hands the kept documents to a SigningJob, whose signals write the
 * result or the error into params_.message and lead to closing. Closing goes through finish(),
 * which shuts jobs_ to new work and calls done() once no job is running. The pages, the
 * certificate menu and the signing job share that one jobs_ state.
 */
#include "signing/visualization_dialog.h"

#include "dialog_boxes.h"

#include "crypto_core/i_certificate.h"
#include "shared/hex.h"
#include "shared/message.h"
#include "signing/certificate_menu.h"
#include "signing/edition_pages.h"
#include "signing/signing_job.h"
#include "ui/gui_registry.h"
#include "ui/input_gate.h"
#include "ui/progress_wrapper.h"

#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QWidgetAction>

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <utility>

namespace korvo::plugin::ui {

namespace {

// After a signature the window stays for 2000 ms, and only then starts looking every 200 ms
// whether it may close, so it closes about 2.2 seconds after the signature at the earliest.
constexpr int closeDelayMs = 2000;
constexpr int closePollMs = 200;
constexpr int menuListHeight = 360;
// Document pages made with the window; the others are made a slice of this many milliseconds at a time.
constexpr std::size_t eagerPages = 10;
constexpr qint64 pageSliceMs = 15;

}  // namespace

VisualizationDialog::VisualizationDialog(SigningParams params, const DialogEdition& edition, QWidget* parent)
    : Dialog(parent),
      edition_(edition),
      params_(std::move(params)),
      certificate_(params_.certificate),
      jobs_(std::make_shared<DialogJobState>()) {
    setWindowTitle(QString::fromStdString(GuiRegistry::instance().impl->name()));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The edition's own: the second edition's window is a plain one (its window-type bits cleared).
    setWindowFlags((windowFlags() | edition_.addedFlags) & ~edition_.removedFlags);
    setWindowIcon(QIcon(
        QPixmap(QString::fromStdString(GuiRegistry::instance().impl->resource("logo_32x32.png"))).scaled(32, 32)));
    setFixedSize(680, 576);
    setFont(QFont("Segoe UI", 14, QFont::Normal, false));

    // The widgets come before the gate, and updateLayout() comes last because it writes to the
    // labels, frames and buttons made here. While inputGate_ is still null, readyToSign() is
    // false.
    buildWindow();
    // A key or click meant for another window never signs, cancels or opens the menu.
    inputGate_ = new InputGate(this, QStringLiteral("signing dialog"));
    connect(inputGate_, &InputGate::openChanged, this, &VisualizationDialog::showInputTaken);
    updateLayout();
}

VisualizationDialog::~VisualizationDialog() {
    // Jobs still queued or running stop at their next look and never touch the window.
    jobs_->close();
    // The window hides on the way out, after this part of it is gone.
    disconnect(inputGate_, nullptr, this, nullptr);
}

// Gives each document its row at once, with the edition's provisional size, so that addPage() can
// find the row by index later. With 25 documents there are 25 rows, 10 pages made here and 15 left
// to buildPages(); with 10 or fewer the timer is never started.
QWidget* VisualizationDialog::createDocumentList() {
    documentList_ = new QListWidget;
    documentList_->setObjectName("documentList");
    documentList_->setSpacing(2);
    documentList_->setFrameShape(QFrame::NoFrame);
    documentList_->setFocusPolicy(Qt::NoFocus);
    documentList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    documentList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    documentList_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    documentList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Counts all documents, including those whose page is not made yet, so signing stays shut
    // until the last page has reported loadFinished.
    pendingPages_ = static_cast<int>(params_.documents.size());
    for (std::size_t i = 0; i < params_.documents.size(); ++i) {
        (new QListWidgetItem(documentList_))->setSizeHint(edition_.pageSize);
    }
    // The first pages at once, the others a slice of time at a time once the window's loop runs: a request of
    // hundreds of documents never keeps the window, or any other window of the host, from answering for long.
    while (builtPages_ < std::min(params_.documents.size(), eagerPages)) {
        addPage(builtPages_);
    }
    // An interval of zero fires whenever the event loop has no other events waiting, so painting
    // and input get their turn between slices.
    pageBuilder_.setInterval(0);
    connect(&pageBuilder_, &QTimer::timeout, this, &VisualizationDialog::buildPages);
    if (builtPages_ < params_.documents.size()) {
        pageBuilder_.start();
    }
    return documentList_;
}

// The clock is read between pages, not within one: a page that takes 40 ms is finished, and the
// slice ends after it. The timer stops itself once each document has its page.
void VisualizationDialog::buildPages() {
    QElapsedTimer slice;
    slice.start();
    while (builtPages_ < params_.documents.size() && slice.elapsed() < pageSliceMs) {
        addPage(builtPages_);
    }
    if (builtPages_ == params_.documents.size()) {
        pageBuilder_.stop();
    }
}

void VisualizationDialog::addPage(std::size_t index) {
    QListWidgetItem* item = documentList_->item(static_cast<int>(index));
    DocumentItemWidget* page = createDocumentItemWidget(params_.documents[index], this);
    documentList_->setItemWidget(item, page);
    item->setSizeHint(page->sizeHint());
    // The page is the context object of this connection, so the lambda goes away with the page and
    // does not outlive it.
    connect(
        page, &DocumentItemWidget::layoutUpdated, page, [item, page] { item->setSizeHint(page->size()); },
        Qt::DirectConnection);
    connect(
        page, &DocumentItemWidget::adjustFailed, page,
        [this](const std::exception_ptr& reason) {
            if (finishing_) {
                return;
            }
            // The reason is kept twice: in the message for the reply, and in documentError_ for
            // runDialog(), which rethrows it when the dialog ends with documentFailed. The finish
            // itself is queued, because this slot runs inside the page's own signal and closing
            // there would pull the window down under it.
            internal::createErrorMessage(reason, params_.message);
            documentError_ = reason;
            QTimer::singleShot(0, this, [this] { finish(documentFailed); });
        },
        Qt::DirectConnection);
    connect(page, &DocumentItemWidget::loadFinished, this, [this] {
        if (--pendingPages_ == 0) {
            updateSignButton();
        }
    });
    connect(this, &VisualizationDialog::layoutUpdated, page, &DocumentItemWidget::updateLayout);
    ++builtPages_;
}

DocumentItemWidget* VisualizationDialog::createDocumentItemWidget(const SigningDocument& document,
                                                                  QWidget* parent) const {
    // The fourth argument tells the page whether it is the only document of the request.
    const DocumentItemWidget::Params page(document.file, certificate_, document.type, params_.documents.size() == 1,
                                          document.xml);
    if (edition_.page == DialogEdition::Page::iconHeader) {
        return new IconHeaderDocumentPage(page, edition_, parent);
    }
    return new CompactDocumentPage(page, edition_, params_.hash, jobs_, parent);
}

void VisualizationDialog::updateLayout() {
    const bool chosen = certificate_ != nullptr;
    // Called from slots: a certificate that cannot be read shows empty texts rather than throwing into Qt's loop.
    QString owner;
    QString serial;
    QString validity;
    QString hashAlgorithm = QObject::tr("Not set");
    // The order of the reads decides what is left after a failure: if the serial number throws,
    // the owner and validity already read are still shown, the serial stays empty and the
    // algorithm stays "Not set". Owner and period are asked for even without a certificate, the
    // other two only with one.
    try {
        owner = QString::fromStdString(internal::owner(certificate_, false));
        validity = QString::fromStdString(internal::period(certificate_));
        if (chosen) {
            serial = QString::fromStdString(hex::encode(certificate_->serialNumber(), "", true));
            hashAlgorithm = QString::fromStdString(certificate_->hashAlgorithm());
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "visualization: сертификат не прочитан: " << e.what();
    }
    ownerLabel_->setWrappedText(owner);
    serialNumberLabel_->setWrappedText(serial);
    validityLabel_->setText(validity);
    selectCertificateFrame_->setVisible(!chosen);
    showCertificateFrame_->setVisible(chosen);
    signatureOptionsFrame_->setVisible(chosen);
    hashAlgorithmEdit_->setEnabled(chosen);
    hashAlgorithmEdit_->setText(hashAlgorithm);
    updateSignButton();
    emit layoutUpdated();
}

// The enabled state is set before the focus moves, since focusNextStep() picks its target by which
// button is enabled.
void VisualizationDialog::updateSignButton() {
    signButton_->setEnabled(readyToSign());
    signButton_->setDefault(readyToSign());
    focusNextStep();
}

void VisualizationDialog::onCertificateMenuTriggered(int index) {
    popup_.hide();
    // A row of -1 means that nothing is selected; popUpMenu() causes it on purpose each time it
    // clears the selection.
    if (index < 0) {
        return;
    }
    const auto& rows = menuWidget_->certificates();
    if (static_cast<std::size_t>(index) < rows.size()) {
        const CertificateData& row = rows[static_cast<std::size_t>(index)];
        certificate_ = row.certificate;
        // A certificate of the registry store signs where its key lives; others through their row's provider.
        rowProvider_ = row.store == internal::defaultRegistryStore ? std::string() : row.provider;
        updateLayout();
    }
}

void VisualizationDialog::popUpMenu(const QWidget* anchor, int right) {
    const QPoint position = anchor->parentWidget()->mapToGlobal(anchor->geometry().bottomLeft()) + QPoint(right, 10);
    // Without a current row, picking the same certificate again still counts as a row change and
    // reaches onCertificateMenuTriggered().
    menuWidget_->certificateList()->setCurrentRow(-1);
    // The menu keeps the size its content had when it was added: the content has changed since (rows arrived).
    QListWidget* list = menuWidget_->certificateList();
    // Three rows of 40 pixels in a frame 1 pixel wide give 122; twenty such rows give 802, which
    // is cut to 360. An empty list without a frame gets 1, not 0.
    int rows = 0;
    for (int i = 0; i < list->count(); ++i) {
        rows += list->item(i)->sizeHint().height();
    }
    // The list shows its rows up to a screenful of them, then scrolls.
    list->setFixedHeight(qBound(1, rows + 2 * list->frameWidth(), menuListHeight));
    menuWidget_->adjustSize();
    popup_.removeAction(menuAction_);
    popup_.addAction(menuAction_);
    popup_.exec(position);
}

void VisualizationDialog::onSelectCertificateButtonClick() {
    popUpMenu(selectCertificateFrame_, 0);
}

void VisualizationDialog::onChangeCertificateButtonClick() {
    popUpMenu(showCertificateFrame_, 85);
}

// Checks readiness again, although the button is disabled when not ready, and collects the files
// before it changes any state, so an early return leaves the window as it was.
void VisualizationDialog::onSignButtonClick() {
    if (!readyToSign() || finishing_) {
        return;
    }
    // What the pages read is what is signed: a page that kept no file for a document given by path signs nothing.
    KeptDocuments shown;
    // Entries are added in the order of params_.documents, one for each, so an index means the
    // same document in both. A null entry is accepted only for a document that has no path.
    for (std::size_t row = 0; row < params_.documents.size(); ++row) {
        const auto* page = qobject_cast<const DocumentItemWidget*>(
            documentList_->itemWidget(documentList_->item(static_cast<int>(row))));
        shown.push_back(page != nullptr ? page->shownDocument() : nullptr);
        if (!params_.documents[row].file.path.empty() && !shown.back()) {
            return;
        }
    }
    // Makes readyToSign() false from here on, so a later updateSignButton() cannot enable the
    // button for a second signature.
    signStarted_ = true;
    signButton_->setEnabled(false);
    // rowProvider_ is unset only while no row has been picked, and then the request's provider
    // stays. The empty string of a registry-store row is a value and replaces it.
    params_.provider = rowProvider_.value_or(params_.provider);

    busy_ = ProgressWrapper::infinite(bodyWidget_,
                                      QString::fromStdString(GuiRegistry::instance().impl->signProgressText()));
    busy_->show();
    // Draws the overlay now instead of at the next pass of the event loop.
    busy_->repaint();
    offerCancel(edition_.cancelWhileSigning);

    auto* job =
        new SigningJob(jobs_, params_.sign, certificate_, params_.provider, std::move(shown), params_.client, this);
    // Connected before start(), so that no signal of the job can be missed.
    connect(job, &SigningJob::succeeded, this, &VisualizationDialog::onSigned);
    connect(job, &SigningJob::failed, this, &VisualizationDialog::onSigningFailed);
    connect(job, &SigningJob::ended, this, &VisualizationDialog::onSigningEnded);
    job->start();
}

void VisualizationDialog::onSigned(const std::string& result) {
    // An error already in the message, such as that of a page that failed meanwhile, wins over the
    // signature: the result is then dropped.
    if (jobs_->closing() || !params_.message->error.empty()) {
        return;
    }
    params_.message->method.result = result;
    if (busy_) {
        busy_->hide();
    }
    const int side = edition_.okImageSize;
    auto* ok = new ProgressWrapper({bodyWidget_, QString::fromStdString(GuiRegistry::instance().impl->signOkText()),
                                    QString::fromStdString(GuiRegistry::instance().impl->resource("ok.png")),
                                    QSize(side, side)});
    ok->setObjectName("signedOverlay");
    ok->show();
    ok->repaint();
    offerCancel(true);
    // The close timer starts only after the delay; from then on timerEvent() closes the window at
    // the first tick at which cancelling is offered.
    QTimer::singleShot(closeDelayMs, Qt::CoarseTimer, this,
                       [this] { closeTimer_ = startTimer(closePollMs, Qt::CoarseTimer); });
}

// Leaves the window open: the error recorded here is what onSigningEnded() looks for when it
// decides to close. It is recorded before the token box, which may wait for the user.
void VisualizationDialog::onSigningFailed(const std::exception_ptr& error) {
    if (jobs_->closing()) {
        return;
    }
    internal::createErrorMessage(error, params_.message);
    errorSignTokenMessageBox(error);
}

// A failed signature also ends as Accepted, because the error travels in the message and
// runDialog() takes this code as an answered request. The finish is queued because the job gives
// its turn back only after the ended signal returns.
void VisualizationDialog::onSigningEnded() {
    if (!jobs_->closing() && !params_.message->error.empty()) {
        QTimer::singleShot(0, this, [this] { finish(QDialog::Accepted); });
    }
}

void VisualizationDialog::timerEvent(QTimerEvent* event) {
    // Not while the cancel confirmation is open.
    if (event->timerId() == closeTimer_ && cancelOffered_) {
        // Stopped before finish(), so that no further tick arrives while the dialog waits for a
        // running job.
        killTimer(closeTimer_);
        closeTimer_ = 0;
        finish(QDialog::Accepted);
    }
}

void VisualizationDialog::onCancelButtonClick() {
    offerCancel(false);
    if (internal::confirmCancel(this, edition_)) {
        validateBeforeClose();
    }
    offerCancel(true);
}

void VisualizationDialog::validateBeforeClose() {
    finish(QDialog::Rejected);
}

// The common way out for cancel, failure and success. The first call wins: a cancel followed by
// the close timer still ends as Rejected. If a job is running, the window is hidden at once and
// done() is left to whenIdle(), so the job finishes while the state it uses is still there.
void VisualizationDialog::finish(int result) {
    if (finishing_) {
        return;
    }
    finishing_ = true;
    jobs_->close();
    if (!jobs_->idle()) {
        hide();
    }
    jobs_->whenIdle([this, result] { done(result); });
}

bool VisualizationDialog::readyToSign() const {
    // The gate comes with the finished window.
    return certificate_ != nullptr && pendingPages_ == 0 && inputGate_ != nullptr && inputGate_->isOpen() &&
           !signStarted_;
}

// A gate that does not exist yet counts as open here, whereas readyToSign() treats it as shut.
bool VisualizationDialog::takesInput() const {
    return inputGate_ == nullptr || inputGate_->isOpen();
}

// The flag is kept apart from the button's state because closeEvent() and timerEvent() read it
// too, and because showInputTaken() needs it to restore the button when the gate opens again.
void VisualizationDialog::offerCancel(bool offered) {
    cancelOffered_ = offered;
    cancelButton_->setEnabled(offered && takesInput());
}

// Each button needs the open gate and its own condition as well, so opening the gate does not
// enable a button that was off for another reason. changeButton_ is null when the request named
// the certificate.
void VisualizationDialog::showInputTaken() {
    cancelButton_->setEnabled(cancelOffered_ && takesInput());
    chooseButton_->setEnabled(edition_.chooseCertificate && takesInput());
    if (changeButton_ != nullptr) {
        changeButton_->setEnabled(takesInput());
    }
    updateSignButton();
}

void VisualizationDialog::onViewCertificateButtonClick() const {
    if (certificate_) {
        QMessageBox::warning(nullptr, windowTitle(), QObject::tr("certificate view is not supported"), QMessageBox::Ok);
    }
}

void VisualizationDialog::focusNextStep() {
    // The keyboard starts where the user goes next: signing once a certificate is there, else choosing one.
    if (signButton_->isEnabled()) {
        signButton_->setFocus();
    } else if (chooseButton_->isEnabled()) {
        chooseButton_->setFocus();
    }
}

void VisualizationDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    focusNextStep();
}

// The event is refused in each case, since the window may end only through finish(). While
// cancelling is offered, closing counts as a cancel without the question the Cancel button asks;
// otherwise it does nothing.
void VisualizationDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (cancelOffered_) {
        validateBeforeClose();
    }
}

// Looks the token up by params_.provider, which onSignButtonClick() has already set to that of the
// chosen row. No box appears if the edition has none, the token is not found or the error yields
// no reason text.
void VisualizationDialog::errorSignTokenMessageBox(const std::exception_ptr& error) {
    if (!edition_.tokenErrorBox || !params_.token) {
        return;
    }
    boost::optional<SigningToken> token;
    try {
        token = params_.token(params_.provider);
    } catch (const std::exception& e) {
        // Nothing may leave a handler of Qt's event loop; without the token there is nothing to explain.
        BOOST_LOG_TRIVIAL(warning) << "visualization: токен не найден: " << e.what();
    }
    if (!token) {
        return;
    }
    const QString reason = internal::tokenErrorReason(error);
    if (!reason.isEmpty()) {
        internal::showTokenError(this, edition_, *token, reason);
    }
}

// The window gets its own copy of the parameters, while the result and the error are written
// through the message pointer inside them. The edition follows from the category of the registered
// GUI.
std::unique_ptr<VisualizationDialog> createVisualizationDialog(const SigningParams& params) {
    return std::make_unique<VisualizationDialog>(params, DialogEdition::of(GuiRegistry::instance().impl->category()));
}

}  // namespace korvo::plugin::ui
