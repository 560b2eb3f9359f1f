#pragma once

#include "crypto_core/forward.h"
#include "crypto_core/signed_attribute.h"
#include "cryptoki_abi/pkcs11.h"

#include "shared/modules/token.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <future>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::cryptoki {

class ICryptoki;

namespace internal {
class WatchStop;
}  // namespace internal

// Base of every token module and its token role: the module's PKCS#11 interface, its supported devices with their
// caches, and the slot-event watch that empties the caches of every token module when a token comes or goes. A module
// implements session, createCryptoki and services, calls initialize(name) once it is constructed, and calls
// stopDetection() first in its destructor. Any thread may call any operation: one lock per module guards its caches,
// and a caller that arrives while another fills a cache waits for that one's result. Operations that log in take turns
// on each token in a slot, whichever module they go through.
class Token : public module::IToken {
public:
    Token();
    ~Token() override;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Starts the slot-event watch; its log lines begin with "plugin." and the name.
    void initialize(std::string name) override;
    // Records whether caching is on. Off: drops the cached devices and certificates. On with reset: drops them and
    // the interface too, so the next cryptoki() makes and initialises a new one.
    void setCache(bool enabled, bool reset) const override;
    // The module's interface, initialised (C_Initialize on every call) and with its slots enumerable; null when the
    // module has none or its library cannot start (C_Initialize answers CKR_GENERAL_ERROR, CKR_FUNCTION_FAILED or
    // CKR_TOKEN_NOT_PRESENT). Other refusals throw CryptokiException.
    boost::shared_ptr<ICryptoki> cryptoki() const override;
    // The supported devices of the module, cached while the session's PIN cache is on. With caching on, an error is
    // logged and gives no devices; with it off, it reaches the caller.
    std::set<boost::shared_ptr<Device>> devices() const override;

    // The names of the key containers on the device: the CKA_ID of each public key (at most 128); none once the
    // token has left its slot.
    std::set<std::string> containers(const Device& device) const override;
    // The certificates on the device (at most 128), cached per device while the session's PIN cache is on; none
    // once the token has left its slot.
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const Device& device) const override;
    // Writes the certificate onto the token after the user's PIN login, under the container name (no CKA_ID when it
    // is empty); true when written, and the caches are dropped. "Crypto" 30017 when the login fails.
    bool addCertificate(const Device& device, const crypto::ICertificate& certificate,
                        boost::wstring_view container) const override;
    // Deletes the token's certificate of that serial number after the user's PIN login; true when deleted, and the
    // caches are dropped. "Crypto" 30019, without a prompt, when the token has none; 30017 when the login fails.
    bool deleteCertificate(const Device& device, const crypto::ICertificate& certificate) const override;
    // The token's certificate of the same serial number; none when absent or when its key is an RSA key.
    boost::shared_ptr<crypto::ICertificate> findCertificate(const Device& device,
                                                            const crypto::ICertificate& certificate) const override;
    // The container of the certificate's key pair: the CKA_ID of the public key that the certificate object names,
    // else of the public key whose value the certificate's key holds; keyType, when given, gets that key's type.
    boost::optional<std::wstring> findContainer(const Device& device, const crypto::ICertificate& certificate,
                                                unsigned long* keyType) const override;
    // The creator of certificate requests for new key pairs on the token.
    boost::shared_ptr<crypto::ICsrCreator> createCsr() const override;

    // The supported devices of every token module of the session, in device order (a device two modules report is
    // kept once); a non-empty filter keeps those it names (Device::any). An expired session has none.
    static std::set<boost::shared_ptr<Device>> devices(const boost::weak_ptr<Session>& session,
                                                       boost::string_view filter);
    // The devices of one token module; none for a null one.
    static std::set<boost::shared_ptr<Device>> devices(const module::IToken* token);
    // The first device, in device order, that the text names; empty when none.
    static boost::shared_ptr<Device> device(const boost::weak_ptr<Session>& session, boost::string_view id);
    // The first device, in device order, whose provider name (its id) and the UTF-8 text contain one another,
    // letter case aside, as a provider name of a request is matched; empty when none or when the text is empty.
    static boost::shared_ptr<Device> provider(const boost::weak_ptr<Session>& session, boost::string_view name);
    // Asks the user's PIN for the session on the device's slot through the services' PIN prompt; true when logged
    // in. The prompt's own errors (locked PIN, cancel) pass through.
    bool login(const Device& device, CK_SESSION_HANDLE session) const;
    // The certificate request for the parameters, signed through the services with the key pair just generated in
    // the logged-in session; never empty (the services' SslException otherwise).
    std::string signRequest(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                            CK_OBJECT_HANDLE publicKey,
                            const boost::shared_ptr<crypto::CsrCreatorParams>& params) const;
    // The CMS signature over the data (inside or left out), signed through the services with the certificate and the
    // key pair of the logged-in session; the services' SslException when the engine or OpenSSL refuses.
    std::unique_ptr<std::stringstream> signMessage(ICryptoki& library, CK_SESSION_HANDLE session,
                                                   CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                                                   const crypto::ICertificate& certificate, std::istream& data,
                                                   bool detached,
                                                   const std::vector<crypto::SignedAttribute>& attributes) const;
    // Every token module drops its cached devices, certificates and interface, so the next lookup asks the tokens
    // afresh; caching stays as the session's PIN cache setting says.
    static void resetCache(const boost::weak_ptr<Session>& session);

protected:
    // What the back end does not do itself: reading certificate data and the PIN prompt. The module supplies the
    // product's (crypto::tokenServices()); they outlive the module.
    virtual const crypto::TokenServices& services() const = 0;
    // Stops the slot-event watch and waits for its thread. The module's destructor calls it first, before anything
    // the watch reaches (session, createCryptoki) is destroyed; later calls do nothing.
    void stopDetection();
    // Follows the session's PIN cache setting: setCache(flag, false), or setCache(false, false) without a session.
    void actualizeCacheSettings() const;
    // The supported devices, enumerated now: no interface gives none, a PKCS#11 error throws.
    std::set<boost::shared_ptr<Device>> devicesImpl() const;
    std::set<std::string> containersImpl(const Device& device) const;
    std::set<boost::shared_ptr<crypto::ICertificate>> certificatesImpl(const Device& device) const;
    bool addCertificateImpl(const Device& device, const crypto::ICertificate& certificate,
                            boost::wstring_view container) const;
    bool deleteCertificateImpl(const Device& device, const crypto::ICertificate& certificate) const;
    boost::shared_ptr<crypto::ICertificate> findCertificateImpl(const Device& device,
                                                                const crypto::ICertificate& certificate) const;
    boost::optional<std::wstring> findContainerImpl(const Device& device, const crypto::ICertificate& certificate,
                                                    unsigned long* keyType) const;

private:
    mutable std::mutex cacheMutex_;  // the caches and the flag; held while a cache fills
    mutable boost::optional<std::set<boost::shared_ptr<Device>>> deviceCache;
    mutable std::map<std::string, std::set<boost::shared_ptr<crypto::ICertificate>>> certificateCache;
    mutable bool cacheEnabled = false;
    mutable std::mutex interfaceMutex_;  // the interface pointer only, never held during a PKCS#11 call
    mutable boost::shared_ptr<ICryptoki> cachedCryptoki;
    std::shared_ptr<internal::WatchStop> watchStop_;
    std::future<void> detection;
};

}  // namespace korvo::plugin::cryptoki
