// The registry's catalogue: providers, stores, certificates and token devices. The CSP lists and the system stores
// are made once per process; token state is asked for anew on every call, so plugged tokens show at once.
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/container_password_prompt.h"
#include "crypto_select/crypto_factory.h"
#include "crypto_select/token_services.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/device.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/public_key.h"
#include "cryptoki/device_certificate_store.h"
#include "cryptoki/provider.h"
#include "cryptoki/token.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/converter.h"
#include "shared/modules/module.h"
#include "shared/modules/token.h"
#include "shared/tools.h"
#include "wincrypt/provider.h"
#include "wincrypt/provider_certificate_store.h"
#include "wincrypt/registry_certificate_store.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvo::plugin::crypto {

namespace {

// The PKCS #1 rsaEncryption object identifier, compared with the algorithm of a certificate's
// public key.
constexpr char rsaAlgorithm[] = "1.2.840.113549.1.1.1";

// The CSPs of the library, listed on first need. A listing that throws leaves the list unset for the next call.
const std::set<boost::shared_ptr<IProvider>>& wincryptProviders(const boost::weak_ptr<Session>& session) {
    // The session of the first successful call makes the list, and callers with other sessions get
    // that same list until the process ends.
    static const std::set<boost::shared_ptr<IProvider>> list = wincrypt::Provider().providers(session);
    return list;
}

// The token modules in service; none once the session is gone.
std::vector<std::pair<module::Module*, module::IToken*>> tokenModules(const boost::weak_ptr<Session>& session) {
    // The pairs hold plain pointers, and the lock taken below ends with this function, so a caller
    // must use them while the session is still alive.
    std::vector<std::pair<module::Module*, module::IToken*>> result;
    const auto locked = session.lock();
    if (!locked) {
        return result;
    }
    for (auto* module : locked->modules()) {
        if (auto* token = module ? module->asToken() : nullptr) {
            result.emplace_back(module, token);
        }
    }
    return result;
}

// The store of the token's device that the target names: with one device, any device the target fits; with more,
// the one whose id holds it.
boost::shared_ptr<ICertificateStore> deviceStore(const module::IToken& token, const std::wstring& target) {
    // Both sides are lowered before comparing. With a single device of model "XYZ", the target
    // "xyz 2" fits because it contains "xyz"; with two devices the model is ignored and an id must
    // contain "xyz 2". An empty target takes the first device, and no fitting device gives an
    // empty pointer.
    const auto devices = token.devices();
    const std::string needle = tools::lowered(converter::utf16_to_utf8(target));
    for (const auto& device : devices) {
        const std::string id = tools::lowered(device->id);
        const std::string model = tools::lowered(device->model);
        const bool fits = devices.size() == 1 ? needle.empty() || id.find(needle) != std::string::npos ||
                                                    model.empty() || needle.find(model) != std::string::npos
                                              : needle.empty() || (!id.empty() && id.find(needle) != std::string::npos);
        if (fits) {
            return boost::make_shared<cryptoki::DeviceCertificateStore>(device, tokenServices());
        }
    }
    return {};
}

// A certificate whose public key can't be had counts as not RSA, so it stays in the listings.
bool isRsa(const ICertificate& certificate) {
    const auto key = certificate.publicKey();
    return key && key->algObjId() == rsaAlgorithm;
}

using CertificateInfo = boost::shared_ptr<ICertificate::Info>;

CertificateInfo infoOf(boost::shared_ptr<ICertificate> found, boost::shared_ptr<ICertificateStore> store) {
    auto info = boost::make_shared<ICertificate::Info>();
    info->certificate = std::move(found);
    info->store = std::move(store);
    return info;
}

// The registry stores, "My" first.
CertificateInfo findInRegistry(const ICertificate& certificate) {
    // The swap moves whatever stood first into the old place of "My": A, B, My becomes My, B, A.
    // The order is worked out once, and when "My" is absent the names keep their order.
    static const std::vector<std::string> registryNames = [] {
        std::vector<std::string> names(constant::registry_stores.begin(), constant::registry_stores.end());
        const auto my = std::find(names.begin(), names.end(), constant::store_my);
        if (my != names.end()) {
            std::iter_swap(names.begin(), my);
        }
        return names;
    }();
    for (const auto& name : registryNames) {
        auto registryStore = boost::make_shared<wincrypt::RegistryCertificateStore>(
            name, ICertificateStore::Type::Registry, &containerPasswordPrompt());
        if (auto copy = registryStore->findCertificate(certificate)) {
            return infoOf(copy, registryStore);
        }
    }
    return {};
}

// The first device that holds a copy ends the search. The store in the result is built on that
// same device, so certificate and store belong together.
CertificateInfo findOnTokens(const boost::weak_ptr<Session>& session, const ICertificate& certificate) {
    for (const auto& entry : tokenModules(session)) {
        for (const auto& device : entry.second->devices()) {
            if (auto copy = entry.second->findCertificate(*device, certificate)) {
                return infoOf(copy, boost::make_shared<cryptoki::DeviceCertificateStore>(device, tokenServices()));
            }
        }
    }
    return {};
}

// The containers of the default CSPs.
CertificateInfo findInDefaultProviders(const boost::weak_ptr<Session>& session,
                                       const boost::shared_ptr<ICertificate>& certificate) {
    // These names are converted once to the wide form that providers use. The comparison below is
    // exact, case included, unlike the looser name matching in providers() and provider().
    static const std::set<std::wstring> defaults = [] {
        std::set<std::wstring> names;
        for (const auto& name : constant::default_providers) {
            names.insert(converter::utf8_to_utf16(name));
        }
        return names;
    }();
    for (const auto& provider : wincryptProviders(session)) {
        if (defaults.count(provider->name()) == 0) {
            continue;
        }
        // The listed CSPs are kept for the process; the copy is read through one that asks for its password.
        const wincrypt::Provider asking(provider->type(), provider->name(), boost::none, &containerPasswordPrompt());
        if (auto copy = asking.certificate(certificate)) {
            return infoOf(copy,
                          boost::make_shared<wincrypt::ProviderCertificateStore>(provider, &containerPasswordPrompt()));
        }
    }
    return {};
}

}  // namespace

