#pragma once

#include "signing/dialog_edition.h"
#include "signing/dialog_jobs.h"
#include "signing/signing_params.h"
#include "ui/dialog.h"
#include "ui/input_gate.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

class QCloseEvent;
class QShowEvent;
class QGridLayout;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimerEvent;
class QVBoxLayout;
class QWidgetAction;

namespace korvo::plugin {

class ProgressWrapper;

namespace ui {

class CertificateMenu;
class DocumentItemWidget;

// A label whose text also breaks inside long words (serial numbers, long names) at the label's width.
class TextWrapLabel : public QLabel {
public:
    explicit TextWrapLabel(QWidget* parent = nullptr);
    // Lets the text break between any two characters; `text` is rich text, already escaped where it comes from
    // outside.
    void setWrappedText(const QString& text);
};

// The window of a signing request with visualisation: the request's documents on the left, the signature options
// and the signing certificate on the right (the one the request names, or one the user picks from the candidates'
// menu). The window takes no key or click until it has been active for inputDelayMs with none aimed at it, its
// buttons disabled meanwhile; "Sign files" is offered once it does and every document is shown. It signs, on a pool
// thread, the documents as their pages read them and writes the result, or the error, into the request message; a
// successful signature closes the window by itself (result 1) a little later.
// "Cancel" asks first and rejects (result 0); a document that cannot be shown writes its error and ends with result
// 2. Whichever way the window ends, no job of it begins any more and a running one is waited for, the window hidden.
// The edition record decides sizes, texts and the edition's own actions.
class VisualizationDialog : public Dialog {
    Q_OBJECT

public:
    // Result of a window that ended because a document could not be prepared.
    static constexpr int documentFailed = 2;
    // How long the window must have been active, with no key or click aimed at it, before it takes one: a click or a
    // key meant for another window never signs.
    static constexpr int inputDelayMs = InputGate::delayMs;

    VisualizationDialog(SigningParams params, const DialogEdition& edition, QWidget* parent = nullptr);
    ~VisualizationDialog() override;

    const boost::shared_ptr<crypto::ICertificate>& certificate() const { return certificate_; }
    // Why a document could not be prepared, once the window has ended with documentFailed.
    const std::exception_ptr& documentError() const { return documentError_; }
    // Every document is shown (or the window is ending for one that cannot be).
    bool documentsShown() const { return pendingPages_ == 0; }
    CertificateMenu* certificateMenu() const { return menuWidget_; }
    QMenu* popupMenu() { return &popup_; }

    static QLabel* createLabel(const QString& text, const QString& style);

signals:
    void layoutUpdated();

public slots:
    // Shows the chosen certificate, or the invitation to choose one.
    void updateLayout();
    void onSignButtonClick();
    void onCancelButtonClick();
    void onSelectCertificateButtonClick();
    void onChangeCertificateButtonClick();
    // Takes the menu's row as the signing certificate; -1 only closes the menu.
    void onCertificateMenuTriggered(int index);
    // Waits for a running job (the window hidden meanwhile) and rejects.
    void validateBeforeClose();
    // Ends the window with that result once no job of it runs; the first call decides the result.
    void finish(int result);
    // The hidden "View": the certificate viewer is not supported.
    void onViewCertificateButtonClick() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // After a failed signature: in the edition that does so, names the token that lacks the certificate or its key.
    virtual void errorSignTokenMessageBox(const std::exception_ptr& error);

private:
    // The window's widgets (visualization_dialog_layout.cpp).
    void buildWindow();
    QLayout* createTitle();
    QLayout* createBody();
    QLayout* createNavigation();
    QWidget* createDocumentList();
    QWidget* createShowCertificateFrame();
    QWidget* createSelectCertificateFrame();
    QLayout* createCertificateNavigationLayout();
    DocumentItemWidget* createDocumentItemWidget(const SigningDocument& document, QWidget* parent) const;
    void addPage(std::size_t index);
    void buildPages();
    void spaceCertificateFrame(QVBoxLayout* layout) const;
    void popUpMenu(const QWidget* anchor, int right);
    void focusNextStep();
    // A certificate is chosen, every document is shown, the window and "Sign files" take input and no signature has
    // begun.
    bool readyToSign() const;
    // "Sign files" offered, default and focused exactly when the window is ready to sign.
    void updateSignButton();
    bool takesInput() const;
    // Cancel is offered (not while a main-edition signature runs or the confirmation is open); it shows enabled when
    // the window takes input too.
    void offerCancel(bool offered);
    // While the window takes no input its buttons show disabled; once it does, the focus goes where the user goes
    // next.
    void showInputTaken();
    // The outcome of the signing job: the result into the reply and the signed overlay, or the error into the reply
    // (and the token error box); the window ends after an error.
    void onSigned(const std::string& result);
    void onSigningFailed(const std::exception_ptr& error);
    void onSigningEnded();

    const DialogEdition& edition_;
    SigningParams params_;
    boost::shared_ptr<crypto::ICertificate> certificate_;
    // The provider to sign through, of the menu row the certificate was chosen from; none for the one the request
    // names. Kept with the choice: the menu's rows change when the list is updated.
    std::optional<std::string> rowProvider_;
    std::shared_ptr<DialogJobState> jobs_;
    // Pages whose document is not shown yet, and pages made so far (the list's first rows).
    int pendingPages_ = 0;
    std::size_t builtPages_ = 0;
    QTimer pageBuilder_;
    bool finishing_ = false;
    std::exception_ptr documentError_;
    bool signStarted_ = false;
    InputGate* inputGate_ = nullptr;
    bool cancelOffered_ = true;

    QWidget* bodyWidget_ = nullptr;
    QLineEdit* hashAlgorithmEdit_ = nullptr;
    QWidget* signatureOptionsFrame_ = nullptr;
    QWidget* showCertificateFrame_ = nullptr;
    QWidget* selectCertificateFrame_ = nullptr;
    QLabel* selectCertificateLabel_ = nullptr;
    TextWrapLabel* ownerLabel_ = nullptr;
    TextWrapLabel* serialNumberLabel_ = nullptr;
    QLabel* validityLabel_ = nullptr;
    QListWidget* documentList_ = nullptr;
    QPushButton* signButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    // "Change Certificate", when the request names no certificate.
    QPushButton* changeButton_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QMenu popup_;
    QWidgetAction* menuAction_ = nullptr;
    CertificateMenu* menuWidget_ = nullptr;
    QPointer<ProgressWrapper> busy_;
    int closeTimer_ = 0;
};

// The dialog of the configured edition, without parent.
std::unique_ptr<VisualizationDialog> createVisualizationDialog(const SigningParams& params);

}  // namespace ui
}  // namespace korvo::plugin
