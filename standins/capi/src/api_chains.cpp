// Certificate chains built and judged by OpenSSL over the stores and the local CRLs.
#include "boundary.h"
#include "certificates.h"
#include "chains.h"
#include "exports.h"
#include "objects.h"
#include "stores.h"
#include "time_util.h"

using namespace capi_standin;

namespace {

// FILETIME counts 100 ns ticks from 1601, so 10,000,000 ticks make a second and 11644473600
// seconds lie between 1601 and 1970. 116444736000000000 ticks give 11644473600 - 11644473600 = 0.
// The cast to signed comes before the subtraction, so a time before 1970 turns negative instead of
// wrapping.
std::time_t unixTime(const FILETIME& time) {
    return static_cast<std::time_t>(static_cast<long long>(ticksOf(time) / 10000000ULL) - 11644473600LL);
}

std::vector<Bytes> storeElements(HCERTSTORE handle) {
    const auto store = LiveObjects::instance().find<StoreObject>(handle, ObjectKind::Store);
    store->rescan();
    std::vector<Bytes> certificates;
    // Each element serves as the cursor for the next step: after(nullptr) starts the walk and an
    // empty result ends it. An empty store therefore gives an empty list.
    for (auto element = store->after(nullptr); element; element = store->after(element.get())) {
        certificates.push_back(element->encoded());
    }
    return certificates;
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time, HCERTSTORE additional,
                             CERT_CHAIN_PARA* parameters, DWORD flags, void* reserved, PCCERT_CHAIN_CONTEXT* chain) {
    return guarded(
        "CertGetCertificateChain", std::string(), BOOL(0),
        [&] {
            // The size is tested before requestedUsage is read further down, so a shorter
            // structure is refused instead of being read past its end.
            if (chain == nullptr || certificate == nullptr || parameters == nullptr ||
                parameters->size < sizeof(CERT_CHAIN_PARA) || reserved != nullptr) {
                fail(E_INVALIDARG);
            }
            *chain = nullptr;
            if (engine != nullptr) {
                fail(ERROR_NOT_SUPPORTED, "only the default chain engine");
            }
            const auto leaf = liveCertificate(certificate);
            ChainRequest request;
            request.certificate = leaf->encoded();
            request.time = time != nullptr ? unixTime(*time) : std::time(nullptr);
            if (additional != nullptr) {
                request.additional = storeElements(additional);
            }
            request.flags = flags;
            const CERT_USAGE_MATCH& usage = parameters->requestedUsage;
            // A count of zero passes even with a null array and leaves request.usages empty; only
            // a positive count needs the array.
            if (usage.usage.count > 0 && usage.usage.oids == nullptr) {
                fail(E_INVALIDARG, "requested usages missing");
            }
            request.usageType = usage.type;
            for (DWORD i = 0; i < usage.usage.count; ++i) {
                if (usage.usage.oids[i] == nullptr) {
                    fail(E_INVALIDARG, "requested usage missing");
                }
                request.usages.emplace_back(usage.usage.oids[i]);
            }
            auto object = std::make_shared<ChainObject>(buildChain(request), leaf);
            // The context pointer is taken while object still owns the chain, because the next
            // line moves it away. That pointer is also the key CertFreeCertificateChain releases
            // by, and the caller receives it only once it is registered.
            const CERT_CHAIN_CONTEXT* context = object->context();
            LiveObjects::instance().retain(context, ObjectKind::Chain, std::move(object));
            *chain = context;
            return BOOL(1);
        },
        [&] {
            if (chain != nullptr) {
                *chain = nullptr;
            }
        });
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    if (chain == nullptr) {
        return;
    }
    try {
        LiveObjects::instance().release(chain, ObjectKind::Chain);
    } catch (...) {
        // Nothing crosses the C boundary; a chain that is not live is left alone.
    }
}
