#pragma once

#include "../../standins/capi/capi_fixture.h"

#include "crypto_core/i_provider.h"
#include "wincrypt/buffer.h"

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <ostream>
#include <string>

namespace boost {
// Optional values in test messages: the value as GoogleTest prints it, or "none".
template <class T>
void PrintTo(const optional<T>& value, std::ostream* out) {
    *out << (value ? ::testing::PrintToString(*value) : std::string("none"));
}
}  // namespace boost

// What the tests of the back end's objects share: the stand-in's fixture, provider names, and a provider object that
// only names itself.
namespace korvo::plugin::wincrypt_test {

using wincrypt::Buffer;

inline const std::wstring cryptoPro2012 = L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
inline const std::wstring cryptoPro2012Strong = L"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider";

// A fresh stand-in root per test.
class BackendTest : public capi_test::CapiTest {
protected:
    void SetUp() override;

    // The product's container password prompt, for the objects a test makes itself as the choosers would.
    static const crypto::ContainerPasswordPrompt* prompt();

    // A control-command value with every byte but letters, digits and ".;=,-_" percent-encoded.
    static std::string encoded(const std::string& value);
};

// A provider that only names itself: what the handle owners and certificate links read of an IProvider.
class NamedProvider : public crypto::IProvider {
public:
    NamedProvider(Type type, std::wstring name, boost::optional<std::wstring> container);

    boost::optional<std::string> subjectSignTool() const override;
    boost::optional<std::string> containerPrefix() const override;
    std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>&) const override;
    std::set<std::wstring> containers() const override;
    std::set<std::string> algorithms() const override;
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates() const override;
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    boost::shared_ptr<cryptoki::Device> device() const override;
    boost::shared_ptr<crypto::ICertificate> certificate(const boost::shared_ptr<crypto::ICertificate>&) const override;
    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>&,
                                          boost::string_view) const override;
    const Type& type() const override;
    const std::wstring& name() const override;
    boost::optional<std::wstring> container() const override;
    boost::optional<std::wstring> container(const boost::shared_ptr<const crypto::PublicKey>&) const override;
    boost::optional<std::wstring> version() const override;

private:
    Type type_;
    std::wstring name_;
    boost::optional<std::wstring> container_;
};

}  // namespace korvo::plugin::wincrypt_test
