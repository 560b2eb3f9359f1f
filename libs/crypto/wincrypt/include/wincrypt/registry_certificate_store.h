#pragma once

#include "crypto_core/i_certificate_store.h"
#include "wincrypt/scoped_handle.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/utility/string_view.hpp>

#include <string>

namespace korvo::plugin::wincrypt {

// A certificate store of the CryptoAPI library: a named system store for the registry type, an empty in-memory
// store for any other type. The library's store is opened on first use and kept; a system store whose name is not
// one of the known stores is never opened, so a request cannot hand the library a name of its own choosing.
class RegistryCertificateStore : public crypto::ICertificateStore {
public:
    // Opens nothing. Its certificates ask for container passwords through `prompt` (not owned).
    RegistryCertificateStore(boost::string_view name, Type type,
                             const crypto::ContainerPasswordPrompt* prompt = nullptr);
    ~RegistryCertificateStore() override;

    // One certificate over its own context reference for each certificate in the store; none when the store cannot
    // be opened.
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates() const override;
    // The store's copy, matched by issuer and serial number; empty for a certificate of another back end.
    boost::shared_ptr<crypto::ICertificate> findCertificate(const crypto::ICertificate& certificate) const override;
    // Adds the certificate, replacing a copy already there. False for a certificate of another back end;
    // CryptoException 30026 for a read-only system store, 30010 for an unknown one, SystemException when the
    // library cannot open the store or refuses the certificate.
    bool addCertificate(const crypto::ICertificate& certificate) const override;
    // True when the certificate was there and is gone; false for a certificate of another back end or one the store
    // does not hold. CryptoException 30026 for a read-only system store, SystemException when the library refuses
    // or still finds the certificate afterwards.
    bool deleteCertificate(const crypto::ICertificate& certificate) const override;
    const std::string& name() const override;
    Type type() const override;

    // The library's store, opened on the first call; null while it cannot be opened (the next call tries again).
    virtual ::HCERTSTORE handle() const;

protected:
    // The store handle, for a subclass that fills its store when it opens it.
    HCERTSTORE& store() const { return store_; }

private:
    void refuseReadOnly() const;

    mutable HCERTSTORE store_;
    std::string name_;
    Type type_;
    const crypto::ContainerPasswordPrompt* const prompt_;
};

}  // namespace korvo::plugin::wincrypt
