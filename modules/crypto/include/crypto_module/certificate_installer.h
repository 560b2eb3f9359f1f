#pragma once

#include "crypto_core/forward.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace korvo::plugin::module {

// Finds the provider and key container that hold a certificate's private key, and installs the certificate there.
// A certificate issued for an earlier request arrives without any reference to its key: the search asks the
// certificate, its private key, then the providers, and the first source that supplies a value wins.
class CertificateInstaller {
public:
    // The constructor's arguments as kept: the store unchanged (CP1251), the container in CP1251.
    struct Params {
        boost::weak_ptr<Session> session;
        boost::shared_ptr<crypto::ICertificate> certificate;
        std::string store;
        std::string container;
    };

    // What install needs: the key's provider, the certificate and the container name (UTF-8).
    struct Data {
        boost::shared_ptr<crypto::IProvider> provider;
        boost::shared_ptr<crypto::ICertificate> certificate;
        std::string container;
    };

    // Collects the provider; each operation does nothing once one is found.
    class ProviderSearcher {
    public:
        explicit ProviderSearcher(boost::weak_ptr<Session> session) : session_(std::move(session)) {}

        // The session's provider that the certificate's own provider names, else the one of the provider-table row
        // whose maker the certificate's sign tool names and that serves the key's algorithm.
        ProviderSearcher& inCertificate(const boost::shared_ptr<crypto::ICertificate>& certificate);
        // The first session provider of the type whose provider-table code starts the name ("cp1...").
        ProviderSearcher& inContainerName(const std::wstring& name);
        ProviderSearcher& inProvider(const boost::shared_ptr<crypto::IProvider>& provider);
        bool found() const { return static_cast<bool>(result_); }
        boost::shared_ptr<crypto::IProvider> result() const { return result_; }

    private:
        boost::weak_ptr<Session> session_;
        boost::shared_ptr<crypto::IProvider> result_;
    };

    // Collects the container name; each operation does nothing once one is found.
    class ContainerSearcher {
    public:
        ContainerSearcher& inContainer(const boost::optional<std::wstring>& name);
        ContainerSearcher& inCertificate(const boost::shared_ptr<crypto::ICertificate>& certificate);
        // The provider's container whose key is the public key.
        ContainerSearcher& inProvider(const boost::shared_ptr<crypto::IProvider>& provider,
                                      const boost::shared_ptr<const crypto::PublicKey>& publicKey);
        // The provider's first container whose name contains the name (exact case).
        ContainerSearcher& inProvider(const boost::shared_ptr<crypto::IProvider>& provider, const std::wstring& name);
        // The identifier of the provider's token device.
        ContainerSearcher& inToken(const boost::shared_ptr<crypto::IProvider>& provider);
        bool found() const { return static_cast<bool>(result_); }
        boost::optional<std::wstring> result() const { return result_; }

    private:
        boost::optional<std::wstring> result_;
    };

    // The container is the name requested in UTF-8 (or 8-bit text taken as CP1251); "auto" accepts whatever
    // container the search finds, another name presets the container.
    CertificateInstaller(const boost::weak_ptr<Session>& session,
                         const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store,
                         boost::string_view container);

    CertificateInstaller& searchContainerInCertificate();
    CertificateInstaller& searchContainerInCertificateByPrivateKey();
    CertificateInstaller& searchContainerInProviders();
    // CryptoException 30005 without a container, 30004 without a provider.
    boost::shared_ptr<Data> searchData() const;
    // Both halves found, and the container fits the one requested (any for "auto").
    bool found() const;

    // Installs the certificate into the data's container; false without a provider or a container.
    static bool install(const boost::shared_ptr<Data>& data);

private:
    boost::shared_ptr<const crypto::PublicKey> publicKey_;
    std::wstring containerKey_;
    ProviderSearcher providerSearcher_;
    ContainerSearcher containerSearcher_;
    Params params_;
};

namespace constant {
// The requested container name that accepts any container found for the certificate.
inline constexpr wchar_t automaticSearchW[] = L"auto";
}  // namespace constant

}  // namespace korvo::plugin::module
