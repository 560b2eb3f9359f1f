/*
 * Makes the providers, certificates, stores, keys and request creators of the CryptoAPI and token
 * back ends from typed requests. A Params constructor packs its arguments into one variant, ImplA,
 * ImplB or ImplC, and the shared factory object probes the variants in turn to choose the class to
 * build. Requests for a private key or a CSR creator carry plain fields instead. A request that
 * lacks the object it needs, such as a null device, yields an empty pointer, so callers must test
 * the result.
 */
#include "crypto_select/crypto_factory.h"
#include "crypto_select/container_password_prompt.h"
#include "crypto_select/token_services.h"

#include "crypto_core/device.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_core/i_private_key.h"
#include "cryptoki/certificate.h"
#include "cryptoki/device_certificate_store.h"
#include "cryptoki/provider.h"
#include "shared/modules/token.h"
#include "wincrypt/certificate.h"
#include "wincrypt/csr_creator.h"
#include "wincrypt/private_key.h"
#include "wincrypt/provider.h"
#include "wincrypt/provider_certificate_store.h"
#include "wincrypt/registry_certificate_store.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace korvo::plugin::crypto {

namespace {

// The one implementation. The CryptoAPI back end's objects it makes ask for container passwords through the
// product's prompt.
class CryptoFactoryImpl : public CryptoFactory::Impl {
public:
    // The variant decides the source: a name with optional type and container gives a CSP, a
    // device gives a token provider, and a certificate gives the provider built from it within its
    // session.
    boost::shared_ptr<IProvider> provider(const CryptoFactory::Params<IProvider>& params) const override {
        const auto& impl = params.impl();
        if (!impl) {
            return {};
        }
        if (const auto* a = impl->asImplA()) {
            // A given type is enough to build the provider directly, without looking the name up
            // among the installed ones.
            if (a->type) {
                return boost::make_shared<wincrypt::Provider>(*a->type, a->name, a->container,
                                                              &containerPasswordPrompt());
            }
            // Without a type the name must belong to a listed CSP, which supplies the type. A new
            // object is built from it so that the provider returned carries the password prompt.
            const auto listed = a->name.empty() ? nullptr : wincrypt::Provider::provider(a->name);
            return listed ? boost::make_shared<wincrypt::Provider>(listed->type(), listed->name(), boost::none,
                                                                   &containerPasswordPrompt())
                          : nullptr;
        }
        if (const auto* b = impl->asImplB()) {
            return b->device ? boost::make_shared<cryptoki::Provider>(b->device) : nullptr;
        }
        if (const auto* c = impl->asImplC()) {
            // The certificate is dereferenced in the call, so a null one has to be caught here; it
            // falls through to the empty result.
            if (c->certificate) {
                return boost::make_shared<wincrypt::Provider>(c->session, *c->certificate);
            }
        }
        return {};
    }

    boost::shared_ptr<ICertificate> certificate(const CryptoFactory::Params<ICertificate>& params) const override {
        const auto& impl = params.impl();
        if (!impl) {
            return {};
        }
        if (const auto* a = impl->asImplA()) {
            // A stated format sends the data to the parser even when it is empty. Without a
            // format, empty data never reaches a parser and the result is an empty pointer.
            if (a->format) {
                return boost::make_shared<wincrypt::Certificate>(a->data, *a->format, &containerPasswordPrompt());
            }
            if (!a->data.empty()) {
                return boost::make_shared<wincrypt::Certificate>(a->data, &containerPasswordPrompt());
            }
        }
        if (const auto* b = impl->asImplB()) {
            // The bytes are parsed by the token services, and the outcome is wrapped together with
            // the device it was read from.
            return b->device
                       ? boost::make_shared<cryptoki::Certificate>(b->device, tokenServices().certificate(b->data))
                       : nullptr;
        }
        return {};
    }

    // A registry store is built from any name and type as given; the device and provider variants
    // first check their pointer and give an empty result for null.
    boost::shared_ptr<ICertificateStore> store(const CryptoFactory::Params<ICertificateStore>& params) const override {
        const auto& impl = params.impl();
        if (!impl) {
            return {};
        }
        if (const auto* a = impl->asImplA()) {
            return boost::make_shared<wincrypt::RegistryCertificateStore>(a->name, a->type, &containerPasswordPrompt());
        }
        if (const auto* b = impl->asImplB()) {
            return b->device ? boost::make_shared<cryptoki::DeviceCertificateStore>(b->device, tokenServices())
                             : nullptr;
        }
        if (const auto* c = impl->asImplC()) {
            if (c->provider) {
                return boost::make_shared<wincrypt::ProviderCertificateStore>(c->provider, &containerPasswordPrompt());
            }
        }
        return {};
    }

