/*
 * Builds the window's widgets once, when the dialog's constructor calls buildWindow(). Each create
 * function makes one part, keeps in members the widgets that later code changes, and connects the
 * buttons to the dialog's slots. What is shown or enabled afterwards is decided by updateLayout()
 * and showInputTaken(), not here. Sizes, margins and some texts come from edition_, so one set of
 * functions serves the different editions. The order of the calls matters, because several steps
 * use widgets that an earlier one created.
 */
#include "signing/visualization_dialog.h"

#include "signing/certificate_menu.h"
#include "ui/hint_off_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidgetAction>

// The signing dialog's widgets: the title, the document list beside the signature options and the certificate
// frames, the certificate menu, and the navigation row.
namespace korvo::plugin::ui {

namespace {

// By default the spacer stretches sideways and keeps its height, so callers that need a vertical
// stretch name both policies. The layout it is added to owns it.
QSpacerItem* dialogSpacer(int w, int h, QSizePolicy::Policy horizontal = QSizePolicy::Expanding,
                          QSizePolicy::Policy vertical = QSizePolicy::Fixed) {
    return new QSpacerItem(w, h, horizontal, vertical);
}

}  // namespace

// The text is always read as rich text, never guessed from its content, so tags and entities work
// in any value; setWrappedText() relies on this when it leaves them whole.
TextWrapLabel::TextWrapLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::RichText);
}

