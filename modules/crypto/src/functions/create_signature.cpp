#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/signature_factory.h"
#include "crypto_core/ssl_exception.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "crypto_select/certificate_loading.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "crypto_select/signature_factory_selection.h"
#include "outputs/output_path.h"
#include "outputs/output_writer.h"
#include "process/crypto_exception.h"

#include "process/exception.h"
#include "shared/config_tools.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "shared/log_text.h"
#include "shared/message.h"
#include "shared/network.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::module {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using exception::ApplicationErrors;
using exception::ApplicationException;

namespace fs = boost::filesystem;

namespace constant {
inline constexpr char profile_cert_validity[] = "cert_validity";
inline constexpr char profile_certificate_chain[] = "certificate_chain";
}  // namespace constant

const std::string detachedType = "detached";
// The largest document a signature that holds it may be made of, as the request checks measured it.
constexpr std::uint64_t maxSignedFileSize = module::maxDocumentSize;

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
    if (crypto::tools::certificateSize(request.certificate) == 0) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    boost::shared_ptr<crypto::ICertificate> certificate;
    try {
        const std::string raw = crypto::tools::certificateBytes(request.certificate);
        certificate = crypto::CryptoFactory().impl()->certificate(
            crypto::CryptoFactory::Params<crypto::ICertificate>(boost::none, raw));
    } catch (const crypto::exception::SystemException&) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    if (!certificate) {
        raise(CryptoException(CryptoErrors::CertificateNotFound), __LINE__);
    }
    const auto info = crypto::CryptoCatalogue(session).certificateInfo(certificate, request.provider);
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

// One file's signing, worked out before any file is signed.
struct Job {
    const FileInfoEx* file = nullptr;
    const crypto::SignatureFactory* factory = nullptr;
    std::shared_ptr<crypto::SignatureFactory::Creator> creator;
    std::shared_ptr<crypto::SignatureFactory::Transformer> transformer;
    // The most the signature may take of the file: a signature that holds its document is limited.
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // The file as the signing dialog showed it, which is what is signed; none: the record is read as it is now.
    const KeptDocument* shown = nullptr;
};

std::uint64_t limitOf(const std::string& type) {
    return type == detachedType ? std::numeric_limits<std::uint64_t>::max() : maxSignedFileSize;
}

// Every signature file goes where no input of the request (the certificate's file included) and no other
// signature file is (outputs::OutputPath): otherwise one signature would overwrite a document before it is read, or
// another signature. Refused before anything is signed, so that nothing is written. The paths of the signature files
// written beside their documents.
std::vector<fs::path> checkOutputs(const crypto::format::Signature& request, const std::vector<Job>& jobs) {
    std::vector<outputs::OutputPath> taken;
    std::vector<fs::path> outputs;
    if (!request.certificate.path.empty()) {
        taken.emplace_back(FileInfo::tryPath(request.certificate.path));
    }
    for (const Job& job : jobs) {
        if (!job.file->path.empty()) {
            taken.emplace_back(FileInfo::tryPath(job.file->path));
        }
    }
    for (const Job& job : jobs) {
        const fs::path output = FileInfo::outputPath(*job.file, job.factory->extension(*job.file));
        if (output.empty()) {
            continue;
        }
        const outputs::OutputPath place(output);
        if (std::any_of(taken.begin(), taken.end(),
                        [&place](const outputs::OutputPath& other) { return place.sameAs(other); })) {
            const ApplicationException e(ApplicationErrors::fileCreationError);
            exception::setValue(e, *job.file);
            raise(e << exception::Info_(*job.file) << exception::Path_(output.string()), __LINE__);
        }
        taken.push_back(place);
        outputs.push_back(output);
    }
    return outputs;
}

// Signs one file, whole (and stamped) in memory. A shown file that changed meanwhile fails it with 20022, whatever
// error its reading became inside the signer.
std::unique_ptr<std::stringstream> signFile(const Job& job,
                                            const boost::shared_ptr<crypto::ICertificate>& certificate) {
    const auto input =
        job.shown ? FileInfo::toRaw(*job.file, *job.shown, job.limit) : FileInfo::toRaw(*job.file, job.limit);
    std::unique_ptr<std::stringstream> output;
    try {
        output = (*job.creator)(certificate, *input);
        if (!output) {
            raise(CryptoException(CryptoErrors::XmlSignatureFailed), __LINE__);
        }
        if (job.transformer) {
            if (auto stamped = (*job.transformer)(*job.creator, *output)) {
                output = std::move(stamped);
            }
        }
    } catch (...) {
        if (job.shown) {
            job.shown->check();
        }
        throw;
    }
    return output;
}

// Every file the dialog showed is still as it was shown.
void checkShown(const std::vector<Job>& jobs) {
    for (const Job& job : jobs) {
        if (job.shown) {
            job.shown->check();
        }
    }
}

// The time-stamp transformer of a request, with the trust store of the settings.
std::shared_ptr<crypto::SignatureFactory::Transformer> transformerOf(const crypto::SignatureFactory& factory,
                                                                     const crypto::format::Signature& request,
                                                                     const Settings& settings) {
    std::shared_ptr<crypto::SignatureFactory::Transformer> transformer = factory.transformer(request);
    if (auto* stamping = dynamic_cast<crypto::CadesT*>(transformer.get())) {
        stamping->trustStore = settings.tsaTrustStore;
    }
    return transformer;
}