    boost::shared_ptr<const PublicKey> publicKey(const CryptoFactory::Params<PublicKey>& params) const override {
        const auto& impl = params.impl();
        if (!impl) {
            return {};
        }
        // The key comes either out of a certificate, empty when there is none, or from its raw
        // parts, which are passed on without a check here.
        if (const auto* a = impl->asImplA()) {
            return a->certificate ? a->certificate->publicKey() : nullptr;
        }
        if (const auto* b = impl->asImplB()) {
            return boost::make_shared<const PublicKey>(b->key, b->algObjId, b->algParams);
        }
        return {};
    }

    // This always makes a CryptoAPI key, whatever back end the certificate belongs to; callers
    // holding a token certificate must know that.
    boost::shared_ptr<IPrivateKey> privateKey(const CryptoFactory::Params<IPrivateKey>& params) const override {
        if (!params.certificate) {
            return {};
        }
        return boost::make_shared<wincrypt::PrivateKey>(params.certificate, &containerPasswordPrompt());
    }

    boost::shared_ptr<ICsrCreator> csrCreator(const CryptoFactory::Params<ICsrCreator>& params) const override {
        if (!params.provider) {
            return {};
        }
        // The provider's device selects the back end: with one, the token module makes the
        // creator, or nothing when the device has no module; without one, the CryptoAPI creator is
        // used.
        if (const auto device = params.provider->device()) {
            return device->token ? device->token->createCsr() : nullptr;
        }
        return makeWincryptCsrCreator();
    }

private:
    static boost::shared_ptr<ICsrCreator> makeWincryptCsrCreator() {
        return boost::make_shared<wincrypt::CsrCreator>();
    }
};

}  // namespace

CryptoFactory::Impl::~Impl() = default;

boost::shared_ptr<CryptoFactory::Impl> CryptoFactory::impl() const {
    // Created on the first call, once even with several threads, and shared by every
    // CryptoFactory. The object has no fields, so short-lived factories cost nothing and share no
    // changing state.
    static const boost::shared_ptr<Impl> instance = boost::make_shared<CryptoFactoryImpl>();
    return instance;
}

boost::shared_ptr<IProvider> CryptoFactory::provider(const Params<IProvider>& params) const {
    return impl()->provider(params);
}

// Requests.

CryptoFactory::Params<IProvider>::Impl::~Impl() = default;
// The base answers null to each of these questions. A variant makes itself known by overriding its
// own, which lets the factory tell variants apart without casts.
const CryptoFactory::Params<IProvider>::ImplA* CryptoFactory::Params<IProvider>::Impl::asImplA() const {
    return nullptr;
}
const CryptoFactory::Params<IProvider>::ImplB* CryptoFactory::Params<IProvider>::Impl::asImplB() const {
    return nullptr;
}
const CryptoFactory::Params<IProvider>::ImplC* CryptoFactory::Params<IProvider>::Impl::asImplC() const {
    return nullptr;
}

// A null device is stored as it is; the factory, not this constructor, turns it into an empty
// result.
CryptoFactory::Params<IProvider>::Params(const boost::shared_ptr<cryptoki::Device>& device) {
    auto b = boost::make_shared<ImplB>();
    b->device = device;
    impl_ = b;
}

CryptoFactory::Params<IProvider>::Params(boost::wstring_view name, const boost::optional<IProvider::Type>& type,
                                         const boost::optional<std::wstring>& container) {
    auto a = boost::make_shared<ImplA>();
    // The view is copied, so the request stays valid after the caller's buffer is gone. The same
    // holds for the other constructors that take views.
    a->name.assign(name.data(), name.size());
    a->type = type;
    a->container = container;
    impl_ = a;
}

// An absent number must stay absent: turned into 0 it would count as a stated type, and provider()
// would skip the lookup by name.
CryptoFactory::Params<IProvider>::Params(boost::wstring_view name, const boost::optional<unsigned long>& cspType,
                                         const boost::optional<std::wstring>& container)
    : Params(name,
             cspType ? boost::optional<IProvider::Type>(static_cast<IProvider::Type>(*cspType))
                     : boost::optional<IProvider::Type>(),
             container) {}

