/*
 * Gives tests a provider and a certificate that need no cryptographic back end. A test fills
 * public fields, hands the object over as its interface, and the getters return those fields.
 * Methods without a field behind them give a fixed empty result or false, so code that depends on
 * them sees "nothing there". Fields are read at the moment of the call, so a change shows in later
 * calls. Only the call counters are atomic; set the other fields before sharing an object between
 * threads.
 */
#pragma once

// Small in-memory implementations of the crypto interfaces: every answer is a field that a test sets.

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/public_key.h"

#include "crypto_core/device.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvo::plugin::crypto::testing {

class FakeProvider : public IProvider {
public:
    FakeProvider(Type type, std::wstring name) : type_(type), name_(std::move(name)) {}

    // Answers container(), the one container this provider is bound to; containerNames further
    // down is the separate list behind containers().
    boost::optional<std::wstring> containerName;
    boost::optional<std::wstring> versionText;
    // Null means the provider is not a token.
    boost::shared_ptr<cryptoki::Device> tokenDevice;
    std::set<std::string> algorithmSet;
    bool algorithmsFail = false;
    // Mutable because const methods count their calls, and atomic so that calls from several
    // threads are not lost. An atomic member also makes the class non-copyable, so pass it by
    // reference or shared pointer.
    mutable std::atomic<int> algorithmCalls{0};
    std::set<std::wstring> containerNames;
    mutable std::atomic<int> containerCalls{0};

    boost::optional<std::string> subjectSignTool() const override { return boost::none; }
    boost::optional<std::string> containerPrefix() const override { return boost::none; }
    std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>&) const override { return {}; }
    std::set<std::wstring> containers() const override {
        ++containerCalls;
        return containerNames;
    }
    std::set<std::string> algorithms() const override {
        // Counted before the failure check, so a call that throws is included in the count.
        ++algorithmCalls;
        if (algorithmsFail) {
            throw std::runtime_error("algorithms failed");
        }
        return algorithmSet;
    }
    std::set<boost::shared_ptr<ICertificate>> certificates() const override { return {}; }
    boost::shared_ptr<const PublicKey> publicKey() const override { return {}; }
    boost::shared_ptr<cryptoki::Device> device() const override { return tokenDevice; }
    boost::shared_ptr<ICertificate> certificate(const boost::shared_ptr<ICertificate>&) const override { return {}; }
    boost::shared_ptr<IHash> hash(const boost::shared_ptr<ICertificate>&, boost::string_view) const override {
        return {};
    }
    // Type and name are returned by reference and stay valid only as long as this provider lives.
    const Type& type() const override { return type_; }
    const std::wstring& name() const override { return name_; }
    boost::optional<std::wstring> container() const override { return containerName; }
    // The lookup by public key finds nothing, even when containerName is set.
    boost::optional<std::wstring> container(const boost::shared_ptr<const PublicKey>&) const override {
        return boost::none;
    }
    boost::optional<std::wstring> version() const override { return versionText; }

private:
    Type type_;
    std::wstring name_;
};

class FakeCertificate : public ICertificate {
public:
    std::string rawBytes;
    // Zero-based as in X.509, so the default 2 means a version 3 certificate.
    long versionNumber = 2;
    // Raw bytes with the least significant first; the view prints them reversed.
    std::string serial;
    std::string issuerText;
    std::string subjectText;
    std::string hashAlgorithmOid;
    std::string signatureAlgorithmOid;
    std::string friendly;
    // These two have no "absent" state, so unset is marked by not_a_date_time, while the private
    // key times below use an empty optional.
    boost::posix_time::ptime validFrom{boost::posix_time::not_a_date_time};
    boost::posix_time::ptime validTo{boost::posix_time::not_a_date_time};
    boost::optional<std::uint16_t> keyUsageBits;
    std::vector<std::string> enhancedKeyUsages;
    // Absent and present-but-empty are different inputs here, and tests use both.
    boost::optional<std::wstring> containerName;
    boost::optional<std::string> thumbprintBytes;
    boost::optional<boost::posix_time::ptime> privateKeyFrom;
    boost::optional<boost::posix_time::ptime> privateKeyTo;
    boost::shared_ptr<IProvider> keyProvider;
    boost::shared_ptr<const PublicKey> subjectKey;

    // Stays null even when containerName is set, so a test can describe a key holder but cannot
    // sign with it.
    boost::shared_ptr<IPrivateKey> privateKey() const override { return {}; }
    boost::shared_ptr<const PublicKey> publicKey() const override { return subjectKey; }
    // The flag is ignored; both values give the same keyProvider.
    boost::shared_ptr<IProvider> provider(bool) const override { return keyProvider; }
    boost::optional<std::wstring> container() const override { return containerName; }
    std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>&) const override { return {}; }
    long version() const override { return versionNumber; }
    std::string raw() const override { return rawBytes; }
    std::string issuer() const override { return issuerText; }
    std::string subject() const override { return subjectText; }
    std::string serialNumber() const override { return serial; }
    std::string hashAlgorithm() const override { return hashAlgorithmOid; }
    std::string signatureAlgorithm() const override { return signatureAlgorithmOid; }
    std::string friendlyName() const override { return friendly; }
    // The parsed names stay empty whatever issuerText and subjectText hold.
    CertificateNameInfo issuerNameInfo() const override { return {}; }
    CertificateNameInfo subjectNameInfo() const override { return {}; }
    boost::posix_time::ptime notBefore() const override { return validFrom; }
    boost::posix_time::ptime notAfter() const override { return validTo; }
    boost::optional<std::uint16_t> keyUsage() const override { return keyUsageBits; }
    boost::optional<std::wstring> subjectSignTool() const override { return boost::none; }
    boost::optional<std::wstring> issuerSignTool() const override { return boost::none; }
    boost::optional<boost::posix_time::ptime> privateKeyNotBefore() const override { return privateKeyFrom; }
    boost::optional<boost::posix_time::ptime> privateKeyNotAfter() const override { return privateKeyTo; }
    std::vector<std::string> enhancedKeyUsage() const override { return enhancedKeyUsages; }
    boost::optional<std::string> thumbprint() const override { return thumbprintBytes; }
    // Reports failure and stores nothing, whatever the arguments.
    bool install(const IProvider&, boost::wstring_view) const override { return false; }
};

// Inline because several test sources include this header, and a plain definition in each would
// clash at link time. Fields other than id and slot keep the defaults of Device.
inline boost::shared_ptr<cryptoki::Device> makeDevice(const std::string& id, unsigned long slot) {
    auto device = boost::make_shared<cryptoki::Device>();
    device->id = id;
    device->slot = slot;
    return device;
}

}  // namespace korvo::plugin::crypto::testing
