#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/public_key.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace korvo::plugin::crypto {

// Builds one crypto object from a request and decides which back end serves it: token devices go to the token back
// end, everything else (and every private key) to the CryptoAPI back end. A request that matches nothing gives an
// empty pointer; only the back ends' constructors throw.
class CryptoFactory {
public:
    // The request record of a build. Requests share their variant: copying one copies the pointer.
    template <class T>
    class Params;

    class Impl {
    public:
        virtual ~Impl();

        virtual boost::shared_ptr<IProvider> provider(const Params<IProvider>& params) const = 0;
        virtual boost::shared_ptr<ICertificate> certificate(const Params<ICertificate>& params) const = 0;
        virtual boost::shared_ptr<ICertificateStore> store(const Params<ICertificateStore>& params) const = 0;
        virtual boost::shared_ptr<const PublicKey> publicKey(const Params<PublicKey>& params) const = 0;
        virtual boost::shared_ptr<IPrivateKey> privateKey(const Params<IPrivateKey>& params) const = 0;
        virtual boost::shared_ptr<ICsrCreator> csrCreator(const Params<ICsrCreator>& params) const = 0;
    };

    // The process-wide implementation, made on the first call.
    boost::shared_ptr<Impl> impl() const;
    boost::shared_ptr<IProvider> provider(const Params<IProvider>& params) const;
};

template <>
class CryptoFactory::Params<IProvider> {
public:
    class ImplA;
    class ImplB;
    class ImplC;
    class Impl {
    public:
        virtual ~Impl();
        virtual const ImplA* asImplA() const;
        virtual const ImplB* asImplB() const;
        virtual const ImplC* asImplC() const;
    };
    // A CSP by name, type and container.
    class ImplA : public Impl {
    public:
        const ImplA* asImplA() const override { return this; }
        std::wstring name;
        boost::optional<IProvider::Type> type;
        boost::optional<std::wstring> container;
    };
    // The token provider of a device.
    class ImplB : public Impl {
    public:
        const ImplB* asImplB() const override { return this; }
        boost::shared_ptr<cryptoki::Device> device;
    };
    // The CSP that holds the certificate's key.
    class ImplC : public Impl {
    public:
        const ImplC* asImplC() const override { return this; }
        boost::weak_ptr<Session> session;
        boost::shared_ptr<ICertificate> certificate;
    };

    explicit Params(const boost::shared_ptr<cryptoki::Device>& device);
    Params(boost::wstring_view name, const boost::optional<IProvider::Type>& type,
           const boost::optional<std::wstring>& container);
    // The CSP type number as the library reports it; unset stays unset.
    Params(boost::wstring_view name, const boost::optional<unsigned long>& cspType,
           const boost::optional<std::wstring>& container);
    Params(const boost::weak_ptr<Session>& session, const boost::shared_ptr<ICertificate>& certificate);

    const boost::shared_ptr<Impl>& impl() const { return impl_; }

private:
    boost::shared_ptr<Impl> impl_;
};

template <>
class CryptoFactory::Params<ICertificate> {
public:
    class ImplA;
    class ImplB;
    class Impl {
    public:
        virtual ~Impl();
        virtual const ImplA* asImplA() const;
        virtual const ImplB* asImplB() const;
    };
    // Encoded data of the CryptoAPI back end; without a format the encoding is recognised.
    class ImplA : public Impl {
    public:
        const ImplA* asImplA() const override { return this; }
        std::string data;
        boost::optional<ICertificate::Format> format;
    };
    // Encoded data of a certificate on a token.
    class ImplB : public Impl {
    public:
        const ImplB* asImplB() const override { return this; }
        std::string data;
        boost::shared_ptr<cryptoki::Device> device;
    };

    explicit Params(boost::string_view data);
    Params(const boost::optional<ICertificate::Format>& format, boost::string_view data);
    Params(const boost::shared_ptr<cryptoki::Device>& device, boost::string_view data);

    const boost::shared_ptr<Impl>& impl() const { return impl_; }

private:
    boost::shared_ptr<Impl> impl_;
};

template <>
class CryptoFactory::Params<ICertificateStore> {
public:
    class ImplA;
    class ImplB;
    class ImplC;
    class Impl {
    public:
        virtual ~Impl();
        virtual const ImplA* asImplA() const;
        virtual const ImplB* asImplB() const;
        virtual const ImplC* asImplC() const;
    };
    // A CryptoAPI store by name.
    class ImplA : public Impl {
    public:
        const ImplA* asImplA() const override { return this; }
        std::string name;
        ICertificateStore::Type type = ICertificateStore::Type::Registry;
    };
    // The store of a token device.
    class ImplB : public Impl {
    public:
        const ImplB* asImplB() const override { return this; }
        boost::shared_ptr<cryptoki::Device> device;
    };
    // The store of a CSP's containers.
    class ImplC : public Impl {
    public:
        const ImplC* asImplC() const override { return this; }
        boost::shared_ptr<IProvider> provider;
    };

    Params(boost::string_view name, ICertificateStore::Type type);
    explicit Params(const boost::shared_ptr<cryptoki::Device>& device);
    explicit Params(const boost::shared_ptr<IProvider>& provider);

    const boost::shared_ptr<Impl>& impl() const { return impl_; }

private:
    boost::shared_ptr<Impl> impl_;
};

template <>
class CryptoFactory::Params<PublicKey> {
public:
    class ImplA;
    class ImplB;
    class Impl {
    public:
        virtual ~Impl();
        virtual const ImplA* asImplA() const;
        virtual const ImplB* asImplB() const;
    };
    // The key of a certificate.
    class ImplA : public Impl {
    public:
        const ImplA* asImplA() const override { return this; }
        boost::shared_ptr<ICertificate> certificate;
    };
    // A key given by its texts.
    class ImplB : public Impl {
    public:
        const ImplB* asImplB() const override { return this; }
        std::string key;
        std::string algObjId;
        std::string algParams;
    };

    explicit Params(const boost::shared_ptr<ICertificate>& certificate);
    Params(boost::string_view key, boost::string_view algObjId, boost::string_view algParams);

    const boost::shared_ptr<Impl>& impl() const { return impl_; }

private:
    boost::shared_ptr<Impl> impl_;
};

template <>
class CryptoFactory::Params<IPrivateKey> {
public:
    boost::shared_ptr<ICertificate> certificate;
};

template <>
class CryptoFactory::Params<ICsrCreator> {
public:
    boost::shared_ptr<IProvider> provider;
};

}  // namespace korvo::plugin::crypto