// The session is kept weakly and the certificate is shared, so a waiting request holds the
// certificate alive but not the session.
CryptoFactory::Params<IProvider>::Params(const boost::weak_ptr<Session>& session,
                                         const boost::shared_ptr<ICertificate>& certificate) {
    auto c = boost::make_shared<ImplC>();
    c->session = session;
    c->certificate = certificate;
    impl_ = c;
}

CryptoFactory::Params<ICertificate>::Impl::~Impl() = default;
const CryptoFactory::Params<ICertificate>::ImplA* CryptoFactory::Params<ICertificate>::Impl::asImplA() const {
    return nullptr;
}
const CryptoFactory::Params<ICertificate>::ImplB* CryptoFactory::Params<ICertificate>::Impl::asImplB() const {
    return nullptr;
}

// Leaves the format unset, which makes certificate() choose the parser that works from the data
// alone.
CryptoFactory::Params<ICertificate>::Params(boost::string_view data) : Params(boost::none, data) {}

CryptoFactory::Params<ICertificate>::Params(const boost::optional<ICertificate::Format>& format,
                                            boost::string_view data) {
    auto a = boost::make_shared<ImplA>();
    // Copied by length, not up to a terminator, because DER data may contain zero bytes.
    a->data.assign(data.data(), data.size());
    a->format = format;
    impl_ = a;
}

// The device variant: the data is a certificate as read from that token, and both are needed to
// build the token back end's object.
CryptoFactory::Params<ICertificate>::Params(const boost::shared_ptr<cryptoki::Device>& device,
                                            boost::string_view data) {
    auto b = boost::make_shared<ImplB>();
    b->data.assign(data.data(), data.size());
    b->device = device;
    impl_ = b;
}

CryptoFactory::Params<ICertificateStore>::Impl::~Impl() = default;
const CryptoFactory::Params<ICertificateStore>::ImplA* CryptoFactory::Params<ICertificateStore>::Impl::asImplA() const {
    return nullptr;
}
const CryptoFactory::Params<ICertificateStore>::ImplB* CryptoFactory::Params<ICertificateStore>::Impl::asImplB() const {
    return nullptr;
}
const CryptoFactory::Params<ICertificateStore>::ImplC* CryptoFactory::Params<ICertificateStore>::Impl::asImplC() const {
    return nullptr;
}

CryptoFactory::Params<ICertificateStore>::Params(boost::string_view name, ICertificateStore::Type type) {
    auto a = boost::make_shared<ImplA>();
    a->name.assign(name.data(), name.size());
    a->type = type;
    impl_ = a;
}

CryptoFactory::Params<ICertificateStore>::Params(const boost::shared_ptr<cryptoki::Device>& device) {
    auto b = boost::make_shared<ImplB>();
    b->device = device;
    impl_ = b;
}

// The provider may be null here; store() then returns an empty pointer. The provider is shared
// with the store built on it.
CryptoFactory::Params<ICertificateStore>::Params(const boost::shared_ptr<IProvider>& provider) {
    auto c = boost::make_shared<ImplC>();
    c->provider = provider;
    impl_ = c;
}

CryptoFactory::Params<PublicKey>::Impl::~Impl() = default;
const CryptoFactory::Params<PublicKey>::ImplA* CryptoFactory::Params<PublicKey>::Impl::asImplA() const {
    return nullptr;
}
const CryptoFactory::Params<PublicKey>::ImplB* CryptoFactory::Params<PublicKey>::Impl::asImplB() const {
    return nullptr;
}

CryptoFactory::Params<PublicKey>::Params(const boost::shared_ptr<ICertificate>& certificate) {
    auto a = boost::make_shared<ImplA>();
    a->certificate = certificate;
    impl_ = a;
}

// Key, algorithm identifier and parameters are copied by length, since key and parameters are
// binary; no check is made that they fit together.
CryptoFactory::Params<PublicKey>::Params(boost::string_view key, boost::string_view algObjId,
                                         boost::string_view algParams) {
    auto b = boost::make_shared<ImplB>();
    b->key.assign(key.data(), key.size());
    b->algObjId.assign(algObjId.data(), algObjId.size());
    b->algParams.assign(algParams.data(), algParams.size());
    impl_ = b;
}

}  // namespace korvo::plugin::crypto
