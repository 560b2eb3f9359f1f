/*
 * Builds and judges a certificate chain with OpenSSL and presents the result as CryptoAPI
 * structures. buildChain takes anchors from the root and authroot stores, helper certificates from
 * ca, my and the request, and CRLs from the local folder. Verification runs to the end with
 * collectAll noting each error, and trustBit turns these into bits on the element concerned.
 * Distrust and usage are then checked separately. ChainObject wraps the finished elements in
 * linked structures and holds a reference to each certificate for as long as it lives.
 */
#include "chains.h"

#include "certificates.h"
#include "failure.h"
#include "gost_engine.h"
#include "objects.h"
#include "openssl_util.h"
#include "root.h"
#include "stores.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <utility>

namespace capi_standin {
namespace {

using X509Ptr = OpenSslPtr<X509, X509_free>;
using CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using UsagesPtr = OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

// Owns the stack and every certificate pushed on it; OpenSSL only borrows it during verification.
struct CertificateStack {
    STACK_OF(X509) * stack = sk_X509_new_null();
    ~CertificateStack() { sk_X509_pop_free(stack, X509_free); }
};

// Both bits go together: buildChain compares against this exact combination to recognise an
// unknown revocation state.
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr DWORD kRevocationFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                   CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;

// Returns null, not an error, for bytes that are not exactly one certificate. d2i_X509 moves the
// cursor past what it read, so a cursor short of the end means trailing bytes. Callers decide what
// null means: buildChain fails for the leaf but skips a store entry.
X509Ptr parse(const Bytes& der) {
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    if (certificate && cursor != der.data() + der.size()) {
        certificate.reset();
    }
    return certificate;
}

// i2d_X509 allocates the buffer itself when given a null pointer, hence the OPENSSL_free after
// copying.
Bytes encoded(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        openSslFailure("i2d_X509");
    }
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

std::vector<Bytes> storeCertificates(const char* name) {
    std::vector<Bytes> certificates;
    for (auto& [thumbprint, der] : SystemStoreFolder(name).certificates()) {
        certificates.push_back(std::move(der));
    }
    return certificates;
}

// Every CRL of the root's crls folder, DER or PEM (a PEM file may hold several); unreadable files are skipped.
std::vector<CrlPtr> localCrls() {
    std::vector<CrlPtr> crls;
    const Dir root = Root::instance().open();
    // Held until the function returns, so it covers both the listing and the reading of the files.
    RootLock lock(root, false);
    const auto folder = root.sub("crls", false);
    if (!folder) {
        return crls;
    }
    for (const std::string& name : folder->list()) {
        std::optional<Bytes> bytes;
        try {
            bytes = folder->read(name);
        } catch (const Failure&) {
            continue;  // a folder, or what is not a regular file
        }
        if (!bytes || bytes->empty()) {
            continue;
        }
        // The BIO reads straight from `bytes` without copying, so the buffer must stay unchanged
        // until the BIO is gone.
        BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
        if (std::string(bytes->begin(), bytes->end()).find("-----BEGIN X509 CRL-----") != std::string::npos) {
            while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
                crls.emplace_back(crl);
            }
        } else if (X509_CRL* crl = d2i_X509_CRL_bio(bio.get(), nullptr)) {
            crls.emplace_back(crl);
        }
        // The PEM loop ends by failing to find another block, which leaves an error queued even
        // after a good file. It is cleared so that later OpenSSL calls do not appear to have
        // failed.
        ERR_clear_error();
    }
    return crls;
}

// OpenSSL's verification errors as CryptoAPI's trust bits; an error not named here is an invalid extension.
DWORD trustBit(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_CERT_REVOKED:
            return CERT_TRUST_IS_REVOKED;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
            // Trouble with a CRL leaves the revocation state unknown; it does not mark the
            // certificate as revoked.
            return kRevocationUnknown;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        // What older OpenSSL reports for a lone certificate whose issuer is missing.
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
        case X509_V_ERR_PERMITTED_VIOLATION:
            return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
        default:
            return CERT_TRUST_INVALID_EXTENSION;
    }
}

// Every error OpenSSL finds, with its depth: verification goes on after each.
using FoundErrors = std::vector<std::pair<int, int>>;