// The session is held weakly, so a catalogue does not prolong its life; once it is gone,
// tokenModules() yields nothing.
CryptoCatalogue::CryptoCatalogue(boost::weak_ptr<Session> session) : session_(std::move(session)) {}

std::set<boost::shared_ptr<cryptoki::Device>> CryptoCatalogue::devices(boost::string_view filter) const {
    return cryptoki::Token::devices(session_, filter);
}

boost::shared_ptr<cryptoki::Device> CryptoCatalogue::device(boost::string_view id) const {
    return cryptoki::Token::device(session_, id);
}

boost::shared_ptr<cryptoki::Device> CryptoCatalogue::deviceProvider(boost::string_view name) const {
    return cryptoki::Token::provider(session_, name);
}

void CryptoCatalogue::resetTokens() const {
    cryptoki::Token::resetCache(session_);
}

std::set<boost::shared_ptr<IProvider>> CryptoCatalogue::providers(const boost::optional<IProvider::Type>& type) const {
    // The table's names are read once, from a registry made without a session, so this filter is
    // the same for every caller.
    static const std::vector<std::wstring> supported = [] {
        std::vector<std::wstring> names;
        for (const auto& row : CryptoRegistry({}).impl()->providerInfos()) {
            names.push_back(row->name);
        }
        return names;
    }();

    std::set<boost::shared_ptr<IProvider>> candidates;
    // Type 0 stands for token providers. Asking for it skips the CSP list, asking for another type
    // leaves the tokens alone, and asking without a type gathers both.
    if (!type || *type != 0) {
        candidates = wincryptProviders(session_);
    }
    // Token providers, one per connected device, listed anew so that tokens come and go at once.
    if (!type || *type == 0) {
        const auto tokens = cryptoki::Provider(nullptr).providers(session_);
        candidates.insert(tokens.begin(), tokens.end());
    }

    // The set orders its pointers by ownership, not by name, so iteration order says nothing about
    // the providers, and two objects for one provider would both stay.
    std::set<boost::shared_ptr<IProvider>> result;
    for (const auto& provider : candidates) {
        // The CSP list mixes types, so the requested one is checked again for each candidate. A
        // provider must also match a name of the provider table, by a text match that ignores case
        // rather than by equality.
        if (type && provider->type() != *type) {
            continue;
        }
        const bool known = std::any_of(supported.begin(), supported.end(), [&](const std::wstring& name) {
            return plugin::tools::icontains(provider->name(), name);
        });
        if (known) {
            result.insert(provider);
        }
    }
    return result;
}

