#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_factory.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/signature_factory.h"
#include "crypto_errors/crypto_exception.h"
#include "crypto_format/signature.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "ssl/ssl_exception.h"

#include "shared/config_tools.h"
#include "shared/exception.h"
#include "shared/file_info.h"
#include "shared/message.h"
#include "shared/network.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::module {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using exception::ApplicationErrors;
using exception::ApplicationException;

namespace constant {
inline constexpr char profile_cert_validity[] = "cert_validity";
inline constexpr char profile_certificate_chain[] = "certificate_chain";
}  // namespace constant

// Every error of signature creation names this function as its throw site, whichever helper raised it.
template <class E>
[[noreturn]] void raise(const E& e, int line) {
    boost::throw_exception(e, boost::source_location(__FILE__, line, "createSignature"));
}

// The error `e` with the text of the failure it replaces attached.
template <class E>
[[noreturn]] void raiseWith(const E& e, const std::string& text, int line) {
    exception::setValue(e, text);
    raise(e << exception::Message_(text), line);
}

// The certificate the request names, as the crypto core locates it where its private key lives when it can.
boost::shared_ptr<crypto::ICertificate> signingCertificate(const boost::weak_ptr<Session>& session,
                                                           const crypto::format::Signature& request) {
    if (FileInfo::size(request.certificate) == 0) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    boost::shared_ptr<crypto::ICertificate> certificate;
    try {
        const std::string raw(request.certificate);
        certificate = crypto::CryptoFactory().impl()->certificate(
            crypto::CryptoFactory::Params<crypto::ICertificate>(boost::none, raw));
    } catch (const crypto::exception::SystemException&) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    if (!certificate) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    const auto info = crypto::CryptoRegistry(session).impl()->certificateInfo(session, certificate, request.provider);
    return info && info->certificate ? info->certificate : certificate;
}

void checkProfile(const format::Message& message, const boost::shared_ptr<crypto::ICertificate>& certificate) {
    if (tools::tryProfileMeta(message, constant::profile_cert_validity)) {
        const auto now = boost::posix_time::second_clock::universal_time();
        if (!crypto::tools::checkPeriod(certificate, now)) {
            raise(CryptoException(CryptoErrors::CertificateInvalid), __LINE__);
        }
    }
    if (tools::tryProfileMeta(message, constant::profile_certificate_chain) &&
        !crypto::tools::checkCertificateChain(certificate)) {
        raise(CryptoException(CryptoErrors::CertificateChainCheckFailed), __LINE__);
    }
}

// Signs one file and makes its signature file: beside a file given by path, else inline. The signature is made
// whole (and stamped) in memory before anything is written, so a failure leaves no file behind.
std::unique_ptr<FileInfo> signFile(const FileInfo& file, const boost::shared_ptr<crypto::ICertificate>& certificate,
                                   const crypto::SignatureFactory& factory,
                                   const crypto::SignatureFactory::Creator& creator,
                                   const crypto::SignatureFactory::Transformer* transformer) {
    const auto input = FileInfo::toRaw(file);
    const std::string extension = factory.extension(file);
    std::unique_ptr<std::stringstream> output = creator(certificate, *input);
    if (!output) {
        raise(CryptoException(CryptoErrors::XmlSignatureFailed), __LINE__);
    }
    if (transformer) {
        if (auto stamped = (*transformer)(creator, *output)) {
            output = std::move(stamped);
        }
    }
    return FileInfo::fromRaw(file, *output, extension);
}

std::vector<const FileInfoEx*> reversed(const crypto::format::Signature& request) {
    std::vector<const FileInfoEx*> files;
    for (const auto& file : request.files) {
        files.insert(files.begin(), &file);
    }
    return files;
}

boost::shared_ptr<crypto::format::SignatureResponse> sign(const boost::weak_ptr<Session>& session,
                                                          const format::Message& message,
                                                          const crypto::format::Signature& request) {
    auto certificate = signingCertificate(session, request);
    checkProfile(message, certificate);

    std::forward_list<FileInfo> signatures;
    if (request.filesSignParams.empty()) {
        const auto factory = crypto::SignatureFactory::create(session, request);
        const auto creator = factory->creator(request);
        const auto transformer = factory->transformer(request);
        for (const FileInfoEx* file : reversed(request)) {
            signatures.push_front(*signFile(*file, certificate, *factory, *creator, transformer.get()));
        }
    } else {
        crypto::format::Signature working;
        working.certificate = request.certificate;
        working.provider = request.provider;
        working.timestamp = request.timestamp;
        working.attributes = request.attributes;
        // Every kind's factory is made before the first file is signed: a back end that cannot serve one of them
        // fails the request before anything is written.
        std::map<std::string, std::unique_ptr<crypto::SignatureFactory>> factories;
        for (const auto& type : crypto::constant::signature_types) {
            working.type = type;
            factories[type] = crypto::SignatureFactory::create(session, working);
        }
        for (const FileInfoEx* file : reversed(request)) {
            working.type = request.type;
            working.xml = request.xml;
            for (const auto& param : request.filesSignParams) {
                if (param.id == file->id) {
                    working.type = param.type;
                    working.xml = param.xml;
                    break;
                }
            }
            const auto found = factories.find(working.type);
            if (found == factories.end()) {
                raise(CryptoException(CryptoErrors::SignatureTypeNotSupported), __LINE__);
            }
            const auto& factory = *found->second;
            const auto creator = factory.creator(working);
            // The working request carries the request's own time-stamp wish.
            const auto transformer = factory.transformer(request);
            signatures.push_front(*signFile(*file, certificate, factory, *creator, transformer.get()));
        }
    }

    auto response = boost::make_shared<crypto::format::SignatureResponse>(Wrapper<crypto::ICertificate>(*certificate));
    response->signatures = std::move(signatures);
    return response;
}

}  // namespace

boost::shared_ptr<crypto::format::SignatureResponse> createSignature(
    const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Message>& message,
    const boost::shared_ptr<crypto::format::Signature>& signature) {
    try {
        return sign(session, *message, *signature);
    } catch (const ssl::exception::SslException& e) {
        BOOST_LOG_TRIVIAL(error) << e.what();
        raiseWith(CryptoException(CryptoErrors::XmlSignatureFailed), e.error(), __LINE__);
    } catch (const exception::XmlException& e) {
        BOOST_LOG_TRIVIAL(error) << e.what();
        raiseWith(CryptoException(CryptoErrors::XmlSignatureFailed), e.error(), __LINE__);
    } catch (const network::exception::TimeoutError& e) {
        raiseWith(ApplicationException(ApplicationErrors::tsaConnectionError), e.what(), __LINE__);
    } catch (const network::exception::HttpError& e) {
        const bool refused = e.status() >= 400 && e.status() <= 499;
        raiseWith(ApplicationException(refused ? ApplicationErrors::requestFormatError
                                               : ApplicationErrors::tsaConnectionError),
                  e.what(), __LINE__);
    } catch (const network::exception::NetworkError& e) {
        raiseWith(ApplicationException(ApplicationErrors::tsaConnectionError), e.what(), __LINE__);
    }
}

}  // namespace korvo::plugin::module
