/*
 * Lists the CSPs of the system and answers questions about one of them. The list, the alias table
 * and the map from algorithms to types are built on first use and kept for the life of the
 * process. A Provider stores its type and a name already passed through interpretedName. Facts
 * such as the sign tool or the container prefix come from the registry row found by that name,
 * while the version is asked of the CSP itself through an acquired context.
 */
#include "wincrypt/provider.h"

#include "backend_internal.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/i_certificate.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/tools.h"
#include "wincrypt/certificate.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <map>
#include <mutex>

namespace korvo::plugin::wincrypt {
namespace internal {
namespace {

namespace constant = crypto::constant;

// CSP types whose query of the version can be slow: the token CSPs.
constexpr crypto::IProvider::Type likelySlowProviderType = 1;

boost::shared_ptr<crypto::CryptoRegistry::Impl> registry() {
    return crypto::CryptoRegistry(boost::weak_ptr<Session>()).impl();
}

}  // namespace

const std::vector<boost::shared_ptr<crypto::IProvider::Info>>& providerRows() {
    return registry()->providerInfos();
}

// The registry is asked by the name in CP1251. A name that cannot be converted has no row, so the
// failed conversion gives an empty result, not an error.
boost::shared_ptr<crypto::IProvider::Info> providerRow(const std::wstring& name) {
    std::string cp1251;
    try {
        cp1251 = plugin::converter::utf16_to_cp1251(name);
    } catch (const std::exception&) {
        return {};
    }
    return registry()->providerInfo(cp1251);
}

// The exchange key is asked for first, so it wins in a container that holds both. AT_KEYEXCHANGE
// is also the answer when neither key is found, so the result does not prove that a key exists.
DWORD keySpec(::HCRYPTPROV context) {
    HCRYPTKEY exchange;
    if (CryptGetUserKey(context, AT_KEYEXCHANGE, exchange.put())) {
        return AT_KEYEXCHANGE;
    }
    HCRYPTKEY signature;
    if (CryptGetUserKey(context, AT_SIGNATURE, signature.put())) {
        return AT_SIGNATURE;
    }
    return AT_KEYEXCHANGE;
}

const std::map<crypto::IProvider::Family, std::map<std::string, crypto::IProvider::Type>>&
categoryAlgorithmToProviderTypes() {
    // Built once, under the thread-safe initialisation of a static; rows added to the registry
    // afterwards are not seen here.
    static const auto types = [] {
        std::map<crypto::IProvider::Family, std::map<std::string, crypto::IProvider::Type>> result;
        for (const auto& row : registry()->providerInfos()) {
            auto& family = result[row->family];
            for (const std::string& oid : row->certificateAlgorithms) {
                // When two rows of a family serve the same OID, the later row decides the type.
                family[oid] = row->type;
            }
        }
        return result;
    }();
    return types;
}

std::set<boost::shared_ptr<crypto::IProvider>> providers() {
    // Listed once: CSPs installed or removed later are seen after a restart. Every CSP of the library is here, so
    // that a request can name any of them; the registry lists only those the provider table knows.
    static const std::set<boost::shared_ptr<crypto::IProvider>> list = [] {
        // The set is ordered by pointer, not by name, so the order in which callers walk the
        // providers carries no meaning.
        std::set<boost::shared_ptr<crypto::IProvider>> result;
        for (const auto& [type, name] : EnumProvidersEx()) {
            result.insert(boost::make_shared<Provider>(static_cast<crypto::IProvider::Type>(type), name));
        }
        return result;
    }();
    return list;
}

// Maps a CSP name that contains a known alias to the registry name of its provider. Names of types
// other than 75, 80 and 81, empty names and names without an alias come back unchanged.
std::wstring interpretedName(crypto::IProvider::Type type, boost::wstring_view name) {
    static const std::set<crypto::IProvider::Type> interpretedTypes{75, 80, 81};
    static const std::map<std::wstring, std::wstring> providerAliases = [] {
        std::map<std::wstring, std::wstring> aliases;
        const auto add = [&aliases](const char* alias, const char* target) {
            // Keys are stored in lower case because the search below compares them with a lowered
            // name by a case-sensitive find.
            aliases.emplace(plugin::tools::lowered(plugin::converter::utf8_to_utf16(alias)),
                            plugin::converter::utf8_to_utf16(target));
        };
        add(constant::registry_provider_crypto_pro_alias_name, constant::registry_provider_crypto_pro);
        add(constant::registry_provider_crypto_pro_2012_alias_name, constant::registry_provider_crypto_pro_2012);
        add(constant::registry_provider_crypto_pro_2012_ext_alias_name,
            constant::registry_provider_crypto_pro_2012_ext);
        return aliases;
    }();
    // Guards only the cache. The alias table is not changed after its initialisation and needs no
    // lock.
    static std::mutex cacheMutex;
    // The transparent std::less<> lets find take the view without first building a std::wstring.
    static std::map<std::wstring, std::wstring, std::less<>> cache;

    std::wstring result(name);
    if (interpretedTypes.count(type) == 0 || name.empty()) {
        return result;
    }
    {
        // The lock is dropped before the aliases are searched. Two threads may then resolve the
        // same name at once, which is harmless: emplace keeps the first entry and both targets are
        // equal.
        const std::lock_guard<std::mutex> lock(cacheMutex);
        const auto cached = cache.find(name);
        if (cached != cache.end()) {
            return cached->second;
        }
    }
    const std::wstring needle = plugin::tools::lowered(result);
    // The aliases are tried in sorted order and the first one contained in the name wins. Only a
    // hit is cached; a name without an alias is searched again on each call.
    for (const auto& [alias, target] : providerAliases) {
        if (needle.find(alias) != std::wstring::npos) {
            const std::lock_guard<std::mutex> lock(cacheMutex);
            cache.emplace(result, target);
            return target;
        }
    }
    return result;
}

}  // namespace internal

Provider::Provider() = default;

// The stored name may differ from the one passed in, because an alias is resolved here. The prompt
// is kept as a plain pointer, so it has to outlive this object.
Provider::Provider(const Type& type, const std::wstring& name, const boost::optional<std::wstring>& container,
                   const crypto::ContainerPasswordPrompt* prompt)
    : type_(type), name_(internal::interpretedName(type, name)), container_(container), prompt_(prompt) {}

// unsigned long has 64 bits on some platforms; the type is narrowed to 32 bits on the way.
Provider::Provider(const unsigned long& type, const std::wstring& name, const boost::optional<std::wstring>& container,
                   const crypto::ContainerPasswordPrompt* prompt)
    : Provider(static_cast<Type>(static_cast<std::uint32_t>(type)), name, container, prompt) {}

// Takes type and name from the provider the certificate reports, but not its container. The type
// is set before the name because interpretedName depends on it. The password prompt can only be
// taken over from a certificate of this backend.
Provider::Provider(const boost::weak_ptr<Session>&, const crypto::ICertificate& certificate) {
    const auto holder = certificate.provider(true);
    if (!holder) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::ProviderNotFound));
    }
    type_ = holder->type();
    name_ = internal::interpretedName(type_, holder->name());
    if (const Certificate* own = certificate.asWincrypt()) {
        prompt_ = own->passwordPrompt();
    }
}