std::set<boost::shared_ptr<ICertificateStore>> CryptoCatalogue::stores(
    const boost::optional<ICertificateStore::Type>& type) const {
    // The registry store objects are made once and handed out again on every call, while the
    // stores of devices and CSPs below are new objects each time.
    static const std::vector<boost::shared_ptr<ICertificateStore>> registryStores = [] {
        std::vector<boost::shared_ptr<ICertificateStore>> list;
        for (const auto& name : constant::registry_stores) {
            list.push_back(boost::make_shared<wincrypt::RegistryCertificateStore>(
                name, ICertificateStore::Type::Registry, &containerPasswordPrompt()));
        }
        return list;
    }();

    std::vector<boost::shared_ptr<ICertificateStore>> all(registryStores.begin(), registryStores.end());
    for (const auto& provider : providers(boost::none)) {
        // A provider that has a device is a token's and gets the device store; one without a
        // device is a CSP, whose containers serve as the store.
        if (const auto device = provider->device()) {
            all.push_back(boost::make_shared<cryptoki::DeviceCertificateStore>(device, tokenServices()));
        } else {
            all.push_back(boost::make_shared<wincrypt::ProviderCertificateStore>(provider, &containerPasswordPrompt()));
        }
    }
    std::set<boost::shared_ptr<ICertificateStore>> result;
    for (const auto& store : all) {
        // The type is applied last, so even a request for registry stores alone lists the
        // providers and asks the tokens.
        if (store && (!type || store->type() == *type)) {
            result.insert(store);
        }
    }
    return result;
}

std::set<boost::shared_ptr<ICertificate>> CryptoCatalogue::certificates(
    const boost::optional<std::string>& storeName) const {
    std::set<boost::shared_ptr<ICertificate>> result;
    // Without a name the method calls itself once per store, and store() resolves each name
    // afresh. The RSA filter below therefore covers both ways in. The set compares pointers, so a
    // certificate held by two stores as separate objects appears twice.
    if (!storeName) {
        for (const auto& each : stores(boost::none)) {
            const auto some = certificates(each->name());
            result.insert(some.begin(), some.end());
        }
        return result;
    }
    const auto found = store(*storeName);
    if (!found) {
        return result;
    }
    for (const auto& certificate : found->certificates()) {
        // RSA certificates are left out of listings here. Lookups through findCertificate() skip
        // this filter, so certificateInfo() can still return one.
        if (certificate && !isRsa(*certificate)) {
            result.insert(certificate);
        }
    }
    return result;
}

