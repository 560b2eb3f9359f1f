/*
 * Installs a certificate into a named store and, when the caller names a container, ties it to the
 * private key there. addCertificate validates the certificate and the store, swaps in the store's
 * own copy if there is one, and with no container simply adds it. Otherwise one Data record
 * carries certificate, container and provider through the later steps: it is filled from the
 * request database or, without a row, by search, checked by checkTokenTarget and passed to
 * installInto. The container recorded there is what the caller gets back.
 */
#include "crypto_module/certificate_installer.h"
#include "crypto_module/functions.h"
#include "crypto_module/request_database.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/public_key.h"
#include "crypto_select/certificate_loading.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "process/crypto_exception.h"

#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/log_text.h"
#include "shared/modules/token.h"
#include "shared/path_registry.h"
#include "shared/tools.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::module {
namespace {

namespace fs = boost::filesystem;
using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using Data = CertificateInstaller::Data;

// The value is attached twice, through setValue and as the Message_ info, so the raised error
// carries the offending name or algorithm in both places.
[[noreturn]] void raiseWith(CryptoErrors code, const std::string& value) {
    CryptoException failure(code);
    exception::setValue(failure, value);
    KORVO_THROW(failure << exception::Message_(value));
}

std::string serialText(const crypto::ICertificate& certificate) {
    return hex::encode(certificate.serialNumber(), "", true);
}

// The request database's row for the key, as installation data; none when it has no row. A missing container
// file named by an absolute path is an error; other failures of the lookup are only logged.
boost::shared_ptr<Data> fromDatabase(const boost::weak_ptr<Session>& session,
                                     const boost::shared_ptr<crypto::ICertificate>& certificate,
                                     const std::string& publicKeyText) {
    boost::shared_ptr<Data> data;
    try {
        const auto row = requests::find(PathRegistry::databaseFile(), publicKeyText);
        if (!row) {
            // Null here means "no row", which sends addCertificate on to search. An exception from
            // find has the same effect, because data is still unset then.
            return data;
        }
        data = boost::make_shared<Data>();
        data->certificate = certificate;
        data->container = row->container;
        // Provider type 0 marks a row whose providerName is a device identifier. Any other value
        // is cast to IProvider::Type and used with the name to build the provider.
        if (row->providerType == 0) {
            // A token's row: its provider is the token device of that identifier, when it is connected.
            if (const auto device = crypto::CryptoCatalogue(session).device(row->providerName)) {
                data->provider =
                    crypto::CryptoFactory().impl()->provider(crypto::CryptoFactory::Params<crypto::IProvider>(device));
            }
        } else {
            const fs::path container(row->container);
            // Only a path with a root directory is tested on disk: "/keys/a" must exist, while a
            // bare container name such as "a" goes straight to the provider.
            if (container.has_root_directory() && !fs::exists(container)) {
                KORVO_THROW(CryptoException(CryptoErrors::ContainerNotFound));
            }
            data->provider = crypto::CryptoFactory().impl()->provider(crypto::CryptoFactory::Params<crypto::IProvider>(
                converter::utf8_to_utf16(row->providerName),
                boost::optional<crypto::IProvider::Type>(static_cast<crypto::IProvider::Type>(row->providerType)),
                boost::none));
        }
        BOOST_LOG_TRIVIAL(info) << "crypto: found csrData:\npublicKey: " << publicKeyText
                                << "\ncontainer: " << converter::to_log_text(row->container)
                                << "\nproviderName: " << converter::to_log_text(row->providerName);
    } catch (const CryptoException&) {
        // Placed ahead of the std::exception handler so that ContainerNotFound reaches the caller
        // instead of ending as a warning in the log.
        throw;
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: bd failed, reason: " << converter::to_log_text(e.what());
    }
    return data;
}

boost::shared_ptr<Data> search(const boost::weak_ptr<Session>& session,
                               const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store,
                               boost::string_view container) {
    CertificateInstaller installer(session, certificate, store, container);
    // The three searches run in this order on one installer, and searchData then hands over what
    // they gathered. The provider may still be unset, which addCertificate checks.
    installer.searchContainerInCertificate().searchContainerInCertificateByPrivateKey().searchContainerInProviders();
    return installer.searchData();
}

// A key on a token goes only into that token's own store, and only once.
void checkTokenTarget(const Data& data, const crypto::ICertificateStore& store, boost::string_view storeName) {
    // Needs a non-null provider, so the caller tests for one first. A provider without a device is
    // not on a token, and none of the rules below apply to it.
    const auto device = data.provider->device();
    if (!device) {
        return;
    }
    if (store.type() != crypto::ICertificateStore::Type::Device) {
        KORVO_THROW(CryptoException(CryptoErrors::StoreReadOnly));
    }
    if (!device->any(storeName, true)) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenContainerNotFound));
    }
    if (device->token != nullptr) {
        const auto copy = device->token->findCertificate(*device, *data.certificate);
        if (copy) {
            // Only a copy that names a non-empty container counts as a duplicate. A copy on the
            // token with no container does not stop the installation.
            const auto container = copy->container();
            if (container && !container->empty()) {
                KORVO_THROW(CryptoException(CryptoErrors::CertificateAlreadyInTokenContainer));
            }
        }
    }
}

