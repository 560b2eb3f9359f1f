#pragma once

// What the signing-dialog suites share: a certificate with subject names, a token module's role over fixed
// devices, a concrete document page, and waiting for the GUI thread with a deadline.

#include "fake_crypto_objects.h"

#include "shared/modules/token.h"
#include "signing/document_item_widget.h"
#include "testsupport/files.h"
#include "testsupport/wait_until.h"

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QTranslator>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace korvo::plugin::signing_test {

using crypto::ICertificate;
using CertificatePtr = boost::shared_ptr<ICertificate>;

// A certificate with the subject's common name, surname and given name, a serial number and a validity.
class NamedCertificate : public crypto::testing::FakeCertificate {
public:
    std::wstring commonName;
    std::wstring surname;
    std::wstring givenName;

    crypto::CertificateNameInfo subjectNameInfo() const override;
};

struct Names {
    std::wstring commonName;
    std::wstring surname;
    std::wstring givenName;
};

// Valid from a year before until a year after `now`, unless a test changes it.
boost::shared_ptr<NamedCertificate> namedCertificate(const std::string& serial, const Names& names,
                                                     const boost::posix_time::ptime& now);

// The token role of a token module: the certificates of each slot, and the key container a certificate's serial
// number is found in (none for a serial that has no entry).
class FakeToken : public module::IToken {
public:
    std::map<unsigned long, std::set<CertificatePtr>> certificatesOf;
    std::map<std::string, std::wstring> containerOf;
    mutable int certificateCalls = 0;

    void initialize(std::string) override {}
    void setCache(bool, bool) const override {}
    boost::shared_ptr<cryptoki::ICryptoki> cryptoki() const override { return {}; }
    boost::weak_ptr<Session> session() const override { return {}; }
    std::set<boost::shared_ptr<cryptoki::Device>> devices() const override { return {}; }
    std::set<std::string> containers(const cryptoki::Device&) const override { return {}; }
    std::set<CertificatePtr> certificates(const cryptoki::Device& device) const override;
    bool addCertificate(const cryptoki::Device&, const ICertificate&, boost::wstring_view) const override {
        return false;
    }
    bool deleteCertificate(const cryptoki::Device&, const ICertificate&) const override { return false; }
    CertificatePtr findCertificate(const cryptoki::Device&, const ICertificate&) const override { return {}; }
    boost::optional<std::wstring> findContainer(const cryptoki::Device& device, const ICertificate& certificate,
                                                unsigned long* keyType) const override;
    boost::shared_ptr<crypto::ICsrCreator> createCsr() const override { return {}; }
    boost::shared_ptr<cryptoki::ICryptoki> createCryptoki() const override { return {}; }
};

// A token device of that token: model, serial number, the id made of both, and an alias.
boost::shared_ptr<cryptoki::Device> tokenDevice(const FakeToken& token, unsigned long slot, const std::string& model,
                                                const std::string& serial, const std::string& alias);

// A document page with the main edition's sizes and a plain header: a check box named after the document, the
// details line and an empty row of actions.
class TestDocumentPage : public ui::DocumentItemWidget {
public:
    TestDocumentPage(const Params& params, QWidget* parent);

    QCheckBox* checkBox() const { return headerCheckBox; }
    QLabel* attention() const { return attentionLabel; }
    QLabel* picture() const { return imageLabel; }
    QStackedWidget* content() const { return contentWidget; }
    QLabel* details() const { return detailsLabel_; }
    // What the page says beside its preview of how much of the document it shows.
    QLabel* note() const { return findChild<QLabel*>("previewNote"); }
    bool loaded() const { return previewLoaded; }
    bool filled() const { return fillCount_ > 0; }

protected:
    QHBoxLayout* createHeaderDocumentPageLayout() override;
    QLabel* createDocumentDetailsLabel() override;
    QHBoxLayout* createNavigationLayout() override;
    void setGeometry(bool expanded) override;
    QPixmap createPreview(const QImage& image) const override;
    void fillDocumentItem() override;

private:
    QLabel* detailsLabel_ = nullptr;
    int fillCount_ = 0;
};

// The edition's style sheet and the host's Russian translation on the application while it lives, as the host shows
// its windows; the style sheet before after it.
class EditionStyle {
public:
    EditionStyle();
    ~EditionStyle();
    EditionStyle(const EditionStyle&) = delete;
    EditionStyle& operator=(const EditionStyle&) = delete;
    // Both the style sheet and the translation were read.
    bool loaded() const { return loaded_; }

private:
    QString previous_;
    QTranslator translator_;
    bool loaded_ = false;
};

// Where pictures go: docs/screenshots of the tree when KORVO_UPDATE_SCREENSHOTS=1 is set, else the temporary folder.
boost::filesystem::path screenshotFolder(const boost::filesystem::path& temporary);

// Whether a page still shows its progress (its document or preview not read yet).
bool previewBusy(const QWidget& page);

using testsupport::rewriteKeepingTime;
using testsupport::waitForPendingEvents;
using testsupport::waitUntil;

}  // namespace korvo::plugin::signing_test