// OpenSSL calls this with ok == 0 for each problem. Returning 1 overrides the problem and lets
// verification continue, so one pass can report, say, both an expired leaf and an untrusted root.
int collectAll(int ok, X509_STORE_CTX* context) {
    if (ok == 0) {
        auto* found = static_cast<FoundErrors*>(X509_STORE_CTX_get_app_data(context));
        found->emplace_back(X509_STORE_CTX_get_error(context), X509_STORE_CTX_get_error_depth(context));
    }
    return 1;
}

// Whether the certificate's extended key usage allows the requested usages (no extension allows any).
bool validForUsage(X509* certificate, const ChainRequest& request) {
    UsagesPtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    if (!usages) {
        return true;
    }
    const auto has = [&](const std::string& wanted) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
            // The last argument of OBJ_obj2txt asks for dotted numbers instead of a name, the form
            // in which usages are compared. 2.5.29.37.0 is the "any usage" identifier and matches
            // every request.
            char text[128];
            OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages.get(), i), 1);
            if (wanted == text || std::string(text) == "2.5.29.37.0") {
                return true;
            }
        }
        return false;
    };
    // Type 1 is satisfied by one requested usage, other types need all of them. With two usages
    // requested and only the first in the certificate, type 1 passes and the others fail. An empty
    // list would fail type 1, so buildChain does not call this without usages.
    return request.usageType == 1 ? std::any_of(request.usages.begin(), request.usages.end(), has)
                                  : std::all_of(request.usages.begin(), request.usages.end(), has);
}

}  // namespace

// Returns the chain from the leaf upwards, with at least one element. Trust problems are not
// failures: they come back as error bits. Exceptions are for cases such as an unreadable leaf or a
// verification context that cannot be set up.
std::vector<ChainElement> buildChain(const ChainRequest& request) {
    gostEngine();
    const X509Ptr leaf = parse(request.certificate);
    if (!leaf) {
        fail(NTE_FAIL, "OpenSSL cannot read the certificate");
    }
    StorePtr store(X509_STORE_new());
    std::vector<Bytes> anchors = storeCertificates("root");
    for (Bytes& anchor : storeCertificates("authroot")) {
        anchors.push_back(std::move(anchor));
    }
    for (const Bytes& anchor : anchors) {
        if (const X509Ptr certificate = parse(anchor)) {
            // The store takes its own reference, so the local one may be dropped at the end of the
            // loop step. Anchors that cannot be parsed are skipped.
            X509_STORE_add_cert(store.get(), certificate.get());
        }
    }
    for (const CrlPtr& crl : localCrls()) {
        X509_STORE_add_crl(store.get(), crl.get());
    }
    ERR_clear_error();
    CertificateStack untrusted;
    std::vector<Bytes> intermediates = storeCertificates("ca");
    for (Bytes& certificate : storeCertificates("my")) {
        intermediates.push_back(std::move(certificate));
    }
    intermediates.insert(intermediates.end(), request.additional.begin(), request.additional.end());
    intermediates.push_back(request.certificate);
    for (const Bytes& der : intermediates) {
        if (X509Ptr certificate = parse(der)) {
            // release() passes ownership to the stack, whose destructor frees the certificate.
            sk_X509_push(untrusted.stack, certificate.release());
        }
    }

    // Declared after the leaf, the store and the stack, so it is destroyed before them; it uses
    // all three without owning them.
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.stack) != 1) {
        openSslFailure("X509_STORE_CTX_init");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // Validity is judged at the requested time, not at the current one.
    X509_VERIFY_PARAM_set_time(param, request.time);
    // Revocation "from the cache only" reads as the local CRLs only; the end certificate alone when only it is
    // asked for.
    if ((request.flags & kRevocationFlags) != 0) {
        const bool endOnly = (request.flags & kRevocationFlags) == CERT_CHAIN_REVOCATION_CHECK_END_CERT;
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | (endOnly ? 0 : X509_V_FLAG_CRL_CHECK_ALL));
    }
    FoundErrors found;
    // The callback and its data must be set after X509_STORE_CTX_init, which resets the context.
    // collectAll writes through this pointer, so `found` has to exist throughout the verification.
    X509_STORE_CTX_set_app_data(context.get(), &found);
    X509_STORE_CTX_set_verify_cb(context.get(), collectAll);
    // The return value says nothing useful, because collectAll overrides the errors; the findings
    // are in `found`.
    X509_verify_cert(context.get());
    ERR_clear_error();

    std::vector<ChainElement> elements;
    // The chain belongs to the context and must not be freed here. If OpenSSL built none, count is
    // 0 and the loop still runs once, for the leaf alone.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    const int count = chain != nullptr ? sk_X509_num(chain) : 0;
    for (int i = 0; i < std::max(count, 1); ++i) {
        X509* certificate = count > 0 ? sk_X509_value(chain, i) : leaf.get();
        ChainElement element;
        element.certificate = encoded(certificate);
        if ((X509_get_extension_flags(certificate) & EXFLAG_SS) != 0) {
            element.info = 0x100;  // self-signed
        }
        elements.push_back(std::move(element));
    }
    const std::vector<Bytes> distrusted = storeCertificates("disallowed");
    // Cannot wrap below zero, as the loop above adds at least one element.
    const std::size_t last = elements.size() - 1;
    // A self-signed anchor has no issuer to revoke it: its revocation is never checked.
    const bool anchored = elements[last].info != 0 &&
                          std::find(anchors.begin(), anchors.end(), elements[last].certificate) != anchors.end();
    for (const auto& [error, depth] : found) {
        // Keeps the depth within the chain: with two elements, depth 3 is charged to index 1 and a
        // negative depth to index 0.
        const std::size_t at = std::min(static_cast<std::size_t>(std::max(depth, 0)), last);
        const DWORD bit = trustBit(error);
        // In an anchored chain of three, a missing CRL reported at depth 2 is dropped, while the
        // same error at depth 1 is kept. Other errors on the anchor, such as expiry, still count.
        if (!(anchored && at == last && (bit == kRevocationUnknown || bit == CERT_TRUST_IS_REVOKED))) {
            elements[at].errors |= bit;
        }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Distrust needs an exact match of the encoded bytes and applies at any position, anchors
        // included.
        if (std::find(distrusted.begin(), distrusted.end(), elements[i].certificate) != distrusted.end()) {
            elements[i].errors |= CERT_TRUST_IS_EXPLICIT_DISTRUST;
        }
        if (!request.usages.empty() &&
            !validForUsage(count > 0 ? sk_X509_value(chain, static_cast<int>(i)) : leaf.get(), request)) {
            elements[i].errors |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        }
    }
    return elements;
}

