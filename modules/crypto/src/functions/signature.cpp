#include "crypto_core/format/signature.h"
#include "crypto_core/crypto_constants.h"
#include "crypto_core/device.h"
#include "crypto_core/format/records.h"
#include "crypto_core/i_certificate.h"
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"
#include "crypto_module/not_available.h"
#include "crypto_select/certificate_loading.h"
#include "crypto_select/crypto_catalogue.h"
#include "process/crypto_exception.h"
#include "signing/sign_agent.h"
#include "ui/ui_agent.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "shared/message.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace korvo::plugin::internal {

namespace {

namespace fs = boost::filesystem;
using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using exception::ApplicationErrors;
using exception::ApplicationException;

// Public limits: browsers size their requests by them.
constexpr std::uint64_t inlineOverhead = 10240;
constexpr std::uint64_t maxFileSize = module::maxDocumentSize;
constexpr std::uint64_t maxResponseSize = 10485760;

const std::string detachedType = "detached";

// Every error of the request checks names the method's function as its throw site.
template <class E>
[[noreturn]] void raise(const E& e, int line) {
    boost::throw_exception(e, boost::source_location(__FILE__, line, "signature"));
}

[[noreturn]] void raiseFileNotFound(const FileInfo& file, int line) {
    const ApplicationException e(ApplicationErrors::fileNotFound);
    exception::setValue(e, file);
    raise(e << exception::Info_(file), line);
}

[[noreturn]] void raiseUnsupportedType(const std::string& type, int line) {
    const CryptoException e(CryptoErrors::SignatureTypeNotSupported);
    exception::setValue(e, type);
    raise(e << exception::Message_(type), line);
}

bool known(const std::string& type) {
    return crypto::constant::signature_types.count(type) != 0;
}

// The type of the parameter for the file's id, else the request's own type, as signing takes it.
const std::string& effectiveType(const crypto::format::Signature& request, const FileInfo& file) {
    const auto* param = request.paramFor(file.id);
    return param != nullptr ? param->type : request.type;
}

// The XML options of the parameter for the file's id, else the request's own, as signing takes them.
const crypto::format::Signature::Xml& effectiveXml(const crypto::format::Signature& request, const FileInfo& file) {
    const auto* param = request.paramFor(file.id);
    return param != nullptr ? param->xml : request.xml;
}

void checkParams(const crypto::format::Signature& request) {
    for (const auto& param : request.filesSignParams) {
        if (param.id.empty()) {
            raise(ApplicationException(ApplicationErrors::fileIdNotSet), __LINE__);
        }
        if (param.type.empty()) {
            raise(CryptoException(CryptoErrors::SignatureTypeNotFound), __LINE__);
        }
        if (!known(param.type)) {
            raiseUnsupportedType(param.type, __LINE__);
        }
    }
}

// Every file exists and has data; sizes and the estimate of the reply are taken from what the request states
// (content length as sent, file size on disk), so an oversized request is refused before anything is read. A file
// given by path is measured on disk whatever content the record also carries: the file is what is signed.
void checkFiles(const crypto::format::Signature& request) {
    std::uint64_t estimate = 0;
    for (const auto& file : request.files) {
        if (!file.path.empty()) {
            if (!fs::exists(fs::status(FileInfo::tryPath(file.path)))) {
                raiseFileNotFound(file, __LINE__);
            }
        } else if (file.content.empty()) {
            raiseFileNotFound(file, __LINE__);
        }
        const std::uint64_t size = file.path.empty() ? FileInfo::size(file) : FileInfo::size(file.path, {});
        if (size == 0) {
            raise(ApplicationException(ApplicationErrors::dataNotFound), __LINE__);
        }
        const bool temp = file.contentEncoding == constant::encoding_temp;
        const bool inReply = file.path.empty() || temp;
        if (effectiveType(request, file) == detachedType) {
            if (inReply) {
                estimate += inlineOverhead;
                if (estimate > maxResponseSize) {
                    raise(ApplicationException(ApplicationErrors::responseTooLarge), __LINE__);
                }
            }
            continue;
        }
        if (inReply) {
            estimate += size + inlineOverhead;
        }
        if (size > maxFileSize) {
            raise(ApplicationException(ApplicationErrors::fileTooLarge), __LINE__);
        }
        if (temp) {
            // A temp file comes back in base64: a third more than its bytes.
            estimate += size / 3;
        }
        if (inReply && estimate > maxResponseSize) {
            raise(ApplicationException(ApplicationErrors::responseTooLarge), __LINE__);
        }
    }
}

// Whether the file lies inside the chunk catalogue, links and ".." resolved.
bool insideChunkStore(const std::string& path) {
    try {
        const fs::path root = fs::canonical(ChunkStore::rootPath());
        const fs::path file = fs::canonical(FileInfo::tryPath(path));
        auto inFile = file.begin();
        for (auto inRoot = root.begin(); inRoot != root.end(); ++inRoot, ++inFile) {
            if (inFile == file.end() || *inFile != *inRoot) {
                return false;
            }
        }
        return inFile != file.end();
    } catch (const std::exception&) {
        return false;
    }
}

// "temp" names a content file that the chunk store wrote from the request's own chunks. Any other file named so
// would be read whole into an attached signature in the reply: the page would get back any file the user can read.
// The signing dialog shows the file to the person first, so there "temp" works for every path.
void checkTempFiles(const crypto::format::Signature& request) {
    for (const auto& file : request.files) {
        if (file.contentEncoding == constant::encoding_temp && !file.path.empty() && !insideChunkStore(file.path)) {
            const ApplicationException e(ApplicationErrors::invalidDataFormat);
            exception::setValue(e, file);
            raise(e << exception::Info_(file), __LINE__);
        }
    }
}

void checkType(const crypto::format::Signature& request) {
    if (request.type.empty()) {
        std::set<std::string> fileIds;
        for (const auto& file : request.files) {
            fileIds.insert(file.id);
        }
        std::set<std::string> paramIds;
        for (const auto& param : request.filesSignParams) {
            paramIds.insert(param.id);
        }
        if (fileIds != paramIds) {
            raise(CryptoException(CryptoErrors::SignatureTypeNotFound), __LINE__);
        }
    } else if (!known(request.type)) {
        raiseUnsupportedType(request.type, __LINE__);
    }
}

// What the signing dialog shows and how it signs: the request's documents with their types, the certificate it names,
// where candidates come from, and the functions that sign, hash and name a token.
ui::SigningParams dialogParams(const boost::weak_ptr<Session>& session,
                               const boost::shared_ptr<format::Message>& message,
                               const boost::shared_ptr<crypto::format::Signature>& request, bool isV2,
                               const module::Settings& settings) {
    ui::SigningParams params;
    params.message = message;
    for (const auto& file : request->files) {
        params.documents.push_back({file, effectiveType(*request, file), effectiveXml(*request, file)});
    }
    params.certificate = crypto::tools::certificate(session, request->certificate, std::string());
    params.provider = request->provider;
    params.sources = ui::CandidateSources::registry(session);
    params.candidates = ui::CandidateRequest::of(*message, request->provider);
    // The request as it was read, with the certificate the user signs with and its row's provider, its files as the
    // dialog showed them.
    params.sign = [session, message, request, isV2, settings](
                      const boost::shared_ptr<crypto::ICertificate>& certificate, const std::string& provider,
                      const KeptDocuments& shown) {
        auto working = boost::make_shared<crypto::format::Signature>(*request);
        working->certificate = FileInfo();
        working->certificate.content = base64::encode(certificate->raw());
        working->provider = provider;
        message->method.data = json_dto::to_json(*working);
        // A client that goes while its documents are signed has them signed no further: the one being signed
        // then is finished, no other is begun.
        const auto response =
            module::createSignature(session, message, working, settings, {module::endIfClientGone, shown, {}});
        return isV2 ? json_dto::to_json(*response) : json_dto::to_json(response->signatures);
    };
    params.hash = [session](const boost::shared_ptr<crypto::ICertificate>& certificate, const FileInfo& file,
                            const KeptDocument* shown) {
        return module::hash(session, certificate, file, std::string(), certificate->hashAlgorithm(), shown)->hash;
    };
    params.token = [session](const std::string& provider) -> boost::optional<ui::SigningToken> {
        if (const auto device = crypto::CryptoCatalogue(session).deviceProvider(provider)) {
            return ui::SigningToken{device->model, device->serial};
        }
        return boost::none;
    };
    return params;
}

}  // namespace

