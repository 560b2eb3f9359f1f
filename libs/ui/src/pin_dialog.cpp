#include "ui/pin_dialog.h"

#include "session/session.h"
#include "shared/cache.h"
#include "ui/auth_handle.h"
#include "ui/gui_registry.h"
#include "ui/input_gate.h"
#include "ui/pin_edition.h"
#include "ui/progress_wrapper.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvo::plugin::ui {

namespace {

constexpr int checkDelayMs = 300;

// Overwrites a secret's bytes when the scope ends, however it ends.
class SecretGuard {
public:
    explicit SecretGuard(std::string& secret) : secret_(secret) {}
    ~SecretGuard() { Cache::wipe(secret_); }
    SecretGuard(const SecretGuard&) = delete;
    SecretGuard& operator=(const SecretGuard&) = delete;

private:
    std::string& secret_;
};

// The UTF-8 bytes of the typed text; Qt's intermediate buffer is wiped before it is freed.
std::string utf8Secret(const QString& text) {
    QByteArray bytes = text.toUtf8();
    std::string secret(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bytes.fill('\0');
    return secret;
}

QString fromWide(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide strings hold UTF-32 code points");
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text.data()), static_cast<int>(text.size()));
}

QString resource(const char* name) {
    return QString::fromStdString(GuiRegistry::instance().impl->resource(name));
}

// Makes the style sheet see a changed "qss" property.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QFrame* frameWith(QLayout* layout, const char* role) {
    auto* frame = new QFrame();
    if (role != nullptr) {
        frame->setProperty("qss", role);
    }
    frame->setLayout(layout);
    return frame;
}

const PinEdition& edition() {
    return PinEdition::of(GuiRegistry::instance().isSecondEdition());
}

