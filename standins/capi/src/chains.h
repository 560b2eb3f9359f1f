#pragma once

#include "text.h"

#include <wincrypt_abi/capi_abi.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace capi_standin {

class Certificate;

// What the chain engine is asked.
struct ChainRequest {
    Bytes certificate;
    std::time_t time = 0;
    std::vector<Bytes> additional;  // the caller's additional store
    DWORD flags = 0;
    DWORD usageType = 0;  // 0: every requested usage, 1: any of them
    std::vector<std::string> usages;
};

// One certificate of a built chain and its trust status.
struct ChainElement {
    Bytes certificate;
    DWORD errors = 0;
    DWORD info = 0;
};

// Builds and judges the chain of a certificate as OpenSSL verifies it: anchors from the root and authroot
// stores, intermediates from ca, my, the additional store and the certificate itself, CRLs from the root's crls
// folder, distrust from the disallowed store; every OpenSSL error is collected and mapped to its trust bit. The
// elements from the certificate to the last certificate found.
std::vector<ChainElement> buildChain(const ChainRequest& request);

// A chain context handed to the caller: the context, its one simple chain, the elements and a new reference to
// a certificate context for each, released with the chain.
class ChainObject {
public:
    // The first element's context is the caller's certificate, with one more reference.
    ChainObject(const std::vector<ChainElement>& elements, const std::shared_ptr<Certificate>& leaf);
    ~ChainObject();
    ChainObject(const ChainObject&) = delete;
    ChainObject& operator=(const ChainObject&) = delete;

    const CERT_CHAIN_CONTEXT* context() const { return &context_; }

private:
    CERT_CHAIN_CONTEXT context_{};
    CERT_SIMPLE_CHAIN simple_{};
    CERT_SIMPLE_CHAIN* simples_[1] = {&simple_};
    std::vector<CERT_CHAIN_ELEMENT> elements_;
    std::vector<CERT_CHAIN_ELEMENT*> pointers_;
    std::vector<const CERT_CONTEXT*> certificates_;
};

}  // namespace capi_standin
