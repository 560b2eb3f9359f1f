/*
 * Gathers the certificates a user may sign with into rows for the candidates' menu.
 * collectCertificateData drives one Collector through the provider selection, the token devices,
 * the registry store and the provider stores, in that order. The selection must come first,
 * because it fills the container names by which the later steps filter, and the order of the
 * others decides which source keeps a certificate found twice. The closing callback is asked
 * between steps and inside their loops, and a true answer drops everything gathered so far. The
 * surviving rows are rendered together at the end.
 */
#include "signing/certificate_candidates.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/device.h"
#include "crypto_select/crypto_catalogue.h"
#include "shared/config_tools.h"
#include "shared/converter.h"
#include "shared/message.h"
#include "shared/modules/token.h"
#include "shared/tools.h"

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <locale>
#include <map>

namespace korvo::plugin::ui {

namespace {

using CertificatePtr = boost::shared_ptr<crypto::ICertificate>;
using ProviderPtr = boost::shared_ptr<crypto::IProvider>;

// Works in place on its own copy, with the character rules of the current global locale. An empty
// text is fine: &text[0] then points at the terminator and the range has no length.
std::wstring lowered(std::wstring text) {
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    ctype.tolower(&text[0], &text[0] + text.size());
    return text;
}

// One collection: the request, what it selects, and the rows so far.
class Collector {
public:
    // The request and the callback are kept by reference, so both must outlive the collector. The
    // time is copied, so every certificate is judged at the same moment.
    Collector(const CandidateRequest& request, const std::function<bool()>& closing,
              const boost::posix_time::ptime& now)
        : request_(request),
          closing_(closing),
          now_(now),
          wanted_(lowered(converter::utf8_to_utf16(request.provider))) {}

    // Each step answers false once the dialog is closing: the collection then ends without rows.
    bool selectProviders(const std::set<ProviderPtr>& providers) {
        // With no provider text selected_ stays false, and neither devices nor containers are
        // filtered by provider.
        if (wanted_.empty()) {
            return true;
        }
        for (const auto& provider : providers) {
            if (closing_()) {
                return false;
            }
            if (provider && tools::icontains(provider->name(), wanted_)) {
                // Set only on a match. A provider text that matches no name leaves the token rows
                // unfiltered, while addStoreRows still compares by wanted_.
                selected_ = true;
                // A certificate may link a listed container by its plain name.
                const auto containers = crypto::tools::linkableContainerNames(provider->containers());
                allowedContainers_.insert(containers.begin(), containers.end());
            }
        }
        return true;
    }

    bool addTokenRows(const std::set<boost::shared_ptr<cryptoki::Device>>& devices) {
        for (const auto& device : devices) {
            if (closing_()) {
                return false;
            }
            if (!device || device->token == nullptr) {
                continue;
            }
            // Once a provider is selected, the device's id must contain the provider text too.
            if (selected_ && !tools::icontains(converter::utf8_to_utf16(device->id), wanted_)) {
                continue;
            }
            for (const auto& certificate : device->token->certificates(*device)) {
                if (closing_()) {
                    return false;
                }
                if (!certificate || !passesProfile(certificate)) {
                    continue;
                }
                // "Not found" and "empty name" become the same empty string, so a certificate
                // without a container on its token gets no row.
                const std::wstring container =
                    device->token->findContainer(*device, *certificate, nullptr).value_or(std::wstring());
                if (container.empty() || !allowed(container)) {
                    continue;
                }
                // A token row carries the device's alias and id where a store row carries the
                // store's and the provider's names; only a token row holds the device itself.
                add({certificate, device->alias, device->id, converter::utf16_to_utf8(container), {}, {}, device});
            }
        }
        return true;
    }

    bool addStoreRows(const std::set<CertificatePtr>& certificates, const std::string& store) {
        for (const auto& certificate : certificates) {
            if (closing_()) {
                return false;
            }
            if (!certificate || !passesProfile(certificate)) {
                continue;
            }
            const std::wstring container = certificate->container().value_or(std::wstring());
            if (container.empty() || !allowed(container)) {
                continue;
            }
            const ProviderPtr provider = certificate->provider(true);
            const std::string providerName = provider ? converter::utf16_to_utf8(provider->name()) : std::string();
            // This asks wanted_, not selected_, so it filters even when no listed provider
            // matched. A certificate without a provider passes and gets an empty provider name.
            if (!wanted_.empty() && provider && !tools::icontains(provider->name(), wanted_)) {
                continue;
            }
            add({certificate, store, providerName, converter::utf16_to_utf8(container), {}, {}, {}});
        }
        return true;
    }

    std::vector<CertificateData> take() { return std::move(rows_); }
    std::size_t count() const { return rows_.size(); }

private:
    // Each check applies only when the request asks for it, and the first that fails rejects the
    // certificate.
    bool passesProfile(const CertificatePtr& certificate) {
        if (request_.requireContainer && !crypto::tools::checkContainer(certificate)) {
            return false;
        }
        if (request_.requireProviderContainer && !inProviderContainers(certificate)) {
            return false;
        }
        return !request_.requireValidity || crypto::tools::checkPeriod(certificate, now_);
    }

