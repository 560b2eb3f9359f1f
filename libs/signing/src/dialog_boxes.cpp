/*
 * Asks for confirmation before signing is cancelled, and reports a token that cannot sign. Each
 * box lives on the stack and blocks in exec() until it is answered. QMessageBox offers no access
 * to its inner grid, so the grid is looked up as a child and adjusted to the edition.
 * tokenErrorReason supplies the reason text that showTokenError places in its message.
 */
#include "dialog_boxes.h"

#include "process/crypto_exception.h"
#include "ui/hint_off_style.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace korvo::plugin::ui::internal {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The box's text close to its edges, by the edition's margins.
void tighten(QMessageBox& box, QGridLayout& grid, const DialogEdition& edition) {
    grid.setContentsMargins(0, 0, 0, 0);
    grid.setSpacing(0);
    box.setContentsMargins(edition.tightBoxMargins);
}

}  // namespace

bool confirmCancel(QWidget* dialog, const DialogEdition& edition) {
    QMessageBox box(dialog);
    box.setObjectName("cancelMessageBox");
    const QList<QDialogButtonBox*> buttonBoxes = box.findChildren<QDialogButtonBox*>();
    if (!buttonBoxes.isEmpty()) {
        // Set before the standard buttons are added, because a button box consults this style hint
        // when it creates a button. setStyle() does not take ownership of the style.
        buttonBoxes.last()->setStyle(new HintOffStyle(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, &box));
    }
    box.setWindowTitle(dialog->windowTitle());
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // With No as the default and also the answer to Escape, signing is stopped only by a
    // deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    // button() returns null until setStandardButtons has created the button, so the texts come
    // after it.
    box.button(QMessageBox::Yes)->setText(QObject::tr("Yes"));
    box.button(QMessageBox::No)->setText(QObject::tr("No"));
    box.setProperty("qss", "cancelMessageBox");
    box.setText(QStringLiteral("Отменить подписание файлов?"));
    if (auto* grid = box.findChild<QGridLayout*>()) {
        if (edition.cancelBoxWithoutIcon) {
            grid->removeItem(grid->itemAt(0));
        } else {
            tighten(box, *grid, edition);
        }
    }
    return box.exec() == QMessageBox::Yes;
}

// The error must not be null, as it is rethrown to learn its type. A CryptoException with another
// code leaves its handler and ends at the same empty result as a foreign exception.
QString tokenErrorReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CryptoException& e) {
        if (e.is(CryptoErrors::CertificateNotInStore)) {
            return QStringLiteral("нет сертификата,<br/>подходящего для подписания файлов");
        }
        if (e.is(CryptoErrors::PrivateKeyNotFound)) {
            return QStringLiteral("нет ключа электронной подписи<br/>от вашего сертификата");
        }
    } catch (...) {
    }
    return {};
}

// The reason is inserted unescaped because it brings its own line breaks, so it has to be
// ready-made rich text such as tokenErrorReason returns.
void showTokenError(QWidget* dialog, const DialogEdition& edition, const SigningToken& token, const QString& reason) {
    QMessageBox box(dialog);
    box.setObjectName("tokenErrorBox");
    box.setWindowTitle(dialog->windowTitle());
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QObject::tr("Закрыть"));
    // The model and serial number are the token's own texts: escaped before they go into rich text.
    box.setTextFormat(Qt::RichText);
    // All three values go into one arg() call, which replaces them in a single pass: a "%2" inside
    // a token's model is shown as it stands and not filled with the serial number.
    box.setText(QStringLiteral("На %1 (S/N %2)<br/>%3.<br/>Выберите другой токен")
                    .arg(QString::fromStdString(token.model).toHtmlEscaped(),
                         QString::fromStdString(token.serial).toHtmlEscaped(), reason));
    if (auto* grid = box.findChild<QGridLayout*>()) {
        tighten(box, *grid, edition);
    }
    box.exec();
}

}  // namespace korvo::plugin::ui::internal