// Title, modality, flags, size, font and icon: the same in both editions.
void dress(QDialog& dialog) {
    dialog.setWindowTitle(QString::fromStdString(GuiRegistry::instance().impl->name()));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowFlags((dialog.windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    dialog.setFixedSize(dialog.sizeHint());
    dialog.setFont(QFont("Segoe UI", 14, QFont::Normal, false));
    dialog.setProperty("qss", "dialog");
    dialog.setWindowIcon(
        QIcon(QPixmap(resource("logo_32x32.png")).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QLineEdit* passwordEdit(const PinEdition& e) {
    auto* edit = new QLineEdit();
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    if (e.editStyle != nullptr) {
        edit->setProperty("qss", e.editStyle);
    }
    if (e.editWidth != 0) {
        edit->setFixedWidth(e.editWidth);
    }
    return edit;
}

// The button inside the field that empties it, hidden while the field is empty.
QToolButton* clearButton(const PinEdition& e, QLineEdit* edit) {
    auto* button = new QToolButton(edit);
    button->hide();
    button->setAutoRaise(true);
    button->setCursor(Qt::ArrowCursor);
    if (e.clearIcon != nullptr) {
        button->setIcon(
            QIcon(QPixmap(resource(e.clearIcon)).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    button->setGeometry(e.clearGeometry);
    return button;
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("qss", "passwordLine");
    return line;
}

QFrame* buttonRow(const PinEdition& e, QPushButton* ok, QPushButton* cancel) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(e.buttonMargins);
    layout->setSpacing(e.buttonSpacing);
    layout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(ok);
    layout->addWidget(cancel);
    return frameWith(layout, "navFrame");
}

QVBoxLayout* contentLayout(const PinEdition& e, QLabel* prompt, QLineEdit* edit, QLabel* error, QCheckBox* remember) {
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(e.contentMargins);
    layout->setSpacing(e.contentSpacing);
    if (e.framedPassword) {
        auto* password = new QVBoxLayout();
        password->setContentsMargins(0, 0, 0, 0);
        password->setSpacing(5);
        password->addWidget(prompt);
        password->addWidget(error);
        password->addWidget(edit);
        layout->addWidget(frameWith(password, "passwordFrame"));
    } else {
        layout->addWidget(prompt);
        layout->addWidget(edit);
        layout->addWidget(error);
        layout->addSpacerItem(new QSpacerItem(1, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    layout->addWidget(remember);
    return layout;
}

}  // namespace

template <class Step>
void PinDialog::guarded(Step&& step) {
    try {
        step();
    } catch (...) {
        error_ = std::current_exception();
        reject();
    }
}

PinDialog::PinDialog(QWidget* parent, const std::shared_ptr<AuthHandle>& handle)
    : QDialog(parent, Qt::WindowFlags()), handle_(handle) {
    if (boost::optional<std::string> cached = getCache()) {
        Cache::wipe(*cached);
        return;
    }
    buildWidgets(GuiRegistry::instance().isSecondEdition());
}

PinDialog::~PinDialog() {
    // The window hides on the way out, after this part of it is gone.
    if (gate_ != nullptr) {
        disconnect(gate_, nullptr, this, nullptr);
    }
}

void PinDialog::buildWidgets(bool second) {
    const PinEdition& e = PinEdition::of(second);
    dress(*this);

    promptLabel_ = new QLabel(fromWide(handle_->promptText()));
    promptLabel_->setProperty("qss", "h4Label");
    errorLabel_ = new QLabel();
    errorLabel_->setProperty("qss", e.errorStyle);
    pinEdit_ = passwordEdit(e);
    clearButton_ = clearButton(e, pinEdit_);
    rememberCheckBox_ = new QCheckBox(fromWide(handle_->savePasswordText()));
    rememberCheckBox_->setProperty("qss", "passwordCheckBox");
    rememberCheckBox_->setChecked(false);
    if (e.rememberOnlyUnlocked) {
        rememberCheckBox_->setEnabled(!handle_->isLocked());
    }
    connect(clearButton_, &QToolButton::clicked, this, &PinDialog::onClearButtonClick);
    connect(pinEdit_, &QLineEdit::textChanged, this, &PinDialog::onTextChanged);
    contentFrame_ = frameWith(contentLayout(e, promptLabel_, pinEdit_, errorLabel_, rememberCheckBox_), nullptr);

    okButton_ = new QPushButton(QCoreApplication::translate("QObject", "OK"));
    okButton_->setProperty("qss", "defaultButton");
    connect(okButton_, &QPushButton::clicked, this, &PinDialog::onOkButtonClick);
    auto* cancelButton = new QPushButton(QCoreApplication::translate("QObject", "Cancel"));
    cancelButton->setProperty("qss", "cancelButton");
    connect(cancelButton, &QPushButton::clicked, this, &PinDialog::reject);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(e.windowSpacing);
    windowLayout->addWidget(contentFrame_);
    windowLayout->addWidget(separatorLine(this));
    buttonFrame_ = buttonRow(e, okButton_, cancelButton);
    windowLayout->addWidget(buttonFrame_);

    okButton_->setDefault(true);
    pinEdit_->installEventFilter(this);
    // Keys typed for another program or into the dialog this one replaced, a click meant for the page it opened
    // under, a key held down from before: none reaches the field, "remember" or a button.
    gate_ = new InputGate(this, QStringLiteral("PIN dialog"));
    connect(gate_, &InputGate::openChanged, this, &PinDialog::showInputTaken);

    checkTimer_ = new QTimer(this);
    checkTimer_->setSingleShot(true);
    connect(checkTimer_, &QTimer::timeout, this, &PinDialog::checkPin);
    // A dialog closed while its check waits asks the back end nothing more.
    connect(this, &QDialog::finished, checkTimer_, &QTimer::stop);
    updateLayout();
}

bool PinDialog::isChecking() const {
    return checkTimer_ != nullptr && checkTimer_->isActive();
}

QSize PinDialog::sizeHint() const {
    return edition().size;
}

int PinDialog::login() const {
    return handle_->status();
}

boost::optional<std::string> PinDialog::getCache() {
    const boost::shared_ptr<Session> session = handle_->session().lock();
    if (!session) {
        return boost::none;
    }
    const Cache::Key key = Cache::key(handle_->cacheCategory(), handle_->cacheKey());
    const std::string* cached = session->cache().find(key);
    // A remembered PIN is a convenience, never a way to spend the user's tries: the handle says where it must not be
    // tried, and one that is rejected is forgotten at once, so that it is tried once at most.
    if (cached == nullptr || !handle_->acceptsRememberedSecret()) {
        return boost::none;
    }
    std::string pin = *cached;
    handle_->login(pin);
    if (handle_->status() != 0) {
        Cache::wipe(pin);
        session->cache().remove(key);
        return boost::none;
    }
    return pin;
}

void PinDialog::setCache(boost::string_view pin) {
    const boost::shared_ptr<Session> session = handle_->session().lock();
    if (!session) {
        return;
    }
    std::string secret(pin);
    const SecretGuard guard(secret);
    session->cache().store(Cache::key(handle_->cacheCategory(), handle_->cacheKey()), secret);
}

void PinDialog::removeCache() {
    const boost::shared_ptr<Session> session = handle_->session().lock();
    if (!session) {
        return;
    }
    session->cache().remove(Cache::key(handle_->cacheCategory(), handle_->cacheKey()));
}

bool PinDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pinEdit_ && pinEdit_ != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            onOkButtonClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PinDialog::updateLayout() {
    const std::wstring error = handle_->errorText();
    const bool locked = handle_->isLocked();
    errorLabel_->setText(fromWide(error));
    pinEdit_->setEnabled(!locked);
    promptLabel_->setEnabled(!locked);
    errorLabel_->setVisible(!error.empty());
    if (locked) {
        okButton_->setEnabled(false);
    }
    if (error.empty()) {
        pinEdit_->setProperty("qss", "passwordLineEdit");
        clearButton_->setProperty("qss", "clearButton");
    } else {
        if (edition().errorGrowth != 0) {
            setFixedHeight(sizeHint().height() + edition().errorGrowth);
        }
        clearButton_->setProperty("qss", "clearButtonWrong");
    }
    repolish(pinEdit_);
    repolish(clearButton_);
}

void PinDialog::onOkButtonClick() {
    // One check at a time: Return pressed again while the overlay shows starts no second one.
    if (isChecking()) {
        return;
    }
    guarded([this] {
        okButton_->setEnabled(false);
        overlay_ = ProgressWrapper::infinite(contentFrame_, QString::fromUtf8("Проверка..."));
        overlay_->show();
        overlay_->repaint();
        // The overlay shows for a moment before the back end is asked; the GUI thread keeps serving events meanwhile.
        checkTimer_->start(checkDelayMs);
    });
}

void PinDialog::checkPin() {
    guarded([this] {
        std::string pin = utf8Secret(pinEdit_->text());
        const SecretGuard guard(pin);
        handle_->login(pin);
        if (handle_->status() != 0) {
            if (handle_->isAuthRejected()) {
                reject();
                return;
            }
            pinEdit_->setText(QString());
            overlay_->hide();
            updateLayout();
            return;
        }
        if (rememberCheckBox_->isChecked()) {
            setCache(pin);
        } else {
            removeCache();
        }
        accept();
    });
}

void PinDialog::showInputTaken(bool open) {
    // The widgets keep their own states (OK disabled while locked or checking) under their frames.
    contentFrame_->setEnabled(open);
    buttonFrame_->setEnabled(open);
    // Disabled, the field lost the focus: the person types straight in once the dialog takes input.
    if (open && pinEdit_->isEnabled()) {
        pinEdit_->setFocus(Qt::OtherFocusReason);
    }
}

void PinDialog::onTextChanged(const QString& text) {
    guarded([this, &text] {
        clearButton_->setVisible(!text.isEmpty());
        if (!handle_->isLocked()) {
            okButton_->setEnabled(true);
        }
    });
}

void PinDialog::onClearButtonClick() {
    guarded([this] {
        clearButton_->hide();
        pinEdit_->clear();
        if (!handle_->isLocked()) {
            okButton_->setEnabled(true);
        }
    });
}

}  // namespace korvo::plugin::ui