    // The whole container name must be among the provider's linkable names, whereas allowed()
    // accepts a name found anywhere inside the container's.
    bool inProviderContainers(const CertificatePtr& certificate) {
        const ProviderPtr provider = certificate->provider(true);
        const auto container = certificate->container();
        if (!provider || !container || container->empty()) {
            return false;
        }
        // A provider's containers are listed once per collection, however many certificates refer
        // to it.
        auto cached = providerContainers_.find(provider);
        if (cached == providerContainers_.end()) {
            cached =
                providerContainers_.emplace(provider, crypto::tools::linkableContainerNames(provider->containers()))
                    .first;
        }
        return cached->second.count(*container) != 0;
    }

    // Without a provider selection every container is allowed; with one, the container must hold one of the
    // selected providers' container names.
    bool allowed(const std::wstring& container) const {
        // With names "key1" and "key2", the container "reader/key1" is allowed and "reader/key3"
        // is not. A selected provider without containers allows none.
        return !selected_ ||
               std::any_of(allowedContainers_.begin(), allowedContainers_.end(),
                           [&](const std::wstring& name) { return container.find(name) != std::wstring::npos; });
    }

    // Only the serial number tells duplicates apart: the first store that holds a certificate keeps it.
    void add(CertificateData row) {
        // A serial number met on a token and again in the registry store gives one row, the
        // token's, because tokens are collected first.
        const std::string serial = row.certificate->serialNumber();
        const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const CertificateData& earlier) {
            return earlier.certificate->serialNumber() == serial;
        });
        if (!known) {
            rows_.push_back(std::move(row));
        }
    }

    const CandidateRequest& request_;
    const std::function<bool()>& closing_;
    const boost::posix_time::ptime now_;
    const std::wstring wanted_;
    bool selected_ = false;
    std::set<std::wstring> allowedContainers_;
    std::map<ProviderPtr, std::set<std::wstring>> providerContainers_;
    std::vector<CertificateData> rows_;
};

void logCount(const char* text, std::size_t count) {
    BOOST_LOG_TRIVIAL(info) << text << count << " сертификатов";
}

}  // namespace

CandidateRequest CandidateRequest::of(const format::Message& message, std::string provider) {
    CandidateRequest request;
    request.provider = std::move(provider);
    request.requireContainer = tools::tryProfileMeta(message, "container");
    request.requireProviderContainer = tools::tryProfileMeta(message, "provider");
    request.requireValidity = tools::tryProfileMeta(message, "cert_validity");
    return request;
}

CandidateSources CandidateSources::registry(const boost::weak_ptr<Session>& session) {
    // The catalogue is created anew each time a source is called, not here. The sources hold the
    // session weakly and so do not keep it alive.
    const auto registry = [session] { return crypto::CryptoCatalogue(session); };
    CandidateSources sources;
    sources.providers = [=] { return registry().providers(boost::none); };
    sources.devices = [=] { return registry().devices(); };
    sources.registryCertificates = [=] { return registry().certificates(std::string(crypto::constant::store_my)); };
    sources.providerStores = [=] { return registry().stores(crypto::ICertificateStore::Type::Provider); };
    return sources;
}

std::vector<CertificateData> collectCertificateData(const CandidateSources& sources, const CandidateRequest& request,
                                                    const std::function<bool()>& closing,
                                                    const boost::posix_time::ptime& now) {
    Collector collector(request, closing, now);
    // The callback is asked first, so the providers are not listed at all once the dialog is
    // closing. The device and registry steps do the same.
    if (closing() || !collector.selectProviders(sources.providers())) {
        return {};
    }
    BOOST_LOG_TRIVIAL(info) << "visualization: добавление сертификатов...";

    if (closing() || !collector.addTokenRows(sources.devices())) {
        return {};
    }
    // The count is a running total: 3 token rows followed by 2 new registry rows log 3, then 5.
    logCount("visualization: токены: итого ", collector.count());

    if (closing() || !collector.addStoreRows(sources.registryCertificates(), internal::defaultRegistryStore)) {
        return {};
    }
    logCount("visualization: хранилище My: итого ", collector.count());

    for (const auto& store : sources.providerStores()) {
        if (closing()) {
            return {};
        }
        // Stores whose name is not among the default providers are skipped without reading their
        // certificates.
        if (store && crypto::constant::default_providers.count(store->name()) != 0 &&
            !collector.addStoreRows(store->certificates(), store->name())) {
            return {};
        }
    }
    logCount("visualization: хранилище My: итого ", collector.count());
    logCount("visualization: добавлено ", collector.count());

    // Moves the rows out of the collector, so the totals have to be logged before this.
    std::vector<CertificateData> rows = collector.take();
    // Rendering comes after duplicates are dropped and uses the same time as the validity check.
    internal::renderCertificateData(rows, now);
    return rows;
}

}  // namespace korvo::plugin::ui
