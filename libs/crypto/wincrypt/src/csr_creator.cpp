/*
 * Creates a key pair in a new container and a signed PKCS #10 request for it. The call operator
 * first checks the OIDs and converts the subject, then makes the container, sets the key
 * parameters, generates the key and exports its public half. From these it builds the extensions,
 * the attributes that carry them, and last the signed DER. The library's records hold bare
 * pointers, so the texts and blobs behind them are kept in one Parts object for the whole call.
 * Key parameters must be set before the key is generated, because generation uses those of the
 * context.
 */
#include "wincrypt/csr_creator.h"

#include "backend_internal.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/der_encoders.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "crypto_core/ssl_exception.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/tools.h"
#include "wincrypt/message_tools.h"
#include "wincrypt/public_key.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <deque>
#include <vector>

namespace korvo::plugin::wincrypt {

namespace {

using crypto::CsrCreatorParams;
using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The separator constants are single characters; these turn them into zero-terminated strings for
// split().
const char separators[] = {plugin::constant::value_separator, '\0'};
const char pairSeparators[] = {plugin::constant::kv_separator, '\0'};

// The blob points into the string without copying it, so the string must outlive the blob and keep
// its size. Taking a non-const reference keeps temporaries from being passed by mistake.
CRYPTOAPI_BLOB blobOf(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
}

// What the library's request records point into: texts, OIDs and the blobs of attribute values. Deques never move
// what they hold, so every pointer handed out stays valid while the request is built, however many parts it takes.
class Parts {
public:
    std::string& add(std::string text) { return narrow_.emplace_back(std::move(text)); }
    std::wstring& add(std::wstring text) { return wide_.emplace_back(std::move(text)); }
    // The records take writable char pointers, hence a pointer into the kept copy rather than
    // c_str() of the argument.
    char* oid(const std::string& text) { return &add(text)[0]; }
    // A blob over a kept copy of the bytes.
    CRYPTOAPI_BLOB* value(std::string bytes) { return &blobs_.emplace_back(blobOf(add(std::move(bytes)))); }

private:
    // Short strings store their characters inside the string object itself, so a container that
    // moves its elements while growing would leave the pointers dangling.
    std::deque<std::string> narrow_;
    std::deque<std::wstring> wide_;
    std::deque<CRYPTOAPI_BLOB> blobs_;
};

// Never returns. An error of 0, like a code that cancelledByUser recognizes, is reported as a
// cancellation; any other code becomes a SystemException that carries it.
[[noreturn]] void raiseCancelOr(DWORD error) {
    if (error == 0 || internal::cancelledByUser(error)) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    KORVO_THROW(crypto::exception::SystemException(error));
}

// The string type of a subject attribute's value: the types the qualified certificate profile fixes, UTF8String for
// the others.
DWORD rdnValueType(const std::string& type) {
    if (type == oid::countryName) {
        return CERT_RDN_PRINTABLE_STRING;
    }
    if (type == oid::inn || type == oid::innLe || type == oid::snils || type == oid::ogrn) {
        return CERT_RDN_NUMERIC_STRING;
    }
    if (type == oid::eMail) {
        return CERT_RDN_IA5_STRING;
    }
    return CERT_RDN_UTF8_STRING;
}

// One attribute per item of the subject text, in its order, each value converted from CP1251.
std::vector<CERT_RDN_ATTR> subjectAttributes(const std::string& subject, Parts& parts) {
    const auto pairs = plugin::tools::split(subject, separators, pairSeparators);
    std::vector<CERT_RDN_ATTR> attributes(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The interpreted name serves as the attribute's OID and also decides which string type
        // its value gets.
        const std::string type = crypto::Interpreter::interpret(pairs[i].first);
        CERT_RDN_ATTR& attribute = attributes[i];
        attribute.oid = parts.oid(type);
        attribute.valueType = rdnValueType(type);
        if (attribute.valueType == CERT_RDN_UTF8_STRING) {
            auto& wide = parts.add(converter::cp1251_to_utf16(pairs[i].second));
            // UTF8String values are handed over as wide characters, the other types as 8-bit text.
            // The length counts bytes: 5 characters of 4 bytes give 20.
            attribute.value = {static_cast<DWORD>(wide.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(&wide[0])};
        } else {
            attribute.value = blobOf(parts.add(converter::cp1251_to_utf8(pairs[i].second)));
        }
    }
    return attributes;
}

// The DER name of one RDN per attribute; empty without attributes.
std::string encodedSubject(std::vector<CERT_RDN_ATTR>& attributes) {
    if (attributes.empty()) {
        return {};
    }
    // Each RDN points at an element of attributes, so that vector must not grow until the encoding
    // is done.
    std::vector<CERT_RDN> rdns;
    for (auto& attribute : attributes) {
        rdns.push_back({1, &attribute});
    }
    return tools::encodeCertNameInfo(CERT_NAME_INFO{static_cast<DWORD>(rdns.size()), rdns.data()});
}

// A new, empty container of the provider. The library's invalid-parameter answer is how it reports a prompt the
// user closed.
HCRYPTPROV newContainer(const crypto::IProvider& provider, const std::string& name) {
    unsigned int lastError = 0;
    // CRYPT_NEWKEYSET creates the container and fails if the name is already taken, so an existing
    // key is never replaced.
    HCRYPTPROV context(provider.name(), converter::cp1251_to_utf16(name), provider.type(), CRYPT_NEWKEYSET, &lastError);
    if (context.get() == 0) {
        // 0 is the value that raiseCancelOr reads as a cancellation; every other code is passed on
        // unchanged.
        raiseCancelOr(lastError == ERROR_INVALID_PARAMETER ? 0 : lastError);
    }
    return context;
}

// The key parameter set of the new key: one whose algorithms the provider offers, the CryptoPro exchange set A when
// none is asked for.
void setKeyParameters(::HCRYPTPROV context, const crypto::IProvider& provider, std::string paramSet) {
    if (!paramSet.empty()) {
        const crypto::CryptoRegistry registry{boost::weak_ptr<Session>()};
        const auto set = registry.impl()->algorithmParamSet(paramSet);
        const auto offered = registry.algorithms(provider);
        // One match is enough: the provider must offer either the public-key algorithm or the hash
        // algorithm of the set. A set unknown to the registry is refused as well.
        if (!set || (offered.count(set->publicKeyAlgorithm) == 0 && offered.count(set->hashAlgorithm) == 0)) {
            KORVO_THROW(CryptoException(CryptoErrors::AlgorithmParametersNotFound));
        }
    } else {
        paramSet = oid::gost2001CryptoProXchA;
    }
    // The library takes a writable, zero-terminated text, which the by-value parameter provides
    // without touching the caller's string.
    if (!CryptSetProvParam(context, PP_KEY_PARAMSET_OID, reinterpret_cast<BYTE*>(&paramSet[0]), 0)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmSetFailed));
    }
}

HCRYPTKEY newKeyPair(::HCRYPTPROV context, bool exportable) {
    HCRYPTKEY key;
    // Without CRYPT_EXPORTABLE the private key cannot later be exported from the container.
    // AT_KEYEXCHANGE is also the key that Certificate::install asks for.
    if (!CryptGenKey(context, AT_KEYEXCHANGE, exportable ? CRYPT_EXPORTABLE : 0, key.put())) {
        raiseCancelOr(GetLastErrorEx());
    }
    return key;
}

// The library's encoder is tried first, and our own DER builder steps in when it throws. Either
// way each policy consists of its OID alone, without qualifiers.
std::string policiesValue(const std::vector<std::string>& oids, Parts& parts) {
    std::vector<CERT_POLICY_INFO> policies;
    for (const auto& oid : oids) {
        policies.push_back({parts.oid(oid), 0, nullptr});
    }
    try {
        CERT_POLICIES_INFO info{static_cast<DWORD>(policies.size()), policies.data()};
        return tools::encodeCertPoliciesInfo(info);
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try encode certificate policies to asn";
    }
    std::vector<std::string> sequences;
    for (const auto& oid : oids) {
        sequences.push_back(asn::toAsnSequence({asn::toAsnObjectIdentifier(oid)}));
    }
    // One outer SEQUENCE around the policies' own.
    return asn::toAsnSequence(sequences);
}

// There is no fallback here as there is for policies: an exception from the encoder ends the whole
// request.
std::string usagesValue(const std::vector<std::string>& oids, Parts& parts) {
    std::vector<char*> kept;
    for (const auto& oid : oids) {
        kept.push_back(parts.oid(oid));
    }
    return tools::encodeEnhKeyUsage(CTL_USAGE{static_cast<DWORD>(kept.size()), kept.data()});
}

// The DNS names, then the user principal name as an other-name; empty when there is neither.
std::string alternativeNamesValue(const CsrCreatorParams& params, Parts& parts) {
    std::vector<CERT_ALT_NAME_ENTRY> names;
    for (const auto& dns : params.subjectAlternativeNames) {
        CERT_ALT_NAME_ENTRY entry{};
        entry.choice = CERT_ALT_NAME_DNS_NAME;
        // The entry holds only a pointer to the kept text, so entries may be copied and moved
        // while the vector grows.
        entry.value.text = &parts.add(converter::cp1251_to_utf16(dns))[0];
        names.push_back(entry);
    }
    // Declared outside the condition because the entry points at it until the names are encoded at
    // the end.
    CERT_OTHER_NAME principal{};
    if (!params.userPrincipalName.empty()) {
        principal.oid = parts.oid(oid::userPrincipalNameAlternative);
        // An other-name carries an arbitrary DER value under its OID, so the principal name is
        // encoded as a string of its own first.
        principal.value = blobOf(parts.add(tools::encodeString(converter::utf8_to_utf16(params.userPrincipalName))));
        CERT_ALT_NAME_ENTRY entry{};
        entry.choice = CERT_ALT_NAME_OTHER_NAME;
        entry.value.otherName = &principal;
        names.push_back(entry);
    }
    if (names.empty()) {
        return {};
    }
    return tools::encodeAltNameInfo(CERT_ALT_NAME_INFO{static_cast<DWORD>(names.size()), names.data()});
}

std::string identificationKindValue(const std::string& name) {
    const auto& kinds = crypto::constant::identification_kinds.left;
    // Looks up the number by name in the left view of a two-way map. An unknown name is an error,
    // not a reason to leave the extension out.
    const auto kind = kinds.find(name);
    if (kind == kinds.end()) {
        KORVO_THROW(CryptoException(CryptoErrors::InvalidIdentificationKind));
    }
    return tools::encodeInteger(static_cast<DWORD>(kind->second));
}

// The request's extensions in their order, each only with a value.
std::vector<CERT_EXTENSION> requestExtensions(const CsrCreatorParams& params, std::string keyId, Parts& parts) {
    std::vector<CERT_EXTENSION> extensions;
    // OID and value are copied into Parts, since the extension record keeps only pointers and the
    // value passed in ends with this call.
    const auto add = [&](const char* oid, bool critical, std::string value) {
        if (!value.empty()) {
            extensions.push_back({parts.oid(oid), critical ? 1 : 0, blobOf(parts.add(std::move(value)))});
        }
    };
    // Low byte first: a key usage of 0x80A0 becomes A0 80, the layout that Certificate::keyUsage
    // reads back. The final 0 of the blob says that no bits of the last byte are unused.
    BYTE usageBits[2] = {static_cast<BYTE>(params.keyUsage & 0xFF), static_cast<BYTE>((params.keyUsage >> 8) & 0xFF)};
    add(oid::keyUsage, true, tools::encodeKeyUsage(CRYPT_BIT_BLOB{2, usageBits, 0}));
    if (!params.certificatePolicies.empty()) {
        add(oid::certificatePolicies, true, policiesValue(params.certificatePolicies, parts));
    }
    if (!params.extendedKeyUsageOids.empty()) {
        add(oid::extendedKeyUsage, false, usagesValue(params.extendedKeyUsageOids, parts));
    }
    add(oid::subjectAltName, false, alternativeNamesValue(params, parts));
    // keyId is the SHA-1 hash of the new public key, computed by the caller. It comes in by value
    // because blobOf needs a string it may point into.
    add(oid::subjectKeyIdentifier, false, tools::encodeSubjectNameIdentifier(blobOf(keyId)));
    if (!params.subjectSignTool.empty()) {
        add(oid::subjectSignTool, false, tools::encodeString(converter::utf8_to_utf16(params.subjectSignTool)));
    }
    if (!params.identificationKind.empty()) {
        add(oid::identificationKind, false, identificationKindValue(params.identificationKind));
    }
    return extensions;
}

std::string cspValue(const std::wstring& providerName, Parts& parts) {
    try {
        // The name is followed by an empty bit string in place of a signature.
        CRYPT_CSP_PROVIDER csp{AT_KEYEXCHANGE, &parts.add(providerName)[0], {0, nullptr, 0}};
        return tools::encodeCspProvider(csp);
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try encode сsp provider name to asn";
    }
    // The same three fields built by hand: 1 is the value of AT_KEYEXCHANGE, then come the name as
    // a BMPString and the empty bit string.
    return asn::toAsnSequence(
        {asn::toAsnInteger(1), asn::toAsnBmpString(converter::utf16_to_utf8(providerName)), asn::toAsnBitString("")});
}

std::string nameValuePairsValue(const std::vector<std::pair<std::string, std::string>>& pairs, Parts& parts) {
    std::string value;
    try {
        for (const auto& [name, text] : pairs) {
            CRYPT_ENROLLMENT_NAME_VALUE_PAIR pair{&parts.add(converter::cp1251_to_utf16(name))[0],
                                                  &parts.add(converter::cp1251_to_utf16(text))[0]};
            value += tools::encodeNamValuePair(pair);
        }
        return value;
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try encode validity period to asn";
    }
    // The library's encoder may have failed after some pairs were already appended. Starting
    // afresh keeps those from appearing twice, once from each encoder.
    value.clear();
    for (const auto& [name, text] : pairs) {
        value += asn::toAsnSequence({asn::toAsnBmpString(name), asn::toAsnBmpString(text)});
    }
    return value;
}

bool listed(const std::vector<std::string>& oids, const char* oid) {
    return std::find(oids.begin(), oids.end(), oid) != oids.end();
}

// The request's attributes in their order, each with its one value: the enrolment attributes the parameters ask
// for, then the extensions.
std::vector<CRYPT_ATTRIBUTE> requestAttributes(const CsrCreatorParams& params, const crypto::IProvider& provider,
                                               std::vector<CERT_EXTENSION>& extensions, Parts& parts) {
    std::vector<CRYPT_ATTRIBUTE> attributes;
    // The attribute points at a blob, which in turn points at the bytes. Parts::value keeps both,
    // so neither may be a local of this function.
    const auto add = [&](const char* oid, std::string value) {
        if (!value.empty()) {
            attributes.push_back({parts.oid(oid), 1, parts.value(std::move(value))});
        }
    };
    if (listed(params.attributeOids, oid::osVersion)) {
        add(oid::osVersion, tools::encodeOsVersion());
    }
    if (listed(params.attributeOids, oid::cspProvider)) {
        add(oid::cspProvider, cspValue(provider.name(), parts));
    }
    if (!params.nameValuePairs.empty()) {
        add(oid::enrollmentNamValuePair, nameValuePairsValue(params.nameValuePairs, parts));
    }
    if (listed(params.attributeOids, oid::clientInfo)) {
        add(oid::clientInfo, tools::encodeClientInfo());
    }
    // All extensions travel together in a single attribute, and without any extension that
    // attribute is left out.
    if (!extensions.empty()) {
        add(oid::extensionRequest,
            tools::encodeCertExtensions(CERT_EXTENSIONS{static_cast<DWORD>(extensions.size()), extensions.data()}));
    }
    return attributes;
}

// The DER request, signed with the new key by the signature algorithm of its parameter set.
std::string signedRequest(::HCRYPTPROV context, std::string& subject, const CERT_PUBLIC_KEY_INFO& publicKey,
                          std::vector<CRYPT_ATTRIBUTE>& attributes, Parts& parts) {
    CERT_REQUEST_INFO request{};
    // 0 stands for version 1, the only version PKCS #10 defines.
    request.version = 0;
    request.subject = blobOf(subject);
    request.subjectPublicKeyInfo = publicKey;
    request.attributeCount = static_cast<DWORD>(attributes.size());
    request.attributes = attributes.empty() ? nullptr : attributes.data();

    // The exported key's algorithm OID leads to the signature algorithm; a key without an OID is
    // looked up by an empty text.
    const auto set = crypto::CryptoRegistry(boost::weak_ptr<Session>())
                         .impl()
                         ->algorithmParamSet(publicKey.algorithm.oid ? publicKey.algorithm.oid : "");
    // A key algorithm without a known signature algorithm ends the call here, before anything is
    // signed.
    if (!set || set->signatureAlgorithm.empty()) {
        KORVO_THROW(crypto::exception::SystemException(NTE_BAD_ALGID));
    }
    CRYPT_ALGORITHM_IDENTIFIER algorithm{parts.oid(set->signatureAlgorithm), {0, nullptr}};
    std::string der = tools::encodeRequestInfo(context, &request, &algorithm);
    if (der.empty()) {
        KORVO_THROW(crypto::exception::SystemException(NTE_FAIL));
    }
    return der;
}

// Whether our own encoder, the fallback of the library's, holds every arc of the OID.
bool encodable(const std::string& oid) {
    // The encoded bytes are thrown away; all that counts is whether the encoder throws.
    try {
        asn::toAsnObjectIdentifier(oid);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Policies and extended key usages are dotted OIDs whose arcs can be encoded; anything else would make an extension
// that cannot be built, found only after the new container is made.
void checkOids(const std::vector<std::string>& oids) {
    for (const auto& text : oids) {
        // The form is checked first, so the encoder is tried only on text that already looks like
        // an OID. The first one refused ends the check and is named in the error.
        if (!oid::isOid(text) || !encodable(text)) {
            KORVO_THROW(ssl::exception::failure(ssl::exception::Codes::ValueSetFailed, text));
        }
    }
}

}  // namespace

// COM is initialized for the thread that creates the object, and the destructor undoes it for the
// thread it runs on, so both have to be the same thread.
CsrCreator::CsrCreator() {
    CoInitialize(nullptr);
}

CsrCreator::~CsrCreator() {
    CoUninitialize();
}

boost::shared_ptr<crypto::ICsrCreator::Result> CsrCreator::operator()(
    const boost::shared_ptr<CsrCreatorParams>& params) const {
    // Missing parameters give an empty result, while a missing provider throws, so callers must be
    // ready for both.
    if (!params) {
        return {};
    }
    const auto& provider = params->provider;
    if (!provider) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    checkOids(params->certificatePolicies);
    checkOids(params->extendedKeyUsageOids);
    // Declared before the records that point into it, so it is destroyed after them.
    Parts parts;
    // The subject's texts are converted before the container is made: one that cannot be leaves nothing behind.
    std::vector<CERT_RDN_ATTR> names = subjectAttributes(params->subject, parts);

    HCRYPTPROV context = newContainer(*provider, params->container);
    std::string subject = encodedSubject(names);
    setKeyParameters(context.get(), *provider, params->publicKeyAlgorithmParamSet);
    const HCRYPTKEY key = newKeyPair(context.get(), params->exportable);

    const Buffer publicKeyBuffer = tools::exportPublicKeyInfo(context.get());
    // Points into publicKeyBuffer, which therefore has to live until the key's bytes are copied
    // into the result at the end.
    const auto* publicKey = exportedPublicKeyInfo(publicKeyBuffer);
    if (publicKey == nullptr) {
        KORVO_THROW(crypto::exception::SystemException());
    }
    std::vector<CERT_EXTENSION> extensions =
        requestExtensions(*params, tools::exportHashInfoFromPubKey(*provider, publicKey, CALG_SHA1), parts);
    std::vector<CRYPT_ATTRIBUTE> attributes = requestAttributes(*params, *provider, extensions, parts);
    const std::string der = signedRequest(context.get(), subject, *publicKey, attributes, parts);

    auto result = boost::make_shared<Result>();
    // Read back from the context instead of copied from the parameters, so the result carries the
    // name that the provider reports.
    result->container = tools::exportContainerName(context.get());
    result->request = base64::encode(der);
    result->exportable = params->exportable;
    // The bytes are copied, not referenced, because the exported buffer goes away on return.
    result->publicKey.assign(reinterpret_cast<const char*>(publicKey->publicKey.data), publicKey->publicKey.length);
    return result;
}

}  // namespace korvo::plugin::wincrypt
