/*
 * Finds the provider and the key container that belong to a certificate, then installs the
 * certificate there. Two searchers, one for each half of the pair, skip further sources once they
 * hold a result, so the order of the chained calls is the order of preference. The installer's
 * search methods feed them from the certificate, its private key and the provider listings, and
 * return at once when a pair that fits the requested container is held. They must run before
 * searchData, which packs the pair or throws; install then works from that data alone.
 */
#include "crypto_module/certificate_installer.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_private_key.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/public_key.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "process/crypto_exception.h"

#include "shared/converter.h"
#include "shared/encoding_detector.h"
#include "shared/hex.h"
#include "shared/log_text.h"
#include "shared/modules/token.h"
#include "shared/tools.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace korvo::plugin::module {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// Compared exactly, letter case included. As the container argument it leaves the container
// searcher empty, and found() then accepts whatever container turns up.
const std::string automaticSearch = "auto";

// The last element of a POSIX path.
std::string fileNamePart(const std::string& path) {
    // "folder/key1" gives "key1", a text without a slash is returned whole, and a trailing slash
    // gives an empty text.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The code's narrow characters compared one by one with the name's wide ones.
bool startsWith(const std::wstring& name, const std::string& code) {
    // Must come before std::equal, which reads code.size() characters of the name without checking
    // where the name ends. An empty code passes and matches any name.
    if (code.size() > name.size()) {
        return false;
    }
    return std::equal(code.begin(), code.end(), name.begin(), [](char narrow, wchar_t wide) {
        // Going through unsigned char keeps a byte such as 0xE9 at 0xE9; where char is signed, a
        // direct cast would extend the sign and the comparison would fail.
        return static_cast<wchar_t>(static_cast<unsigned char>(narrow)) == wide;
    });
}

bool isAutomatic(const std::wstring& name) {
    return name == module::constant::automaticSearchW;
}

// A provider-table row fits the certificate when the sign tool names one of its makers, and the row is a token
// model or its provider serves the certificate's key algorithm.
bool rowMatches(const crypto::IProvider::Info& row, const std::wstring& signTool, const crypto::PublicKey& key) {
    // Each vendor is looked for as a case-sensitive part of the sign tool's text, so a row without
    // vendors never fits.
    const bool named = std::any_of(row.vendors.begin(), row.vendors.end(), [&signTool](const std::wstring& vendor) {
        return signTool.find(vendor) != std::wstring::npos;
    });
    if (!named) {
        return false;
    }
    if (row.kind == 1) {
        return true;
    }
    // The provider is opened only for rows that passed the cheaper checks above; one that cannot
    // be obtained counts as no match.
    const auto provider = crypto::CryptoFactory().impl()->provider(crypto::CryptoFactory::Params<crypto::IProvider>(
        row.name, boost::optional<crypto::IProvider::Type>(row.type), boost::none));
    return provider && provider->algorithms().count(key.algObjId()) != 0;
}

}  // namespace

CertificateInstaller::ProviderSearcher& CertificateInstaller::ProviderSearcher::inProvider(
    const boost::shared_ptr<crypto::IProvider>& provider) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for provider by value";
    // The pointer is stored as given, without a null check, so callers pass one they have already
    // tested.
    result_ = provider;
    return *this;
}

CertificateInstaller::ProviderSearcher& CertificateInstaller::ProviderSearcher::inCertificate(
    const boost::shared_ptr<crypto::ICertificate>& certificate) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for provider in certificate";
    if (!certificate) {
        return *this;
    }
    const crypto::CryptoCatalogue catalogue(session_);
    // Listed without a type filter, because the list serves both the match by name and the later
    // match by type.
    const auto providers = catalogue.providers(boost::none);
    if (const auto own = certificate->provider(true)) {
        for (const auto& provider : providers) {
            // Names are matched by containment, case aside, not by equality. The result is the
            // catalogue's object, not the one the certificate returned.
            if (provider && tools::icontains(provider->name(), own->name())) {
                result_ = provider;
                return *this;
            }
        }
    }
    // Second way, for a certificate whose own provider is unknown or not in the catalogue: the
    // sign tool's text leads to a table row, and the row's type to a provider. It needs both the
    // text and the public key.
    const auto signTool = certificate->subjectSignTool();
    if (!signTool) {
        return *this;
    }
    const auto key = certificate->publicKey();
    if (!key) {
        return *this;
    }
    for (const auto& row : crypto::CryptoRegistry(session_).impl()->providerInfos()) {
        if (row && rowMatches(*row, *signTool, *key)) {
            for (const auto& provider : providers) {
                if (provider && provider->type() == row->type) {
                    result_ = provider;
                    break;
                }
            }
            // The first fitting row decides. If the catalogue has no provider of its type, the
            // result stays empty and later rows are not tried.
            break;
        }
    }
    return *this;
}