void TextWrapLabel::setWrappedText(const QString& text) {
    // A zero-width space after every character outside tags lets the layout break anywhere.
    QString wrapped;
    // At most one character is added for each one read, so twice the length is enough and the
    // string does not grow again.
    wrapped.reserve(text.size() * 2);
    bool inTag = false;
    bool inEntity = false;
    // Tags and entities are copied unbroken, since a space inside them would spoil the markup.
    // With | for the zero-width space, "A<b>&amp;</b>" becomes "A|<b>&amp;|</b>": one break after
    // A, none within or after a tag, and one after the entity's closing semicolon.
    for (const QChar c : text) {
        wrapped += c;
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
            // Skips the check below: inTag is already false here, so the closing bracket itself
            // would get a break after it.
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

// The style name is stored as the dynamic property "qss", which a style sheet can select on. The
// label has no parent until a layout takes it in.
QLabel* VisualizationDialog::createLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setProperty("qss", style);
    return label;
}

void VisualizationDialog::buildWindow() {
    bodyWidget_ = new QWidget;
    bodyWidget_->setProperty("qss", "bodyWidget");
    QVBoxLayout* body = internal::tightColumn(bodyWidget_);
    body->addLayout(createTitle());
    body->addLayout(createBody());

    QVBoxLayout* window = internal::tightColumn(this);
    window->addWidget(bodyWidget_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("qss", "lineFrame");
    window->addWidget(line);
    window->addLayout(createNavigation());

    // These three widgets are made inside createBody(), so their edition values can be set only
    // after it has run.
    hashAlgorithmEdit_->setFixedWidth(edition_.hashFieldWidth);
    documentList_->setFixedWidth(edition_.documentListWidth);
    selectCertificateLabel_->setText(edition_.selectCertificateText);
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
    // Besides the list, this call makes the first document pages and may start the timer for the
    // others.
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
    // The heading, the field and the spacers sit in one frame, so updateLayout() can hide them
    // together while no certificate is chosen.
    signatureOptionsFrame_ = options;
    column->addWidget(options);

    column->addWidget(createLabel(QObject::tr("Certificate"), "h3Label"));
    column->addItem(dialogSpacer(1, 10));
    // Both certificate frames stay in the column for the life of the window, and updateLayout()
    // shows exactly one of them: this one with a certificate, the other without.
    showCertificateFrame_ = createShowCertificateFrame();
    column->addWidget(showCertificateFrame_);
    selectCertificateFrame_ = createSelectCertificateFrame();
    column->addWidget(selectCertificateFrame_);
    // Takes up the height left over, which keeps the frames at the top of the column when one of
    // them is hidden.
    column->addItem(dialogSpacer(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    body->addLayout(column);
    body->addItem(dialogSpacer(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return body;
}

QWidget* VisualizationDialog::createShowCertificateFrame() {
    auto* frame = new QFrame;
    frame->setObjectName("showCertificateFrame");
    QVBoxLayout* layout = internal::tightColumn(frame);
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
        // The test runs while the window is being built, when certificate_ can only come from the
        // request. A certificate picked later therefore does not remove this button, and
        // changeButton_ is set only here.
        auto* change = new QPushButton(QObject::tr("Change Certificate"));
        change->setObjectName("changeCertificateButton");
        change->setProperty("qss", "linkButton");
        connect(change, &QPushButton::clicked, this, &VisualizationDialog::onChangeCertificateButtonClick);
        row->addWidget(change);
        changeButton_ = change;
    }
    row->addItem(dialogSpacer(1, 1));
    layout->addLayout(row);
    // Comes after the last item is added, because the spacing is worked out from the number of
    // items.
    spaceCertificateFrame(layout);
    return frame;
}

// Expects captions at even indices, values at odd ones and the button row last. The certificate
// frame has items 0 to 6: with a last-row spacing, that gap goes in before item 6, then the
// caption spacing before 5, 3 and 1 and the row spacing before 4 and 2. Without a last-row
// spacing, item 6 gets the row spacing like any even index. Nothing is put before item 0.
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

// Also creates hintLabel_ and updateButton_, which createSelectCertificateFrame() uses right after
// this call. The layout is returned without a parent and is handed to the CertificateMenu.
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
    // The menu opens no menu bar on Alt.
    popup_.setStyle(new HintOffStyle(QStyle::SH_MenuBar_AltKeyNavigation, &popup_));
    // Has to come before the menu is made: the menu takes this layout and the hint label, and the
    // update button is connected just below.
    QLayout* navigation = createCertificateNavigationLayout();
    menuWidget_ = new CertificateMenu(jobs_, params_.sources, params_.candidates, navigation, hintLabel_);
    connect(updateButton_, &QPushButton::clicked, menuWidget_, &CertificateMenu::onUpdateCertificatesButtonClick);
    menuAction_ = new QWidgetAction(&popup_);
    menuAction_->setDefaultWidget(menuWidget_);
    popup_.addAction(menuAction_);
    // The search is cleared whenever the menu closes, so the next opening does not start with an
    // old filter.
    connect(&popup_, &QMenu::aboutToHide, menuWidget_, &CertificateMenu::clearSearch);
    // A direct connection, so the choice is handled within the row change itself. The same signal
    // also arrives with -1 when popUpMenu() clears the selection, which the handler has to tell
    // from a choice.
    connect(
        menuWidget_->certificateList(), &QListWidget::currentRowChanged, menuWidget_->certificateList(),
        [this](int row) { onCertificateMenuTriggered(row); }, Qt::DirectConnection);
    // The list is first filled while the window is being built, so that rows may be there when the
    // menu is opened. With a certificate named by the request this is skipped, as neither button
    // that opens the menu is then on show.
    if (!certificate_) {
        menuWidget_->onUpdateCertificatesButtonClick();
    }

    auto* frame = new QFrame;
    frame->setObjectName("selectCertificateFrame");
    QVBoxLayout* layout = internal::tightColumn(frame);
    // Left empty here; buildWindow() puts in the edition's text once all parts exist.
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
    // A first value only: showInputTaken() sets it again from the edition and the input gate
    // whenever the gate changes.
    chooseButton_->setEnabled(edition_.chooseCertificate);
    connect(chooseButton_, &QPushButton::clicked, this, &VisualizationDialog::onSelectCertificateButtonClick);
    row->addWidget(chooseButton_, 0, Qt::AlignLeft);
    row->addItem(dialogSpacer(1, 1));
    layout->addLayout(row);
    return frame;
}

// updateSignButton(), offerCancel() and showInputTaken() use the two buttons made here without a
// null check, so none of them may run before this function has. The stretching spacer at the start
// pushes both buttons to the right edge.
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

}  // namespace korvo::plugin::ui
