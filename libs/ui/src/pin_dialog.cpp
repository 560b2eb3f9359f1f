#include "ui/pin_dialog.h"

#include "session/session.h"
#include "shared/cache.h"
#include "ui/auth_handle.h"
#include "ui/gui_registry.h"
#include "ui/progress_wrapper.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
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

QWidget* activeTopLevelWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const bool popup = (widget->windowFlags() & Qt::Popup) == Qt::Popup;
        if (widget->isVisible() && widget->isWindow() && widget->isActiveWindow() && !popup &&
            (widget->inherits("QMainWindow") || widget->inherits("QDialog"))) {
            return widget;
        }
    }
    return nullptr;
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
    : QDialog(parent != nullptr ? parent : activeTopLevelWindow(), Qt::WindowFlags()), handle_(handle) {
    if (boost::optional<std::string> cached = getCache()) {
        Cache::wipe(*cached);
        return;
    }
    buildWidgets(GuiRegistry::instance().isSecondEdition());
}

PinDialog::~PinDialog() = default;

void PinDialog::buildWidgets(bool second) {
    setWindowTitle(QString::fromStdString(GuiRegistry::instance().impl->name()));
    setWindowModality(Qt::WindowModal);
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(sizeHint());
    setFont(QFont("Segoe UI", 14, QFont::Normal, false));
    setProperty("qss", "dialog");
    setWindowIcon(
        QIcon(QPixmap(resource("logo_32x32.png")).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setProperty("qss", "passwordLine");

    promptLabel_ = new QLabel(fromWide(handle_->promptText()));
    promptLabel_->setProperty("qss", "h4Label");
    errorLabel_ = new QLabel();
    pinEdit_ = new QLineEdit();
    pinEdit_->setEchoMode(QLineEdit::Password);
    pinEdit_->setContextMenuPolicy(Qt::NoContextMenu);
    clearButton_ = new QToolButton(pinEdit_);
    clearButton_->hide();
    clearButton_->setAutoRaise(true);
    clearButton_->setCursor(Qt::ArrowCursor);
    rememberCheckBox_ = new QCheckBox(fromWide(handle_->savePasswordText()));
    rememberCheckBox_->setProperty("qss", "passwordCheckBox");
    rememberCheckBox_->setChecked(false);

    auto* contentLayout = new QVBoxLayout();
    if (!second) {
        errorLabel_->setProperty("qss", "h4Label");
        pinEdit_->setProperty("qss", "passwordLineEdit");
        pinEdit_->setFixedWidth(490);
        clearButton_->setIcon(
            QIcon(QPixmap(resource("clear.png")).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        clearButton_->setGeometry(455, 0, 26, 26);
        rememberCheckBox_->setEnabled(!handle_->isLocked());
        contentLayout->setContentsMargins(12, 25, 12, 7);
        contentLayout->setSpacing(4);
        contentLayout->addWidget(promptLabel_);
        contentLayout->addWidget(pinEdit_);
        contentLayout->addWidget(errorLabel_);
        contentLayout->addSpacerItem(new QSpacerItem(1, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
        contentLayout->addWidget(rememberCheckBox_);
    } else {
        errorLabel_->setProperty("qss", "errorLabel");
        clearButton_->setGeometry(374, 17, 24, 24);
        auto* passwordLayout = new QVBoxLayout();
        passwordLayout->setContentsMargins(0, 0, 0, 0);
        passwordLayout->setSpacing(5);
        passwordLayout->addWidget(promptLabel_);
        passwordLayout->addWidget(errorLabel_);
        passwordLayout->addWidget(pinEdit_);
        contentLayout->setContentsMargins(24, 14, 24, 8);
        contentLayout->setSpacing(0);
        contentLayout->addWidget(frameWith(passwordLayout, "passwordFrame"));
        contentLayout->addWidget(rememberCheckBox_);
    }

    connect(clearButton_, &QToolButton::clicked, this, &PinDialog::onClearButtonClick);
    connect(pinEdit_, &QLineEdit::textChanged, this, &PinDialog::onTextChanged);

    contentFrame_ = frameWith(contentLayout, nullptr);

    okButton_ = new QPushButton(QCoreApplication::translate("QObject", "OK"));
    okButton_->setProperty("qss", "defaultButton");
    connect(okButton_, &QPushButton::clicked, this, &PinDialog::onOkButtonClick);
    auto* cancelButton = new QPushButton(QCoreApplication::translate("QObject", "Cancel"));
    cancelButton->setProperty("qss", "cancelButton");
    connect(cancelButton, &QPushButton::clicked, this, &PinDialog::reject);

    auto* buttonLayout = new QHBoxLayout();
    if (!second) {
        buttonLayout->setContentsMargins(0, 16, 16, 20);
        buttonLayout->setSpacing(12);
    } else {
        buttonLayout->setContentsMargins(24, 14, 24, 16);
        buttonLayout->setSpacing(24);
    }
    buttonLayout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonLayout->addWidget(okButton_);
    buttonLayout->addWidget(cancelButton);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(second ? 2 : 4);
    windowLayout->addWidget(contentFrame_);
    windowLayout->addWidget(separator);
    windowLayout->addWidget(frameWith(buttonLayout, "navFrame"));

    okButton_->setDefault(true);
    pinEdit_->installEventFilter(this);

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
    return GuiRegistry::instance().isSecondEdition() ? QSize(500, 315) : QSize(515, 225);
}

int PinDialog::login() const {
    return handle_->status();
}

boost::optional<std::string> PinDialog::getCache() {
    const boost::shared_ptr<Session> session = handle_->session().lock();
    if (!session) {
        return boost::none;
    }
    const unsigned long key = Cache::key(handle_->cacheCategory(), handle_->cacheKey());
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
        if (GuiRegistry::instance().isSecondEdition()) {
            setFixedHeight(sizeHint().height() + 20);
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
