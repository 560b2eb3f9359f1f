#pragma once

#include <QDialog>

#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <exception>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace korvo::plugin {
class ProgressWrapper;
}

namespace korvo::plugin::ui {

class AuthHandle;
class InputGate;

// The window in which the user types a token PIN or container password for one handle. A PIN remembered in the
// session's cache is tried first; when it logs in, the dialog builds no widgets and is never shown. Shown, it takes
// no input until it has been active a moment (InputGate).
class PinDialog : public QDialog {
    Q_OBJECT

public:
    PinDialog(QWidget* parent, const std::shared_ptr<AuthHandle>& handle);
    ~PinDialog() override;

    QSize sizeHint() const override;

    // The handle's status: 0 when logged in.
    int login() const;
    // Whether a typed PIN waits behind the busy overlay to be tried.
    bool isChecking() const;
    // The error that a back end raised while the dialog ran; the dialog was rejected because of it.
    std::exception_ptr error() const { return error_; }

    // The cached PIN of the handle, when there is one, the handle accepts a remembered PIN and it logs in; one that
    // the back end rejects is forgotten.
    boost::optional<std::string> getCache();
    // Remembers the PIN under the handle's cache key.
    void setCache(boost::string_view pin);
    // Forgets the handle's cached PIN.
    void removeCache();

    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void updateLayout();
    void onOkButtonClick();

private:
    void buildWidgets(bool second);
    // Tries the typed PIN once the busy overlay has shown for a moment.
    void checkPin();
    void onTextChanged(const QString& text);
    void onClearButtonClick();
    // While the dialog takes no input, its field, "remember" and buttons show disabled.
    void showInputTaken(bool open);
    // Runs a step that calls the back end; an error it raises rejects the dialog instead of leaving the slot.
    template <class Step>
    void guarded(Step&& step);

    QLabel* promptLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLineEdit* pinEdit_ = nullptr;
    QCheckBox* rememberCheckBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QFrame* contentFrame_ = nullptr;
    QFrame* buttonFrame_ = nullptr;
    InputGate* gate_ = nullptr;
    std::shared_ptr<AuthHandle> handle_;
    QTimer* checkTimer_ = nullptr;
    ProgressWrapper* overlay_ = nullptr;
    std::exception_ptr error_;
};

}  // namespace korvo::plugin::ui
