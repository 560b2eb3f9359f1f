/*
 * Builds a window-modal box of logo, rich text and Close button entirely in the constructor, from
 * the strings in Params. Child widgets belong to the dialog and go with it. Both the Close button
 * and a plain Escape end in QDialog::reject.
 */
#include "about_dialog.h"

#include "ui/hint_off_style.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace korvo::plugin::ui {

namespace {

QPixmap loadPixmap(const QString& path, int size) {
    QPixmap pixmap(size, size);
    pixmap.load(path);
    return pixmap;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent, const Params& params) : QDialog(parent, Qt::WindowFlags()) {
    setWindowTitle(params.title);
    setWindowModality(Qt::WindowModal);
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    setProperty("qss", QStringLiteral("dialog"));

    setWindowIcon(QIcon(loadPixmap(params.smallLogo, 32)));
    auto* logo = new QLabel(this);
    logo->setPixmap(loadPixmap(params.largeLogo, 64));

    // The two-argument arg() replaces both places in one pass, so a "%1" inside the title stays as
    // it is.
    auto* text = new QLabel(QStringLiteral("%0<br/><br/>%1").arg(params.title, params.text), this);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setOpenExternalLinks(true);
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);

    // The style goes first: the box decides on button icons when it creates the buttons.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setStyle(new HintOffStyle(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, this));
    buttons->setStandardButtons(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(QObject::tr("Close"));
    // Close has the reject role, so pressing it emits rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    // Keeps the dialog at the layout's size hint; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(logo, 0, 0);
    // The text spans rows 0 to 3 beside the logo, which puts the buttons in row 4 across all five
    // columns.
    layout->addWidget(text, 0, 1, 4, 4);
    layout->addWidget(buttons, 4, 0, 1, 5);
}

// Accepting ShortcutOverride makes Qt deliver the key as a normal key press, which QDialog answers
// by rejecting. Escape with a modifier takes the usual path.
bool AboutDialog::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace korvo::plugin::ui
