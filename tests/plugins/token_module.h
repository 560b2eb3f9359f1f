#pragma once

#include "shared/modules/module.h"
#include "shared/modules/token.h"

#include <QObject>

#include <atomic>

namespace korvo::plugin::test {

// A token module for tests, without PKCS#11: two fixed devices, the first with the key containers "key-1" and
// "key-2", and no certificates. Each setCache call with a reset is logged as "test-token: cache reset".
class TokenModule : public module::Module, private module::IToken {
    Q_OBJECT
    Q_INTERFACES(korvo::plugin::module::IToken)
public:
    TokenModule();
    ~TokenModule() override;

    module::IToken* asToken() override;

private:
    void initialize(std::string name) override;
    void setCache(bool enabled, bool reset) const override;
    boost::shared_ptr<cryptoki::ICryptoki> cryptoki() const override;
    boost::weak_ptr<Session> session() const override;
    std::set<boost::shared_ptr<cryptoki::Device>> devices() const override;
    std::set<std::string> containers(const cryptoki::Device& device) const override;
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const cryptoki::Device& device) const override;
    bool addCertificate(const cryptoki::Device& device, const crypto::ICertificate& certificate,
                        boost::wstring_view container) const override;
    bool deleteCertificate(const cryptoki::Device& device, const crypto::ICertificate& certificate) const override;
    boost::shared_ptr<crypto::ICertificate> findCertificate(const cryptoki::Device& device,
                                                            const crypto::ICertificate& certificate) const override;
    boost::optional<std::wstring> findContainer(const cryptoki::Device& device, const crypto::ICertificate& certificate,
                                                unsigned long* keyType) const override;
    boost::shared_ptr<crypto::ICsrCreator> createCsr() const override;
    boost::shared_ptr<cryptoki::ICryptoki> createCryptoki() const override;
};

}  // namespace korvo::plugin::test
