#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"
#include "crypto_module/hash_factory.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/oid.h"

#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"

#include <boost/make_shared.hpp>

#include <functional>
#include <istream>
#include <string>

namespace korvo::plugin::module {
namespace {

// The providers that may compute a GOST hash: the certificate's own provider when no provider is named and it
// offers the algorithm; else every provider whose name contains the named text, or all of them.
std::set<boost::shared_ptr<crypto::IProvider>> candidates(const boost::weak_ptr<Session>& session,
                                                          const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                          const std::string& provider, const std::string& algorithm) {
    if (provider.empty() && certificate) {
        const auto own = certificate->provider(true);
        if (own && own->algorithms().count(algorithm) != 0) {
            return {own};
        }
    }
    Fields fields;
    if (!provider.empty()) {
        fields.emplace("name", provider);
    }
    return providers(session, fields);
}

// The digest of the document: of the file as it was shown, when it was, and only while it still is; whatever error
// a changed block became inside the hash function, it fails with 20022.
std::string digest(const std::function<std::string(std::istream&)>& function, const FileInfo& file,
                   const KeptDocument* shown) {
    if (!shown) {
        return function(*FileInfo::toRaw(file));
    }
    std::string value;
    try {
        value = function(*FileInfo::toRaw(file, *shown));
    } catch (...) {
        shown->check();
        throw;
    }
    shown->check();
    return value;
}

}  // namespace

boost::shared_ptr<crypto::format::HashResponse> hash(const boost::weak_ptr<Session>& session,
                                                     const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                     const FileInfo& file, const std::string& provider,
                                                     const std::string& algorithm, const KeptDocument* shown) {
    auto response = boost::make_shared<crypto::format::HashResponse>();
    response->algorithm = algorithm;
    if (response->algorithm.empty() && certificate) {
        response->algorithm = certificate->hashAlgorithm();
    }
    if (response->algorithm.empty()) {
        response->algorithm = oid::cpGostR3411_12_256;
    }
    if (crypto::constant::hash_gost_algorithms.count(response->algorithm) == 0) {
        const auto function = HashFactory::create(response->algorithm);
        response->hash = digest(function, file, shown);
        return response;
    }
    const auto made =
        HashFactory::create(response->algorithm, candidates(session, certificate, provider, response->algorithm));
    response->hash = digest(made.function, file, shown);
    response->provider = made.provider ? converter::utf16_to_utf8(made.provider->name()) : std::string();
    return response;
}

}  // namespace korvo::plugin::module
