#include "signing/visualization_dialog.h"

#include "crypto_core/i_certificate.h"
#include "error_record/crypto_exception.h"
#include "error_record/request_client.h"
#include "shared/hex.h"
#include "shared/message.h"
#include "shared/worker.h"
#include "signing/certificate_menu.h"
#include "signing/edition_pages.h"
#include "ui/gui_registry.h"
#include "ui/progress_wrapper.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace korvo::plugin::ui {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr std::chrono::milliseconds signSlotPoll(100);
constexpr int closeDelayMs = 2000;
constexpr int closePollMs = 200;
constexpr int menuListHeight = 360;
// Document pages made with the window; the others are made a slice of this many milliseconds at a time.
constexpr std::size_t eagerPages = 10;
constexpr qint64 pageSliceMs = 15;

// The menu opens no menu bar on Alt.
class MenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        return hint == SH_MenuBar_AltKeyNavigation ? 0 : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Dialog buttons without icons.
class DialogButtonsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 0
                                                           : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QSpacerItem* dialogSpacer(int w, int h, QSizePolicy::Policy horizontal = QSizePolicy::Expanding,
                          QSizePolicy::Policy vertical = QSizePolicy::Fixed) {
    return new QSpacerItem(w, h, horizontal, vertical);
}

QVBoxLayout* dialogColumn(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

TextWrapLabel::TextWrapLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::RichText);
}

void TextWrapLabel::setWrappedText(const QString& text) {
    // A zero-width space after every character outside tags lets the layout break anywhere.
    QString wrapped;
    wrapped.reserve(text.size() * 2);
    bool inTag = false;
    bool inEntity = false;
    for (const QChar c : text) {
        wrapped += c;
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
            continue;
        } else if (c == '&') {
            inEntity = true;
        } else if (c == ';' && inEntity) {
            inEntity = false;
        }
        if (!inTag && !inEntity) {
            wrapped += QChar(0x200B);
        }
    }
    setText(wrapped);
}

QLabel* VisualizationDialog::createLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setProperty("qss", style);
    return label;
}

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

    bodyWidget_ = new QWidget;
    bodyWidget_->setProperty("qss", "bodyWidget");
    QVBoxLayout* body = dialogColumn(bodyWidget_);
    body->addLayout(createTitle());
    body->addLayout(createBody());

    QVBoxLayout* window = dialogColumn(this);
    window->addWidget(bodyWidget_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("qss", "lineFrame");
    window->addWidget(line);
    window->addLayout(createNavigation());

    hashAlgorithmEdit_->setFixedWidth(edition_.hashFieldWidth);
    documentList_->setFixedWidth(edition_.documentListWidth);
    selectCertificateLabel_->setText(edition_.selectCertificateText);
    updateLayout();
}

VisualizationDialog::~VisualizationDialog() {
    // Jobs still queued or running stop at their next look and never touch the window.
    jobs_->close();
}

QLayout* VisualizationDialog::createTitle() {
    auto* title = new QHBoxLayout;
    title->setSpacing(0);
    title->setContentsMargins(edition_.titleMargins);
    title->addWidget(createLabel(QObject::tr("Signing files"), "h1Label"), 0, Qt::AlignLeft);
    return title;
}