CertificateInstaller::ProviderSearcher& CertificateInstaller::ProviderSearcher::inContainerName(
    const std::wstring& name) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for provider in container name";
    // An empty or automatic name carries no prefix to judge by, and an empty one would still match
    // a row whose prefix is empty.
    if (name.empty() || isAutomatic(name)) {
        return *this;
    }
    const crypto::CryptoCatalogue catalogue(session_);
    for (const auto& row : crypto::CryptoRegistry(session_).impl()->providerInfos()) {
        // The first row whose prefix starts the name settles the type, so the table's order
        // matters when one prefix begins another: with "ab" listed before "abc", the name "abc1"
        // takes the "ab" row.
        if (row && startsWith(name, row->containerPrefix)) {
            const auto providers = catalogue.providers(row->type);
            if (!providers.empty()) {
                result_ = *providers.begin();
            }
            break;
        }
    }
    return *this;
}

CertificateInstaller::ContainerSearcher& CertificateInstaller::ContainerSearcher::inContainer(
    const boost::optional<std::wstring>& name) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for container by value";
    result_ = name;
    return *this;
}

CertificateInstaller::ContainerSearcher& CertificateInstaller::ContainerSearcher::inCertificate(
    const boost::shared_ptr<crypto::ICertificate>& certificate) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for container in certificate";
    if (certificate) {
        // A certificate that names no container leaves the result untouched, so the next source in
        // a chain can still supply one.
        if (auto container = certificate->container()) {
            result_ = std::move(container);
        }
    }
    return *this;
}

CertificateInstaller::ContainerSearcher& CertificateInstaller::ContainerSearcher::inProvider(
    const boost::shared_ptr<crypto::IProvider>& provider, const boost::shared_ptr<const crypto::PublicKey>& publicKey) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for container in provider by public key";
    if (provider) {
        if (auto container = provider->container(publicKey)) {
            result_ = std::move(container);
        }
    }
    return *this;
}

CertificateInstaller::ContainerSearcher& CertificateInstaller::ContainerSearcher::inProvider(
    const boost::shared_ptr<crypto::IProvider>& provider, const std::wstring& name) {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for container in provider by container name";
    // An empty text is found in every string, so without this check the first listed container
    // would be taken for no reason.
    if (!provider || name.empty() || isAutomatic(name)) {
        return *this;
    }
    for (const std::wstring& container : provider->containers()) {
        // The name may stand anywhere in the container's, which lets the last element of a path
        // find a longer, qualified name. The first hit in the provider's order wins.
        if (container.find(name) != std::wstring::npos) {
            result_ = container;
            break;
        }
    }
    return *this;
}

CertificateInstaller::ContainerSearcher& CertificateInstaller::ContainerSearcher::inToken(
    const boost::shared_ptr<crypto::IProvider>& provider) {
    if (found() || !provider) {
        return *this;
    }
    if (const auto device = provider->device()) {
        BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for container in token";
        // The device's id stands in for the container name, which is why this source comes last in
        // the chain that uses it.
        result_ = converter::utf8_to_utf16(device->id);
    }
    return *this;
}

CertificateInstaller::CertificateInstaller(const boost::weak_ptr<Session>& session,
                                           const boost::shared_ptr<crypto::ICertificate>& certificate,
                                           boost::string_view store, boost::string_view container)
    : providerSearcher_(session) {
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata for certificate, serial number: "
                            << (certificate ? hex::encode(certificate->serialNumber(), "", true) : std::string());
    params_.session = session;
    params_.certificate = certificate;
    params_.store = std::string(store);
    // The container may arrive in a single-byte encoding or as UTF-8. It is kept in CP1251 either
    // way, since the conversions below read it as CP1251.
    params_.container = EncodingDetector::detect(container) == EncodingDetector::singleByte
                            ? std::string(container)
                            : converter::utf8_to_cp1251(container);
    publicKey_ = certificate ? certificate->publicKey() : nullptr;
    // The key that results are compared with: for "Folder/Key1" it is "key1". It is lowered here
    // once, and found() lowers the other side.
    containerKey_ = tools::lowered(converter::cp1251_to_utf16(fileNamePart(params_.container)));
    // A container named by the caller is taken at once with its full path, so later sources cannot
    // override it except where searchContainerInProviders swaps in a fuller match.
    if (!container.empty() && container != automaticSearch) {
        containerSearcher_.inContainer(converter::cp1251_to_utf16(params_.container));
    }
}