// Turns a store name into a store in two stages: a known alias gives a registry store, and other
// text is matched against the provider table, leading to a CSP's containers or a token's device.
// Empty or unmatched text gives an empty pointer.
boost::shared_ptr<ICertificateStore> CryptoCatalogue::store(boost::string_view name) const {
    if (name.empty()) {
        return {};
    }
    const std::string interpreted = Interpreter::interpret(name);
    const std::string lowered = tools::lowered(interpreted);
    // The alias is recognised by its lowered form, but the store is opened under the interpreted
    // name with its case kept.
    if (constant::store_aliases.count(lowered) != 0) {
        return boost::make_shared<wincrypt::RegistryCertificateStore>(interpreted, ICertificateStore::Type::Registry,
                                                                      &containerPasswordPrompt());
    }

    const auto& rows = CryptoRegistry({}).impl()->providerInfos();
    // The first pass accepts equality alone; the second also accepts a row name or vendor found
    // inside the target. So with rows "Abc CSP" and "Abc CSP 2", the target "abc csp 2" reaches
    // the second row in pass 0, though the first row would have matched loosely in pass 1.
    for (int pass = 0; pass < 2; ++pass) {
        // Rebuilt at the start of each pass, because an exact match overwrites it below and the
        // next pass must begin again from the caller's text.
        std::wstring target = converter::cp1251_to_utf16(lowered);
        for (const auto& row : rows) {
            const std::wstring rowName = tools::lowered(row->name);
            bool matches = converter::utf8_to_utf16(row->subjectSignTool) == target || rowName == target;
            if (matches) {
                // A match by sign tool replaces the target with the row's provider name, so the
                // module types below, and later rows if nothing is returned, are compared with
                // that name rather than with the tool's.
                target = rowName;
            } else if (pass == 1) {
                matches = target.find(rowName) != std::wstring::npos ||
                          std::any_of(row->vendors.begin(), row->vendors.end(), [&](const std::wstring& vendor) {
                              return target.find(tools::lowered(vendor)) != std::wstring::npos;
                          });
            }
            if (!matches) {
                continue;
            }
            if (row->kind == 0) {
                auto provider = boost::make_shared<wincrypt::Provider>(row->type, row->name, boost::none,
                                                                       &containerPasswordPrompt());
                // A CSP that reports no algorithms is passed over; the search then tries the token
                // modules and, after them, the following rows.
                if (!provider->algorithms().empty()) {
                    return boost::make_shared<wincrypt::ProviderCertificateStore>(provider, &containerPasswordPrompt());
                }
            }
            // A token module whose configured type occurs in the target ends the search with its device store.
            for (const auto& entry : tokenModules(session_)) {
                const auto config = entry.first->configImpl();
                if (!config) {
                    continue;
                }
                // The type is widened character by character, without a conversion, and then
                // sought in a lowered target. A configured type must therefore be lower-case ASCII
                // to be found.
                const std::wstring type(config->format.type.begin(), config->format.type.end());
                if (target.find(type) != std::wstring::npos) {
                    return deviceStore(*entry.second, target);
                }
            }
        }
    }
    return {};
}

boost::shared_ptr<ICertificate::Info> CryptoCatalogue::certificateInfo(
    const boost::shared_ptr<ICertificate>& certificate, boost::string_view storeName) const {
    if (!certificate) {
        return {};
    }
    // A named store is the whole search: when it is unknown or lacks the certificate, the result
    // is empty and no other place is tried.
    if (!storeName.empty()) {
        const auto found = store(storeName);
        if (found) {
            if (auto copy = found->findCertificate(*certificate)) {
                return infoOf(copy, found);
            }
        }
        return {};
    }
    // Without a store name the first hit wins, in the order registry, tokens, containers of the
    // default CSPs. A certificate found in the registry is thus returned before any token or
    // container is read.
    if (auto info = findInRegistry(*certificate)) {
        return info;
    }
    if (auto info = findOnTokens(session_, *certificate)) {
        return info;
    }
    return findInDefaultProviders(session_, certificate);
}

boost::shared_ptr<IProvider> CryptoCatalogue::provider(boost::string_view name) const {
    // An empty name would be contained in every provider's name, so it is turned away instead of
    // picking an arbitrary one.
    if (name.empty()) {
        return {};
    }
    const std::wstring needle = converter::utf8_to_utf16(name);
    for (const auto& provider : providers(boost::none)) {
        if (plugin::tools::icontains(provider->name(), needle)) {
            return provider;
        }
    }
    return {};
}

// Finds the provider for a new certificate request. The table row decides the back end: kind 0
// goes to the provider search by name, other kinds need a connected device, and a name without a
// row gives an empty pointer.
boost::shared_ptr<IProvider> CryptoCatalogue::requestProvider(const std::string& name) const {
    const auto row = CryptoRegistry(session_).impl()->providerInfo(name);
    if (!row) {
        return {};
    }
    if (row->kind == 0) {
        return provider(name);
    }
    // This first lookup leaves the token cache alone when no device answers to the name; the reset
    // below is reached just for a name that had one.
    if (!cryptoki::Token::device(session_, name)) {
        return {};
    }
    // A request makes a new key pair on the token: ask the token itself again rather than the cached device, which
    // may be a token since taken out or replaced.
    cryptoki::Token::resetCache(session_);
    // The device can be gone after the reset, so the second result is tested too, and this one,
    // not the first, goes into the provider.
    const auto device = cryptoki::Token::device(session_, name);
    return device ? CryptoFactory().provider(CryptoFactory::Params<IProvider>(device)) : nullptr;
}

}  // namespace korvo::plugin::crypto