std::string signature(const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Message>& message,
                      bool isV2, const module::Settings& settings) {
    const auto request = boost::make_shared<crypto::format::Signature>(
        crypto::format::readRequest<crypto::format::Signature>(message->method.data));

    // A token device is named like a provider; it signs through the token back end.
    if (!request->provider.empty() && !crypto::CryptoCatalogue(session).provider(request->provider) &&
        !crypto::CryptoCatalogue(session).deviceProvider(request->provider)) {
        raise(CryptoException(CryptoErrors::ProviderNotFound), __LINE__);
    }
    checkParams(*request);
    checkFiles(*request);
    checkType(*request);

    const bool dialog = !request->visualization.persistent.empty();
    if (!dialog) {
        checkTempFiles(*request);
    }
    if (dialog) {
        for (const auto& file : request->files) {
            if (file.path.empty() && file.name.empty()) {
                raise(ApplicationException(ApplicationErrors::fileNameNotSet), __LINE__);
            }
        }
        if (converter::to_bool(request->visualization.persistent)) {
            raise(CryptoException(CryptoErrors::InvalidVisualizationPersistent), __LINE__);
        }
    }
    if (dialog) {
        // The dialog signs itself and writes the reply into the message: the result, or a signing error.
        ui::sign(dialogParams(session, message, request, isV2, settings));
        return message->method.result;
    }

    const auto response = module::createSignature(session, message, request, settings);
    return isV2 ? json_dto::to_json(*response) : json_dto::to_json(response->signatures);
}

}  // namespace korvo::plugin::internal

namespace korvo::plugin::module {

void endIfClientGone() {
    if (ui::requestClientGone()) {
        boost::throw_exception(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser),
                               BOOST_CURRENT_LOCATION);
    }
}

}  // namespace korvo::plugin::module
