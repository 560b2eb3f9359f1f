/*
 * Builds certificates, a token, a document page and an application style for the signing tests,
 * all without real hardware or keys. The fakes are joined by plain values: a device carries the
 * slot under which the token looks up certificates, and a certificate's serial number is the key
 * to its container. The page builds its widgets in its constructor and gets its document's texts
 * later, in a separate filling step. The style object changes state shared by the whole
 * application, so its lifetime decides what other widgets look like.
 */
#include "signing_support.h"

#include "crypto_core/device.h"
#include "ui/gui_registry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdlib>
#include <string>

namespace korvo::plugin::signing_test {

crypto::CertificateNameInfo NamedCertificate::subjectNameInfo() const {
    crypto::CertificateNameInfo names;
    const std::pair<const wchar_t*, const std::wstring*> values[] = {
        {L"2.5.4.3", &commonName}, {L"2.5.4.4", &surname}, {L"2.5.4.42", &givenName}};
    for (const auto& value : values) {
        // An empty field is left out rather than stored as an empty value, so an absent attribute
        // stays absent.
        if (!value.second->empty()) {
            names.set_value(value.first, *value.second);
        }
    }
    return names;
}

boost::shared_ptr<NamedCertificate> namedCertificate(const std::string& serial, const Names& names,
                                                     const boost::posix_time::ptime& now) {
    auto certificate = boost::make_shared<NamedCertificate>();
    certificate->serial = serial;
    certificate->commonName = names.commonName;
    certificate->surname = names.surname;
    certificate->givenName = names.givenName;
    // A year here is 365 days, or 8760 hours, on either side of the caller's clock, so tests with
    // a fixed `now` get fixed bounds.
    certificate->validFrom = now - boost::posix_time::hours(24 * 365);
    certificate->validTo = now + boost::posix_time::hours(24 * 365);
    return certificate;
}

// The counter goes up before the lookup, so a slot without an entry is counted too and returns an
// empty set.
std::set<CertificatePtr> FakeToken::certificates(const cryptoki::Device& device) const {
    ++certificateCalls;
    const auto found = certificatesOf.find(device.slot);
    return found == certificatesOf.end() ? std::set<CertificatePtr>() : found->second;
}

// Only the serial number decides the answer: the device is ignored, and the key type output is
// left unwritten even when a container is found.
boost::optional<std::wstring> FakeToken::findContainer(const cryptoki::Device&, const ICertificate& certificate,
                                                       unsigned long*) const {
    const auto found = containerOf.find(certificate.serialNumber());
    return found == containerOf.end() ? boost::none : boost::optional<std::wstring>(found->second);
}

boost::shared_ptr<cryptoki::Device> tokenDevice(const FakeToken& token, unsigned long slot, const std::string& model,
                                                const std::string& serial, const std::string& alias) {
    auto device = boost::make_shared<cryptoki::Device>();
    // Only the token's address is stored, so the token must outlive the device.
    device->token = &token;
    device->slot = slot;
    device->model = model;
    device->serial = serial;
    // Model "Rutoken ECP" with serial "0A1B2C3D" gives the id "Rutoken ECP 0A1B2C3D".
    device->id = model + " " + serial;
    device->alias = alias;
    return device;
}

TestDocumentPage::TestDocumentPage(const Params& params, QWidget* parent) : DocumentItemWidget(params, parent) {
    setFixedSize(365, 81);
    // The base constructor has finished here, so virtual calls made while the page is built reach
    // this class's overrides; from the base constructor they would not.
    addWidget(createDocumentPage());
    contentWidget->setMaximumHeight(135);
    createConnectDocumentItem();
}

QHBoxLayout* TestDocumentPage::createHeaderDocumentPageLayout() {
    auto* header = new QHBoxLayout;
    headerCheckBox = new QCheckBox;
    connect(headerCheckBox, &QCheckBox::stateChanged, this, &DocumentItemWidget::updateLayout);
    header->addWidget(headerCheckBox, 0, Qt::AlignLeft);
    return header;
}

QLabel* TestDocumentPage::createDocumentDetailsLabel() {
    detailsLabel_ = new QLabel;
    detailsLabel_->setProperty("qss", "captionLabel");
    return detailsLabel_;
}

QHBoxLayout* TestDocumentPage::createNavigationLayout() {
    return new QHBoxLayout;
}

void TestDocumentPage::setGeometry(bool expanded) {
    contentWidget->setVisible(expanded);
    setFixedHeight((expanded ? 223 : 81) + noteHeight());
}

// A picture up to 324 pixels wide keeps its size, and a wider one is scaled to 325 with its
// proportions kept: 650 x 400 becomes 325 x 200.
QPixmap TestDocumentPage::createPreview(const QImage& image) const {
    const QPixmap pixmap = QPixmap::fromImage(image);
    return image.width() > 324 ? pixmap.scaledToWidth(325, Qt::FastTransformation) : pixmap;
}

void TestDocumentPage::fillDocumentItem() {
    ++fillCount_;
    const bool disabled = checkDisabledHeader();
    headerCheckBox->setChecked(params.single && !disabled);
    headerCheckBox->setText(QString::fromStdString(fileWrapper->fileName));
    detailsLabel_->setText(QString::fromStdString(fileWrapper->title + " " + fileWrapper->sizeText));
    setDocumentHeaderEnabled(!disabled);
    // setChecked signals only a change of state, so a disabled document whose box stays unchecked
    // would get no layout update from it; a single document is therefore laid out explicitly.
    if (params.single) {
        updateLayout();
    }
    setCurrentIndex(1);
}

EditionStyle::EditionStyle() : previous_(qApp->styleSheet()) {
    // The fonts the host registers at its start, once.
    static const bool fonts = [] {
        // The static initializer runs once per process, however many style objects are made, and
        // the destructor leaves these fonts registered.
        for (QDirIterator font(":/font"); font.hasNext();) {
            QFontDatabase::addApplicationFont(font.next());
        }
        return true;
    }();
    (void)fonts;
    QFile style(QString::fromStdString(ui::GuiRegistry::instance().impl->style()));
    if (style.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
        // The translation is tried only after the style file has opened, so loaded_ stays false if
        // the style, the translation or its installation fails.
        loaded_ = translator_.load(QString::fromUtf8(KORVO_LOCALIZATION_FILE)) &&
                  QCoreApplication::installTranslator(&translator_);
    }
}

// Puts back the style sheet found at construction, so nested objects must end in reverse order.
// Removing a translator that was never installed does nothing.
EditionStyle::~EditionStyle() {
    QCoreApplication::removeTranslator(&translator_);
    qApp->setStyleSheet(previous_);
}

boost::filesystem::path screenshotFolder(const boost::filesystem::path& temporary) {
    const char* update = std::getenv("KORVO_UPDATE_SCREENSHOTS");
    if (update != nullptr && std::string(update) == "1") {
        const boost::filesystem::path folder = boost::filesystem::path(KORVO_SOURCE_DIR) / "docs" / "screenshots";
        boost::filesystem::create_directories(folder);
        return folder;
    }
    return temporary;
}

// isVisible also depends on the parents, so a page that is not shown itself counts as not busy,
// even with a progress widget inside.
bool previewBusy(const QWidget& page) {
    for (const QWidget* child : page.findChildren<QWidget*>()) {
        if (child->property("qss").toString() == "progressWrapper" && child->isVisible()) {
            return true;
        }
    }
    return false;
}

}  // namespace korvo::plugin::signing_test