QLayout* VisualizationDialog::createBody() {
    auto* body = new QHBoxLayout;
    body->setContentsMargins(edition_.bodyMargins);
    body->setSpacing(edition_.bodySpacing);
    body->addWidget(createDocumentList());

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(5);

    auto* options = new QFrame;
    options->setObjectName("signatureOptionsFrame");
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->setSpacing(5);
    optionsLayout->addWidget(createLabel(QObject::tr("Signature Options"), "h3Label"));
    optionsLayout->addItem(dialogSpacer(1, 10));
    optionsLayout->addWidget(createLabel(QObject::tr("Hash algorithm"), edition_.hashLabelStyle));
    hashAlgorithmEdit_ = new QLineEdit;
    hashAlgorithmEdit_->setObjectName("hashAlgorithmEdit");
    hashAlgorithmEdit_->setProperty("qss", "lineEdit");
    hashAlgorithmEdit_->setContextMenuPolicy(Qt::NoContextMenu);
    hashAlgorithmEdit_->setReadOnly(true);
    optionsLayout->addWidget(hashAlgorithmEdit_);
    optionsLayout->addItem(dialogSpacer(1, 25));
    signatureOptionsFrame_ = options;
    column->addWidget(options);

    column->addWidget(createLabel(QObject::tr("Certificate"), "h3Label"));
    column->addItem(dialogSpacer(1, 10));
    showCertificateFrame_ = createShowCertificateFrame();
    column->addWidget(showCertificateFrame_);
    selectCertificateFrame_ = createSelectCertificateFrame();
    column->addWidget(selectCertificateFrame_);
    column->addItem(dialogSpacer(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    body->addLayout(column);
    body->addItem(dialogSpacer(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return body;
}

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
    pendingPages_ = static_cast<int>(params_.documents.size());
    for (std::size_t i = 0; i < params_.documents.size(); ++i) {
        (new QListWidgetItem(documentList_))->setSizeHint(edition_.pageSize);
    }
    // The first pages at once, the others a slice of time at a time once the window's loop runs: a request of
    // hundreds of documents never keeps the window, or any other window of the host, from answering for long.
    while (builtPages_ < std::min(params_.documents.size(), eagerPages)) {
        addPage(builtPages_);
    }
    pageBuilder_.setInterval(0);
    connect(&pageBuilder_, &QTimer::timeout, this, &VisualizationDialog::buildPages);
    if (builtPages_ < params_.documents.size()) {
        pageBuilder_.start();
    }
    return documentList_;
}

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
    connect(
        page, &DocumentItemWidget::layoutUpdated, page, [item, page] { item->setSizeHint(page->size()); },
        Qt::DirectConnection);
    connect(
        page, &DocumentItemWidget::adjustFailed, page,
        [this](const std::exception_ptr& reason) {
            if (finishing_) {
                return;
            }
            internal::createErrorMessage(reason, params_.message);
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
    const DocumentItemWidget::Params page(document.file, certificate_, document.type, params_.documents.size() == 1,
                                          params_.xml);
    if (edition_.page == DialogEdition::Page::iconHeader) {
        return new IconHeaderDocumentPage(page, edition_, parent);
    }
    return new CompactDocumentPage(page, edition_, params_.hash, parent);
}

QWidget* VisualizationDialog::createShowCertificateFrame() {
    auto* frame = new QFrame;
    frame->setObjectName("showCertificateFrame");
    QVBoxLayout* layout = dialogColumn(frame);
    layout->addWidget(createLabel(QObject::tr("Owner"), "captionLabel"));
    ownerLabel_ = new TextWrapLabel;
    ownerLabel_->setObjectName("ownerLabel");
    ownerLabel_->setProperty("qss", "valueLabel");
    layout->addWidget(ownerLabel_);
    layout->addWidget(createLabel(QObject::tr("Serial number"), "captionLabel"));
    serialNumberLabel_ = new TextWrapLabel;
    serialNumberLabel_->setObjectName("serialNumberLabel");
    serialNumberLabel_->setProperty("qss", "valueLabel");
    layout->addWidget(serialNumberLabel_);
    layout->addWidget(createLabel(QObject::tr("Validity"), "captionLabel"));
    validityLabel_ = createLabel(QString(), "valueLabel");
    validityLabel_->setObjectName("validityLabel");
    layout->addWidget(validityLabel_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* view = new QPushButton(QObject::tr("View"));
    view->setProperty("qss", "linkButton");
    view->hide();
    connect(view, &QPushButton::clicked, this, &VisualizationDialog::onViewCertificateButtonClick);
    row->addWidget(view);
    // A certificate the request names stays the signing certificate.
    if (!certificate_) {
        auto* change = new QPushButton(QObject::tr("Change Certificate"));
        change->setObjectName("changeCertificateButton");
        change->setProperty("qss", "linkButton");
        connect(change, &QPushButton::clicked, this, &VisualizationDialog::onChangeCertificateButtonClick);
        row->addWidget(change);
    }
    row->addItem(dialogSpacer(1, 1));
    layout->addLayout(row);
    spaceCertificateFrame(layout);
    return frame;
}

void VisualizationDialog::spaceCertificateFrame(QVBoxLayout* layout) const {
    // From the last item up, so that the indices below stay as they were.
    int i = layout->count() - 1;
    if (edition_.lastRowSpacing > 0 && i >= 1) {
        layout->insertSpacing(i, edition_.lastRowSpacing);
        --i;
    }
    for (; i >= 1; --i) {
        layout->insertSpacing(i, i % 2 == 1 ? edition_.captionSpacing : edition_.rowSpacing);
    }
}

QLayout* VisualizationDialog::createCertificateNavigationLayout() {
    hintLabel_ = createLabel(
        QObject::tr("If the certificate is not found, connect the<br/>token to the computer and update the list"),
        "captionLabel");
    // Beside "Update list" in the menu's fixed width, the Russian hint needs a third line.
    hintLabel_->setWordWrap(true);
    updateButton_ = new QPushButton(QObject::tr("Update list"));
    updateButton_->setObjectName("updateButton");
    if (!edition_.updateButtonStyle.isEmpty()) {
        updateButton_->setProperty("qss", edition_.updateButtonStyle);
    }
    QBoxLayout* row = nullptr;
    if (edition_.menuNavigationVertical) {
        row = new QVBoxLayout;
        row->addWidget(hintLabel_);
        row->addWidget(updateButton_);
    } else {
        row = new QHBoxLayout;
        row->addWidget(updateButton_);
        row->addWidget(hintLabel_);
        row->addItem(dialogSpacer(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    row->setContentsMargins(edition_.menuNavigationMargins);
    row->setSpacing(7);
    return row;
}

QWidget* VisualizationDialog::createSelectCertificateFrame() {
    popup_.setContentsMargins(0, 0, 0, 0);
    // A widget does not own the style it is given: the menu's goes with the menu.
    auto* menuStyle = new MenuStyle;
    menuStyle->setParent(&popup_);
    popup_.setStyle(menuStyle);
    QLayout* navigation = createCertificateNavigationLayout();
    menuWidget_ = new CertificateMenu(jobs_, params_.sources, params_.candidates, navigation, hintLabel_);
    connect(updateButton_, &QPushButton::clicked, menuWidget_, &CertificateMenu::onUpdateCertificatesButtonClick);
    menuAction_ = new QWidgetAction(&popup_);
    menuAction_->setDefaultWidget(menuWidget_);
    popup_.addAction(menuAction_);
    connect(&popup_, &QMenu::aboutToHide, menuWidget_, &CertificateMenu::clearSearch);
    connect(
        menuWidget_->certificateList(), &QListWidget::currentRowChanged, menuWidget_->certificateList(),
        [this](int row) { onCertificateMenuTriggered(row); }, Qt::DirectConnection);
    if (!certificate_) {
        menuWidget_->onUpdateCertificatesButtonClick();
    }

    auto* frame = new QFrame;
    frame->setObjectName("selectCertificateFrame");
    QVBoxLayout* layout = dialogColumn(frame);
    selectCertificateLabel_ = createLabel(QString(), "valueLabel");
    selectCertificateLabel_->setWordWrap(false);
    layout->addWidget(selectCertificateLabel_);
    layout->addItem(dialogSpacer(1, 15));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    chooseButton_ = new QPushButton(QObject::tr("Choose certificate"));
    chooseButton_->setObjectName("chooseCertificateButton");
    chooseButton_->setProperty("qss", "popupButton");
    chooseButton_->setEnabled(edition_.chooseCertificate);
    connect(chooseButton_, &QPushButton::clicked, this, &VisualizationDialog::onSelectCertificateButtonClick);
    row->addWidget(chooseButton_, 0, Qt::AlignLeft);
    row->addItem(dialogSpacer(1, 1));
    layout->addLayout(row);
    return frame;
}

QLayout* VisualizationDialog::createNavigation() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(edition_.navigationMargins);
    row->setSpacing(edition_.navigationSpacing);
    row->addItem(dialogSpacer(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    signButton_ = new QPushButton(QObject::tr("Sign files"));
    signButton_->setObjectName("signButton");
    signButton_->setProperty("qss", "defaultButton");
    // Offered, default and focused only once the documents are shown (updateLayout).
    signButton_->setEnabled(false);
    connect(signButton_, &QPushButton::clicked, this, &VisualizationDialog::onSignButtonClick);
    cancelButton_ = new QPushButton(QObject::tr("Cancel"));
    cancelButton_->setObjectName("cancelButton");
    connect(cancelButton_, &QPushButton::clicked, this, &VisualizationDialog::onCancelButtonClick);
    row->addWidget(signButton_);
    row->addWidget(cancelButton_);
    return row;
}

void VisualizationDialog::updateLayout() {
    const bool chosen = certificate_ != nullptr;
    // Called from slots: a certificate that cannot be read shows empty texts rather than throwing into Qt's loop.
    QString owner;
    QString serial;
    QString validity;
    QString hashAlgorithm = QObject::tr("Not set");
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

void VisualizationDialog::updateSignButton() {
    signButton_->setEnabled(readyToSign());
    signButton_->setDefault(readyToSign());
    focusNextStep();
}

void VisualizationDialog::onCertificateMenuTriggered(int index) {
    popup_.hide();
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
    menuWidget_->certificateList()->setCurrentRow(-1);
    // The menu keeps the size its content had when it was added: the content has changed since (rows arrived).
    QListWidget* list = menuWidget_->certificateList();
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

void VisualizationDialog::onSignButtonClick() {
    if (!readyToSign() || finishing_) {
        return;
    }
    signButton_->setEnabled(false);
    const std::string provider = rowProvider_.value_or(params_.provider);
    params_.provider = provider;

    busy_ = ProgressWrapper::infinite(bodyWidget_,
                                      QString::fromStdString(GuiRegistry::instance().impl->signProgressText()));
    busy_->show();
    busy_->repaint();
    cancelButton_->setEnabled(edition_.cancelWhileSigning);

    const std::weak_ptr<DialogJobState> state = jobs_;
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new Worker<std::string>(
        this,
        [state, held, sign = params_.sign, certificate = certificate_, provider,
         client = params_.client]() -> std::string {
            if (!DialogJobState::waitToBegin(state, signSlotPoll)) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
            }
            held->store(true);
            if (!sign) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
            }
            const process::RequestClientScope serving(client);
            return sign(certificate, provider);
        });
    worker->addResultHandler([this](const std::string& result) {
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
        cancelButton_->setEnabled(true);
        QTimer::singleShot(closeDelayMs, Qt::CoarseTimer, this,
                           [this] { closeTimer_ = startTimer(closePollMs, Qt::CoarseTimer); });
    });
    worker->setErrorHandler([this](const std::exception_ptr& error) {
        if (jobs_->closing()) {
            return;
        }
        internal::createErrorMessage(error, params_.message);
        errorSignTokenMessageBox(error);
    });
    worker->setFinallyHandler([this, held] {
        if (!jobs_->closing() && !params_.message->error.empty()) {
            QTimer::singleShot(0, this, [this] { finish(QDialog::Accepted); });
        }
        if (held->load()) {
            jobs_->end();
        }
    });
    worker->start();
}

void VisualizationDialog::timerEvent(QTimerEvent* event) {
    // Not while the cancel confirmation is open.
    if (event->timerId() == closeTimer_ && cancelButton_->isEnabled()) {
        killTimer(closeTimer_);
        closeTimer_ = 0;
        finish(QDialog::Accepted);
    }
}

void VisualizationDialog::onCancelButtonClick() {
    cancelButton_->setEnabled(false);
    QMessageBox box(this);
    box.setObjectName("cancelMessageBox");
    const QList<QDialogButtonBox*> buttonBoxes = box.findChildren<QDialogButtonBox*>();
    if (!buttonBoxes.isEmpty()) {
        auto* style = new DialogButtonsStyle;
        style->setParent(&box);
        buttonBoxes.last()->setStyle(style);
    }
    box.setWindowTitle(windowTitle());
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QObject::tr("Yes"));
    box.button(QMessageBox::No)->setText(QObject::tr("No"));
    box.setProperty("qss", "cancelMessageBox");
    box.setText(QStringLiteral("Отменить подписание файлов?"));
    if (auto* grid = box.findChild<QGridLayout*>()) {
        if (edition_.cancelBoxWithoutIcon) {
            grid->removeItem(grid->itemAt(0));
        } else {
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(0);
            box.setContentsMargins(edition_.tightBoxMargins);
        }
    }
    const int answer = box.exec();
    if (answer == QMessageBox::Yes) {
        validateBeforeClose();
    }
    cancelButton_->setEnabled(true);
}

void VisualizationDialog::validateBeforeClose() {
    finish(QDialog::Rejected);
}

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
    return certificate_ != nullptr && pendingPages_ == 0;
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

void VisualizationDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (cancelButton_->isEnabled()) {
        validateBeforeClose();
    }
}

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
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const CryptoException& e) {
        if (e.code() == CryptoException(CryptoErrors::CertificateNotInStore).code()) {
            reason = QStringLiteral("нет сертификата,<br/>подходящего для подписания файлов");
        } else if (e.code() == CryptoException(CryptoErrors::PrivateKeyNotFound).code()) {
            reason = QStringLiteral("нет ключа электронной подписи<br/>от вашего сертификата");
        }
    } catch (...) {
    }
    if (reason.isEmpty()) {
        return;
    }
    QMessageBox box(this);
    box.setObjectName("tokenErrorBox");
    box.setWindowTitle(windowTitle());
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QObject::tr("Закрыть"));
    // The model and serial number are the token's own texts: escaped before they go into rich text.
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("На %1 (S/N %2)<br/>%3.<br/>Выберите другой токен")
                    .arg(QString::fromStdString(token->model).toHtmlEscaped(),
                         QString::fromStdString(token->serial).toHtmlEscaped(), reason));
    if (auto* grid = box.findChild<QGridLayout*>()) {
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        box.setContentsMargins(edition_.tightBoxMargins);
    }
    box.exec();
}

std::unique_ptr<VisualizationDialog> createVisualizationDialog(const SigningParams& params) {
    return std::make_unique<VisualizationDialog>(params, DialogEdition::of(GuiRegistry::instance().impl->category()));
}

}  // namespace korvo::plugin::ui