Provider::~Provider() = default;

// Starts from the tool in the registry row and replaces it for some versions of families 5 and 4.
// In family 4, version "4.0" selects the 4.0 tool while "5.0" keeps the tool of the row.
boost::optional<std::string> Provider::subjectSignTool() const {
    const auto row = internal::providerRow(name_);
    if (!row) {
        return boost::none;
    }
    std::string tool = row->subjectSignTool;
    if (row->family == 5 || row->family == 4) {
        // Asked only for these two families, since it opens a context. An unknown version becomes
        // an empty string, which fails both tests and leaves the tool of the row.
        const std::wstring version = this->version().value_or(std::wstring());
        if (row->family == 5 && !version.empty() && version[0] > L'3') {
            tool = internal::constant::subject_sign_tool_signal_com_3_5;
        }
        if (row->family == 4 && !version.empty() && version[0] <= L'4') {
            tool = internal::constant::subject_sign_tool_crypto_pro_4_0;
        }
    }
    return tool;
}

boost::optional<std::string> Provider::containerPrefix() const {
    const auto row = internal::providerRow(name_);
    if (!row) {
        return boost::none;
    }
    return row->containerPrefix;
}

std::set<boost::shared_ptr<crypto::IProvider>> Provider::providers(const boost::weak_ptr<Session>&) const {
    return internal::providers();
}

boost::shared_ptr<cryptoki::Device> Provider::device() const {
    return {};
}

const crypto::IProvider::Type& Provider::type() const {
    return type_;
}

const std::wstring& Provider::name() const {
    return name_;
}

boost::optional<std::wstring> Provider::container() const {
    return container_;
}

boost::optional<std::wstring> Provider::version() const {
    // Decided before a context is opened, because the opening alone may already touch the slow
    // device.
    if (type_ == internal::likelySlowProviderType) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider version skipped, provider: "
                                   << plugin::converter::utf16_to_utf8(name_);
        return boost::none;
    }
    try {
        const HCRYPTPROV context(*this, nullptr);
        BYTE word[4] = {};
        DWORD length = sizeof word;
        if (context.empty() || !CryptGetProvParam(context.get(), PP_VERSION, word, &length, 0)) {
            return boost::none;
        }
        // The low byte is the minor number and the next one the major: the bytes 0 and 5 give
        // "5.0". subjectSignTool relies on the major number coming first.
        return std::to_wstring(word[1]) + L"." + std::to_wstring(word[0]);
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider version failed, provider: "
                                   << plugin::converter::utf16_to_utf8(name_);
        return boost::none;
    }
}

// Compares with icontains, not for equality, so a part of a name is enough. An empty name is
// turned away because it would single out no provider. When several match, the one returned
// depends on the pointer order of the set.
boost::shared_ptr<crypto::IProvider> Provider::provider(const std::wstring& name) {
    if (name.empty()) {
        return {};
    }
    for (const auto& provider : internal::providers()) {
        if (plugin::tools::icontains(provider->name(), name)) {
            return provider;
        }
    }
    return {};
}

}  // namespace korvo::plugin::wincrypt