// The factories of a request and a job for each of its files, which point into them.
struct Plan {
    std::vector<std::unique_ptr<crypto::SignatureFactory>> factories;
    std::vector<Job> jobs;
};

// Every file signed the one way the request asks.
Plan planOneKind(const boost::weak_ptr<Session>& session, const crypto::format::Signature& request,
                 const Settings& settings) {
    Plan plan;
    plan.factories.push_back(crypto::createSignatureFactory(session, request));
    const crypto::SignatureFactory* factory = plan.factories.back().get();
    const std::shared_ptr<crypto::SignatureFactory::Creator> creator = factory->creator(request);
    const auto transformer = transformerOf(*factory, request, settings);
    for (const auto& file : request.files) {
        plan.jobs.push_back({&file, factory, creator, transformer, limitOf(request.type)});
    }
    return plan;
}

// Each file signed as its own parameters ask, or as the request asks when it has none.
Plan planPerFile(const boost::weak_ptr<Session>& session, const crypto::format::Signature& request,
                 const Settings& settings) {
    Plan plan;
    crypto::format::Signature working;
    working.certificate = request.certificate;
    working.provider = request.provider;
    working.timestamp = request.timestamp;
    working.attributes = request.attributes;
    // Every kind's factory is made before the first file is signed: a back end that cannot serve one of them
    // fails the request before anything is written.
    std::map<std::string, const crypto::SignatureFactory*> byType;
    for (const auto& type : crypto::constant::signature_types) {
        working.type = type;
        plan.factories.push_back(crypto::createSignatureFactory(session, working));
        byType[type] = plan.factories.back().get();
    }
    for (const auto& file : request.files) {
        const auto* param = request.paramFor(file.id);
        working.type = param != nullptr ? param->type : request.type;
        working.xml = param != nullptr ? param->xml : request.xml;
        const auto found = byType.find(working.type);
        if (found == byType.end()) {
            raise(CryptoException(CryptoErrors::SignatureTypeNotSupported), __LINE__);
        }
        // The working request carries the request's own time-stamp wish.
        plan.jobs.push_back({&file, found->second, found->second->creator(working),
                             transformerOf(*found->second, request, settings), limitOf(working.type)});
    }
    return plan;
}

// A shown file is signed only as it was shown: one changed since fails the request before anything is signed.
void attachShown(std::vector<Job>& jobs, const KeptDocuments& shown) {
    if (shown.empty()) {
        return;
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].shown = shown[i].get();
        if (jobs[i].shown) {
            jobs[i].shown->check();
        }
    }
}

boost::shared_ptr<crypto::format::SignatureResponse> sign(const boost::weak_ptr<Session>& session,
                                                          const format::Message& message,
                                                          const crypto::format::Signature& request,
                                                          const Settings& settings, const SigningOptions& options) {
    const KeptDocuments& shown = options.shown;
    if (!shown.empty() &&
        static_cast<std::size_t>(std::distance(request.files.begin(), request.files.end())) != shown.size()) {
        raise(ApplicationException(ApplicationErrors::generalError), __LINE__);
    }
    auto certificate = signingCertificate(session, request);
    checkProfile(message, certificate);

    Plan plan = request.filesSignParams.empty() ? planOneKind(session, request, settings)
                                                : planPerFile(session, request, settings);
    const std::vector<fs::path> targets = checkOutputs(request, plan.jobs);
    attachShown(plan.jobs, shown);

    // Signed from the last file to the first; the list of signatures keeps the request's order. Before a signature is
    // written every file shown is checked, not only its own, and a request that fails leaves nothing it wrote.
    std::forward_list<FileInfo> signatures;
    outputs::OutputWriter outputs(targets, options.afterEachStep);
    for (auto job = plan.jobs.rbegin(); job != plan.jobs.rend(); ++job) {
        if (options.beforeEachFile) {
            options.beforeEachFile();
        }
        const std::unique_ptr<std::stringstream> output = signFile(*job, certificate);
        checkShown(plan.jobs);
        signatures.push_front(*outputs.write(*job->file, *output, job->factory->extension(*job->file)));
    }
    outputs.commit();

    auto response = boost::make_shared<crypto::format::SignatureResponse>(Wrapper<crypto::ICertificate>(*certificate));
    response->signatures = std::move(signatures);
    return response;
}

}  // namespace

boost::shared_ptr<crypto::format::SignatureResponse> createSignature(
    const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Message>& message,
    const boost::shared_ptr<crypto::format::Signature>& signature, const Settings& settings,
    const SigningOptions& options) {
    try {
        return sign(session, *message, *signature, settings, options);
    } catch (const ssl::exception::SslException& e) {
        BOOST_LOG_TRIVIAL(error) << converter::to_log_text(e.what());
        raiseWith(CryptoException(CryptoErrors::XmlSignatureFailed), e.error(), __LINE__);
    } catch (const exception::XmlException& e) {
        BOOST_LOG_TRIVIAL(error) << converter::to_log_text(e.what());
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
