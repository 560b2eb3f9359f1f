/*
 * Reads a certificate from a file record and prefers the copy already installed in a store, then
 * offers a chain check and friendly naming for certificates in hand. Loading measures the file,
 * reads it under a size limit, parses the bytes through the crypto factory and looks the result up
 * in the catalogue. A system error on that path is logged and raised as CertificateNotFound, so
 * callers handle one error for an unreadable file.
 */
#include "crypto_select/certificate_loading.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "process/crypto_exception.h"
#include "shared/file_info.h"
#include "ssl/certificate.h"
#include "wincrypt/certificate.h"
#include "wincrypt/certificate_verifier.h"
#include "wincrypt/tools.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::crypto::tools {

namespace {

// The chain engine takes revocation data from its cache only and fetches nothing over the network.
constexpr DWORD cacheOnlyChainFlags = 0x80000000 | 0x00000004;

}  // namespace

std::uint64_t certificateSize(const FileInfo& file) {
    // A record with a path names the file, which is what is read, whatever content it also carries.
    return file.path.empty() ? FileInfo::size(file) : FileInfo::size(file.path, std::string());
}

std::string certificateBytes(const FileInfo& file) {
    auto bytes = FileInfo::readAtMost(file, maxCertificateSize);
    if (!bytes) {
        // No certificate comes near this size: whatever the file is, it is none.
        KORVO_THROW(exception::CryptoException(exception::CryptoErrors::CertificateNotFound));
    }
    return std::move(*bytes);
}

boost::shared_ptr<ICertificate> derCertificate(const std::string& der) {
    return boost::make_shared<ssl::Certificate>(der, ICertificate::Format::Der);
}

// No format is passed, so the factory picks the parser that takes bytes alone; empty input comes
// back as an empty pointer, not as an exception.
boost::shared_ptr<ICertificate> certificate(const std::string& raw) {
    return CryptoFactory().impl()->certificate(CryptoFactory::Params<ICertificate>(boost::none, raw));
}

boost::shared_ptr<ICertificate> certificate(const boost::weak_ptr<Session>& session, const FileInfo& file,
                                            boost::string_view store) {
    // A record with neither path nor content means that no certificate was given, which is no
    // error. A path whose file measures zero bytes does raise, just below.
    if (file.path.empty() && file.content.empty()) {
        return {};
    }
    try {
        if (certificateSize(file) == 0) {
            KORVO_THROW(exception::CryptoException(exception::CryptoErrors::CertificateNotFound));
        }
        const std::string bytes = certificateBytes(file);
        auto parsed = CryptoFactory().impl()->certificate(CryptoFactory::Params<ICertificate>(boost::none, bytes));
        // The size was measured before the read, so a file emptied in between can still arrive
        // here without bytes; the factory answers that with an empty pointer.
        if (!parsed) {
            return parsed;
        }
        // An unknown store, or one without this certificate, is not an error: the copy parsed from
        // the file is returned instead.
        const boost::string_view name = store.empty() ? boost::string_view(constant::store_my) : store;
        if (const auto found = CryptoCatalogue(session).store(name)) {
            if (auto installed = found->findCertificate(*parsed)) {
                return installed;
            }
        }
        return parsed;
    } catch (const exception::SystemException& e) {
        BOOST_LOG_TRIVIAL(warning) << "crypto_core: Can't get certificate from store: " << e.code().category().name()
                                   << ":" << e.code().value() << " " << e.code().message();
        KORVO_THROW(exception::CryptoException(exception::CryptoErrors::CertificateNotFound));
    }
}

bool checkCertificateChain(const boost::shared_ptr<ICertificate>& certificate) {
    if (!certificate) {
        KORVO_THROW(exception::CryptoException(exception::CryptoErrors::CertificateNotFound));
    }
    // The chain check works on a CryptoAPI certificate, so one is rebuilt from the raw DER bytes
    // whichever back end the caller's object came from.
    const auto copy = boost::make_shared<wincrypt::Certificate>(certificate->raw(), ICertificate::Format::Der);
    wincrypt::tools::checkCertificateChain(copy, cacheOnlyChainFlags);
    return true;
}

bool setCertificateFriendlyName(const boost::shared_ptr<ICertificate>& certificate, boost::string_view name) {
    // The name is set through a CryptoAPI certificate context; a null certificate, one of another
    // back end or one without a context gives false.
    const wincrypt::Certificate* own = certificate ? certificate->asWincrypt() : nullptr;
    if (own == nullptr || own->context() == nullptr) {
        return false;
    }
    return wincrypt::tools::setCertificateFriendlyName(own->context(), name);
}

}  // namespace korvo::plugin::crypto::tools