// Takes one reference per element through handOut. The first element reuses the caller's object
// when the bytes agree, so that its store and properties stay reachable; the others become new
// certificates that belong to no store.
ChainObject::ChainObject(const std::vector<ChainElement>& elements, const std::shared_ptr<Certificate>& leaf) {
    try {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Bytes& der = elements[i].certificate;
            certificates_.push_back(handOut(
                i == 0 && leaf->encoded() == der ? leaf : std::make_shared<Certificate>(der.data(), der.size())));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the references taken so far
        // are given back here.
        for (const CERT_CONTEXT* certificate : certificates_) {
            LiveObjects::instance().release(certificate, ObjectKind::Certificate);
        }
        throw;
    }
    DWORD errors = 0;
    // Sized once, before any address is taken: pointers_ refers to these entries, and growing the
    // vector later would leave it dangling.
    elements_.resize(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        CERT_CHAIN_ELEMENT& element = elements_[i];
        element.size = sizeof element;
        element.certificate = certificates_[i];
        element.trustStatus = CERT_TRUST_STATUS{elements[i].errors, elements[i].info};
        // The chain's status is the union of its elements' errors: one expired element marks both
        // the simple chain and the whole context.
        errors |= elements[i].errors;
        pointers_.push_back(&element);
    }
    simple_.size = sizeof simple_;
    simple_.trustStatus.errorStatus = errors;
    simple_.elementCount = static_cast<DWORD>(elements_.size());
    // Taken only after the last push_back, since adding a pointer could move the array.
    simple_.elements = pointers_.data();
    context_.size = sizeof context_;
    context_.trustStatus.errorStatus = errors;
    context_.chainCount = 1;
    context_.chains = simples_;
}

ChainObject::~ChainObject() {
    for (const CERT_CONTEXT* certificate : certificates_) {
        LiveObjects::instance().release(certificate, ObjectKind::Certificate);
    }
}

}  // namespace capi_standin