bool CertificateInstaller::found() const {
    if (!providerSearcher_.found() || !containerSearcher_.found()) {
        return false;
    }
    if (params_.container == automaticSearch) {
        return true;
    }
    // With the key "key1", a result "store/Key1" passes. An empty key is contained in any text, so
    // a request without a container accepts any result, as "auto" does.
    return tools::lowered(*containerSearcher_.result()).find(containerKey_) != std::wstring::npos;
}

CertificateInstaller& CertificateInstaller::searchContainerInCertificate() {
    if (found()) {
        return *this;
    }
    // The first word has no colon after it in this line.
    BOOST_LOG_TRIVIAL(info) << "crypto search metadata in certificate";
    // The provider named by the certificate is preferred; the prefix of the requested container is
    // tried when that gives nothing.
    providerSearcher_.inCertificate(params_.certificate).inContainerName(containerKey_);
    containerSearcher_.inCertificate(params_.certificate);
    return *this;
}

CertificateInstaller& CertificateInstaller::searchContainerInCertificateByPrivateKey() {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata in certificate private key";
    // Opening the private key may fail for reasons that concern this source alone, so an exception
    // becomes a warning and the caller can go on to the next search.
    try {
        crypto::CryptoFactory::Params<crypto::IPrivateKey> params;
        params.certificate = params_.certificate;
        const auto privateKey = crypto::CryptoFactory().impl()->privateKey(params);
        const auto provider = privateKey ? privateKey->provider() : nullptr;
        const auto container = provider ? provider->container() : boost::none;
        // Without a container neither half is taken, so a provider found here is not left behind
        // alone.
        if (container) {
            providerSearcher_.inProvider(provider);
            containerSearcher_.inContainer(container);
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: search metadata in certificate private key failed, reason: "
                                   << converter::to_log_text(e.what());
    }
    return *this;
}

CertificateInstaller& CertificateInstaller::searchContainerInProviders() {
    if (found()) {
        return *this;
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: search metadata in providers by public key";
    providerSearcher_.inCertificate(params_.certificate).inContainerName(containerKey_);
    if (params_.certificate) {
        // The container named inside the certificate is a last hint to the provider, through its
        // prefix.
        if (const auto own = params_.certificate->container()) {
            providerSearcher_.inContainerName(*own);
        }
    }
    const auto candidate = providerSearcher_.result();
    if (!candidate) {
        return *this;
    }
    // A separate searcher is needed because containerSearcher_ may already hold the requested name
    // and would then skip all three lookups: by public key, by name, by token.
    ContainerSearcher fresh;
    fresh.inProvider(candidate, publicKey_).inProvider(candidate, containerKey_).inToken(candidate);
    if (!fresh.found()) {
        return *this;
    }
    if (!containerSearcher_.found()) {
        containerSearcher_.inContainer(fresh.result());
    } else if (tools::icontains(*containerSearcher_.result(), *fresh.result())) {
        // The provider's own name for the container requested (its unique form, say) replaces the requested one.
        containerSearcher_ = fresh;
    } else {
        // The provider's container is unrelated to the requested one, so the request stands and is
        // not replaced by a different key's container.
        return *this;
    }
    providerSearcher_.inProvider(candidate);
    return *this;
}

boost::shared_ptr<CertificateInstaller::Data> CertificateInstaller::searchData() const {
    auto data = boost::make_shared<Data>();
    // Checked before the provider, so when both are missing the caller gets ContainerNotFound.
    if (!containerSearcher_.found()) {
        KORVO_THROW(CryptoException(CryptoErrors::ContainerNotFound));
    }
    const std::string container = converter::utf16_to_utf8(*containerSearcher_.result());
    BOOST_LOG_TRIVIAL(info) << "crypto: use container: " << converter::to_log_text(container);
    if (!providerSearcher_.found()) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    const auto provider = providerSearcher_.result();
    BOOST_LOG_TRIVIAL(info) << "crypto: use provider: "
                            << converter::to_log_text(converter::utf16_to_utf8(provider->name()));
    data->provider = provider;
    data->container = container;
    data->certificate = params_.certificate;
    return data;
}

bool CertificateInstaller::install(const boost::shared_ptr<Data>& data) {
    // searchData does not check the certificate, so a null one is caught here and answered with
    // false, not an exception.
    if (!data || !data->provider || !data->certificate) {
        return false;
    }
    const std::wstring container = converter::utf8_to_utf16(data->container);
    if (container.empty()) {
        return false;
    }
    // A provider backed by a device has the certificate written by the device's token. Without a
    // token the answer is false; the provider install below is not tried instead.
    if (const auto device = data->provider->device()) {
        return device->token != nullptr && device->token->addCertificate(*device, *data->certificate, container);
    }
    return data->certificate->install(*data->provider, container);
}

}  // namespace korvo::plugin::module
