/*
 * Gives token code the operations that need OpenSSL or the user interface: reading a certificate,
 * logging in with a PIN, building a certificate request and making a CMS signature. For requests
 * and signatures, the PKCS #11 session and key pair are wrapped through the token engine into an
 * OpenSSL key, which the ssl functions then use. The engine object is created before the wrapped
 * session and outlives it. One shared object without fields serves all callers.
 */
#include "crypto_select/token_services.h"

#include "crypto_select/token_auth_handle.h"

#include "crypto_core/i_certificate.h"
#include "crypto_core/ssl_exception.h"
#include "cryptoki/i_cryptoki.h"
#include "ssl/certificate.h"
#include "ssl/cms_sign.h"
#include "ssl/csr.h"
#include "ssl/engine.h"
#include "ssl/engine_library.h"
#include "ui/login.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <string_view>

namespace korvo::plugin::crypto {
namespace {

// The session wrapped for the token engine, freed when the scope ends; it owns the keys made from it.
class WrappedSession {
public:
    // A failed wrap leaves a null pointer instead of throwing; wrap() then returns null as well,
    // so callers need to test just the key.
    WrappedSession(const ssl::EngineLibrary& engine, cryptoki::ICryptoki& library, CK_SESSION_HANDLE session)
        : engine_(engine), wrapped_(engine.p11SessionWrap(library.functionList(), session, 0, nullptr)) {}
    ~WrappedSession() {
        if (wrapped_ != nullptr) {
            engine_.p11SessionFree(wrapped_);
        }
    }
    // A copy would free the same wrapped session a second time.
    WrappedSession(const WrappedSession&) = delete;
    WrappedSession& operator=(const WrappedSession&) = delete;

    // The key pair as an OpenSSL key that signs on the token; null when the engine refuses it.
    evp_pkey_st* wrap(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) const {
        return wrapped_ != nullptr ? engine_.p11KeyPairWrap(wrapped_, privateKey, publicKey) : nullptr;
    }

private:
    const ssl::EngineLibrary& engine_;
    rt_eng_p11_session* wrapped_;
};

class ProductTokenServices final : public TokenServices {
public:
    boost::shared_ptr<ICertificate> certificate(boost::string_view data) const override {
        return boost::make_shared<ssl::Certificate>(std::string_view(data.data(), data.size()));
    }

    // True when the dialog ends with 0, the value that TokenAuthHandle::status() gives for an
    // accepted login. Building the handle reads the token, so an unreadable token throws here
    // instead of returning false.
    bool login(const cryptoki::Device& device, unsigned long session) const override {
        return ui::login(std::make_shared<TokenAuthHandle>(TokenAuthHandle::Params(session, device))) == 0;
    }

    std::string request(cryptoki::ICryptoki& library, unsigned long session, unsigned long privateKey,
                        unsigned long publicKey, const boost::shared_ptr<CsrCreatorParams>& params) const override {
        std::string result;
        {
            // The inner scope frees the wrapped session and then the engine object before the
            // result is checked; the result is declared outside so that it survives them.
            const ssl::ENGINE engine;
            const auto& engineLibrary = ssl::EngineLibrary::get();
            const WrappedSession wrapped(engineLibrary, library, session);
            // Not freed here, since the key belongs to the wrapped session; it must not be used
            // after that session is gone.
            evp_pkey_st* key = wrapped.wrap(privateKey, publicKey);
            if (key == nullptr) {
                KORVO_SSL_RAISE(ssl::exception::Codes::CsrPublicKeySetFailed);
            }
            result = ssl::createCsr(key, params);
        }
        // An empty request counts as a failure and is raised as an error, so callers do not
        // receive an empty string.
        if (result.empty()) {
            KORVO_SSL_RAISE(ssl::exception::Codes::CsrBuildFailed);
        }
        return result;
    }

    std::unique_ptr<std::stringstream> sign(cryptoki::ICryptoki& library, unsigned long session,
                                            unsigned long privateKey, unsigned long publicKey,
                                            const ICertificate& certificate, std::istream& data, bool detached,
                                            const std::vector<SignedAttribute>& attributes) const override {
        // Leaves in reverse order: the certificate, the wrapped session (with its key), the engine.
        const ssl::ENGINE engine;
        const auto& engineLibrary = ssl::EngineLibrary::get();
        const WrappedSession wrapped(engineLibrary, library, session);
        evp_pkey_st* key = wrapped.wrap(privateKey, publicKey);
        if (key == nullptr) {
            KORVO_SSL_RAISE(ssl::exception::Codes::CmsSignatureFailed);
        }
        // The signing call needs the x509() of an ssl::Certificate, so one is built from the raw
        // bytes, whatever class the caller passed in. It has to live until ssl::sign returns.
        const ssl::Certificate signer(certificate.raw());
        return ssl::sign(data, key, signer.x509(), detached ? ssl::Signature::detached : ssl::Signature::attached,
                         attributes);
    }
};

}  // namespace

// The object is made on the first call, and C++ guarantees that concurrent first calls create just
// one. Callers get a reference and must not delete it.
const TokenServices& tokenServices() {
    // Never destroyed: token modules may still log in while static objects are torn down.
    static const auto* const services = new ProductTokenServices();
    return *services;
}

}  // namespace korvo::plugin::crypto
