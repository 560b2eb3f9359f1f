#pragma once

#include "crypto_core/i_provider.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <mutex>
#include <set>
#include <string>

namespace korvo::plugin::wincrypt {

// One CSP of the CryptoAPI library, named by its type and name, optionally narrowed to one key container. The
// listings (containers, algorithms, keys, certificates) read the library and never raise: what cannot be read is
// logged and left out.
class Provider : public crypto::IProvider {
public:
    // Stands for no CSP: made to ask for the list of all of them.
    Provider();
    // The name passes through interpretedName, so a CSP reported under an alias gets the system's name. The
    // certificates read from its containers ask for their passwords through `prompt` (not owned).
    Provider(const Type& type, const std::wstring& name, const boost::optional<std::wstring>& container = boost::none,
             const crypto::ContainerPasswordPrompt* prompt = nullptr);
    Provider(const unsigned long& type, const std::wstring& name,
             const boost::optional<std::wstring>& container = boost::none,
             const crypto::ContainerPasswordPrompt* prompt = nullptr);
    // The CSP that holds the certificate's key, without the certificate's container, with the certificate's password
    // prompt; CryptoException 30004 when the certificate names none. The session is not used.
    Provider(const boost::weak_ptr<Session>& session, const crypto::ICertificate& certificate);
    ~Provider() override;

    // The signing-tool text of the provider table's row; the version decides between a row's two texts for the
    // CryptoPro and Signal-COM CSPs.
    boost::optional<std::string> subjectSignTool() const override;
    boost::optional<std::string> containerPrefix() const override;
    // Every installed CSP that the provider table knows, listed once per process. The session is not used.
    std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>& session) const override;
    // The unique names of the containers.
    std::set<std::wstring> containers() const override;
    // OIDs of the CSP's algorithms, or their names where the system knows no OID.
    std::set<std::string> algorithms() const override;
    // The certificates stored with the containers' keys, linked to this CSP and their container.
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates() const override;
    // The key of this object's container, kept once read.
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    boost::shared_ptr<cryptoki::Device> device() const override;
    // The CSP's own copy of the certificate (same serial number), linked to the CSP that suits its key.
    boost::shared_ptr<crypto::ICertificate> certificate(
        const boost::shared_ptr<crypto::ICertificate>& certificate) const override;
    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                          boost::string_view algorithm) const override;
    const Type& type() const override;
    const std::wstring& name() const override;
    boost::optional<std::wstring> container() const override;
    // The container (unique name) whose key equals the given key's bytes.
    boost::optional<std::wstring> container(const boost::shared_ptr<const crypto::PublicKey>& key) const override;
    // "<major>.<minor>"; none for the token CSPs of type 1, whose query can be slow.
    boost::optional<std::wstring> version() const override;

    // Certificates of the containers, each linked to the CSP of its key's algorithm in this CSP's family; with a
    // certificate, only its own container (when it names one) and only the copy with its serial number.
    std::set<boost::shared_ptr<crypto::ICertificate>> certificatesImpl(
        const boost::shared_ptr<crypto::ICertificate>& certificate) const;

    // The first listed CSP whose name contains the given one, or is contained in it, ignoring case.
    static boost::shared_ptr<IProvider> provider(const std::wstring& name);
    // The plain names of a provider's containers.
    static std::set<std::wstring> containers(const IProvider& provider);
    // Those whose name contains the file-name part of the filter, ignoring case; all for an empty filter.
    static std::set<std::wstring> containers(const IProvider& provider, const std::wstring& filter);
    // The first container, in the library's order, whose name contains the file-name part of `name`.
    static boost::optional<std::wstring> container(const IProvider& provider, const std::wstring& name);
    // Deletes the containers whose name is exactly the file-name part of the filter; failures are logged.
    static void deleteContainers(const IProvider& provider, const std::wstring& filter);
    // The key of the provider's container, opened silently first.
    static boost::shared_ptr<const crypto::PublicKey> publicKey(const IProvider& provider);

private:
    Type type_ = 0;
    std::wstring name_;
    boost::optional<std::wstring> container_;
    const crypto::ContainerPasswordPrompt* prompt_ = nullptr;
    mutable std::mutex publicKeyMutex_;
    mutable boost::shared_ptr<const crypto::PublicKey> publicKey_;
};

namespace internal {

// The installed CSPs that the provider table knows, one per type, in the provider order; listed on the first call
// and kept for the life of the process.
std::set<boost::shared_ptr<crypto::IProvider>> providers();
// The system's name for a CryptoPro CSP (types 75, 80 and 81) reported under one of its aliases; other names
// unchanged.
std::wstring interpretedName(crypto::IProvider::Type type, boost::wstring_view name);
// The name of an algorithm record: at most its 20 characters, without the terminating zero the length counts.
std::string algorithmName(const PROV_ENUMALGS& record);

}  // namespace internal
}  // namespace korvo::plugin::wincrypt