void installInto(const boost::shared_ptr<Data>& data) {
    try {
        // A false result is turned into a SystemException so that both ways of failing meet in the
        // handler below: each is logged and leaves as CertificateInstallFailed. Exceptions of
        // other types pass through unchanged.
        if (!CertificateInstaller::install(data)) {
            KORVO_THROW(crypto::exception::SystemException());
        }
    } catch (const crypto::exception::SystemException& e) {
        BOOST_LOG_TRIVIAL(error) << "Certificate installation failed: " << converter::to_log_text(e.what());
        KORVO_THROW(CryptoException(CryptoErrors::CertificateInstallFailed));
    }
}

// The certificate's public key, when the certificate is one that can be installed at all.
auto installableKey(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    if (!certificate) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotFound));
    }
    const auto publicKey = certificate->publicKey();
    if (!publicKey) {
        KORVO_THROW(CryptoException(CryptoErrors::PublicKeyNotFound));
    }
    // Tested before the key bytes, so a certificate with an unsupported algorithm and an empty key
    // is reported by its algorithm, not as PublicKeyNotFound.
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate)) {
        raiseWith(CryptoErrors::AlgorithmNotSupported, certificate->signatureAlgorithm());
    }
    if (publicKey->key().empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::PublicKeyNotFound));
    }
    return publicKey;
}

// A certificate the store already holds goes on as the store's copy, which keeps its properties.
boost::shared_ptr<crypto::ICertificate> storeCopyOf(const crypto::ICertificateStore& target,
                                                    const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                    const std::string& storeName) {
    // Device stores are not searched here; for a provider on a token, checkTokenTarget looks for
    // an existing copy later.
    if (target.type() == crypto::ICertificateStore::Type::Device) {
        return certificate;
    }
    const auto copy = target.findCertificate(*certificate);
    if (!copy) {
        return certificate;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: found certificate " << serialText(*copy) << " in store "
                            << converter::to_log_text(storeName);
    // The copy's container is only logged; it does not influence which container is installed.
    if (const auto own = copy->container()) {
        BOOST_LOG_TRIVIAL(info) << "crypto: found container " << converter::to_log_text(converter::utf16_to_utf8(*own))
                                << " for certificate " << serialText(*copy);
    }
    return copy;
}

}  // namespace

std::string addCertificate(const boost::weak_ptr<Session>& session,
                           const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store,
                           boost::string_view container, boost::string_view friendlyName) {
    const auto publicKey = installableKey(certificate);
    if (store.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::StoreNotSpecified));
    }
    const std::string storeName(store);
    // The name is lowered for the lookup alone, and the error shows it as the caller wrote it.
    // Read-only stores are refused before the catalogue is asked for the store.
    if (crypto::constant::read_only_stores.count(tools::lowered(storeName)) != 0) {
        raiseWith(CryptoErrors::StoreReadOnly, storeName);
    }
    const auto target = crypto::CryptoCatalogue(session).store(store);
    if (!target) {
        KORVO_THROW(CryptoException(CryptoErrors::StoreNotFound));
    }

    const auto current = storeCopyOf(*target, certificate, storeName);
    // Set before the branch on the container, so both ways of installing carry the name. When the
    // store already held the certificate, it is set on that copy.
    if (!friendlyName.empty()) {
        crypto::tools::setCertificateFriendlyName(current, friendlyName);
    }
    // Without a container there is no key to tie: the certificate is just added, and the empty
    // result says that no container was used.
    if (container.empty()) {
        target->addCertificate(*current);
        return {};
    }

    const auto currentKey = current->publicKey();
    // This text is the lookup key of the request database, so it must be encoded with the same
    // hex::encode arguments that certificate_request.cpp uses when it records a row.
    const std::string publicKeyText = hex::encode(currentKey ? currentKey->key() : publicKey->key(), "", true);
    boost::shared_ptr<Data> data;
    const fs::path database = PathRegistry::databaseFile();
    boost::system::error_code ignored;
    // The error_code overload does not throw: a database whose presence cannot be determined
    // counts as absent, and the search takes over.
    if (fs::exists(database, ignored)) {
        data = fromDatabase(session, current, publicKeyText);
    }
    // A database row takes precedence over the caller's container, which is passed on only to this
    // search. The search must yield a provider, while a row may come without one, hence the test
    // before checkTokenTarget.
    if (!data) {
        data = search(session, current, store, container);
        if (!data->provider) {
            KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
        }
    }
    if (data->provider) {
        // Has to run before installInto, so that a refused token target stops the request before
        // the installation starts.
        checkTokenTarget(*data, *target, store);
    }
    installInto(data);

    const std::string result = data->container;
    const bool tokenStoreOfProvider =
        target->type() == crypto::ICertificateStore::Type::Device && data->provider &&
        tools::icontains(converter::utf8_to_utf16(target->name()), data->provider->name());
    // The explicit add is skipped only when the target is a device store whose name contains the
    // provider's name, compared without regard to case.
    if (!tokenStoreOfProvider) {
        target->addCertificate(*data->certificate);
    }
    return result;
}

}  // namespace korvo::plugin::module
