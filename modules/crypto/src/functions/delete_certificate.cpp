/*
 * Removes one certificate from a named store of the session's catalogue. The argument checks come
 * first, then the read-only list, then the lookup of the store and of the certificate in it, so
 * the delete call is reached only when all of these have passed. A refusal is thrown as a
 * CryptoException whose code tells which check failed.
 */
#include "crypto_module/functions.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_select/crypto_catalogue.h"
#include "process/crypto_exception.h"

#include "shared/converter_time.h"
#include "shared/log_text.h"
#include "shared/tools.h"

#include <boost/log/trivial.hpp>

namespace korvo::plugin::module {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

}  // namespace

std::string deleteCertificate(const boost::weak_ptr<Session>& session,
                              const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store) {
    if (!certificate) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotFound));
    }
    if (store.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::StoreNotSpecified));
    }
    const std::string storeName(store);
    // The lookup takes the lowered name, while the error carries the name as the caller spelled
    // it.
    if (crypto::constant::read_only_stores.count(tools::lowered(storeName)) != 0) {
        CryptoException failure(CryptoErrors::StoreReadOnly);
        exception::setValue(failure, storeName);
        KORVO_THROW(failure << exception::Message_(storeName));
    }
    const auto target = crypto::CryptoCatalogue(session).store(store);
    if (!target) {
        KORVO_THROW(CryptoException(CryptoErrors::StoreNotFound));
    }
    if (!target->findCertificate(*certificate)) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotInStore));
    }
    bool deleted = false;
    // A SystemException is logged here because the error that replaces it does not carry its text.
    // A plain false from the store ends in the same CertificateDeleteFailed.
    try {
        deleted = target->deleteCertificate(*certificate);
    } catch (const crypto::exception::SystemException& e) {
        BOOST_LOG_TRIVIAL(error) << "Certificate removing failed: " << converter::to_log_text(e.what());
        KORVO_THROW(CryptoException(CryptoErrors::CertificateDeleteFailed));
    }
    if (!deleted) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateDeleteFailed));
    }
    return converter::to_bool(true);
}

}  // namespace korvo::plugin::module
