#include "wincrypt/csr_creator.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/der_encoders.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "crypto_core/ssl_exception.h"
#include "error_record/crypto_exception.h"
#include "error_record/exception.h"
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

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr DWORD keyParamSetParam = 95;
constexpr ALG_ID sha1 = 0x8004;
constexpr DWORD cancelledByCard = 0x8010006E;
constexpr DWORD cancelled = 1223;
constexpr DWORD invalidParameter = 87;

const char separators[] = {plugin::constant::value_separator, '\0'};
const char pairSeparators[] = {plugin::constant::kv_separator, '\0'};

// Texts that the library records point into; a deque never moves what it holds.
class Strings {
public:
    std::string& add(std::string text) { return narrow_.emplace_back(std::move(text)); }
    std::wstring& add(std::wstring text) { return wide_.emplace_back(std::move(text)); }
    char* oid(const std::string& text) { return &add(text)[0]; }

private:
    std::deque<std::string> narrow_;
    std::deque<std::wstring> wide_;
};

CRYPTOAPI_BLOB blobOf(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
}

[[noreturn]] void raiseCancelOr(DWORD error) {
    if (error == cancelled || error == cancelledByCard || error == 0) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    KORVO_THROW(crypto::exception::SystemException(error));
}

DWORD rdnValueType(const std::string& type) {
    if (type == "2.5.4.6") {
        return 4;  // PrintableString
    }
    if (type == "1.2.643.3.131.1.1" || type == "1.2.643.100.4" || type == "1.2.643.100.3" || type == "1.2.643.100.1") {
        return 3;  // NumericString
    }
    if (type == "1.2.840.113549.1.9.1") {
        return 7;  // IA5String
    }
    return 13;  // UTF8String
}

std::string policiesValue(const std::vector<std::string>& oids, Strings& strings) {
    std::vector<CERT_POLICY_INFO> policies;
    for (const auto& oid : oids) {
        policies.push_back({strings.oid(oid), 0, nullptr});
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

std::string cspValue(const std::wstring& providerName, Strings& strings) {
    try {
        CRYPT_CSP_PROVIDER csp{AT_KEYEXCHANGE, &strings.add(providerName)[0], {0, nullptr, 0}};
        return tools::encodeCspProvider(csp);
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try encode сsp provider name to asn";
    }
    return asn::toAsnSequence(
        {asn::toAsnInteger(1), asn::toAsnBmpString(converter::utf16_to_utf8(providerName)), asn::toAsnBitString("")});
}

std::string nameValuePairsValue(const std::vector<std::pair<std::string, std::string>>& pairs, Strings& strings) {
    std::string value;
    try {
        for (const auto& [name, text] : pairs) {
            CRYPT_ENROLLMENT_NAME_VALUE_PAIR pair{&strings.add(converter::cp1251_to_utf16(name))[0],
                                                  &strings.add(converter::cp1251_to_utf16(text))[0]};
            value += tools::encodeNamValuePair(pair);
        }
        return value;
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try encode validity period to asn";
    }
    value.clear();
    for (const auto& [name, text] : pairs) {
        value += asn::toAsnSequence({asn::toAsnBmpString(name), asn::toAsnBmpString(text)});
    }
    return value;
}

// Whether our own encoder, the fallback of the library's, holds every arc of the OID.
bool encodable(const std::string& oid) {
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
        if (!oid::isOid(text) || !encodable(text)) {
            KORVO_THROW(ssl::exception::failure(ssl::exception::Codes::ValueSetFailed, text));
        }
    }
}

bool listed(const std::vector<std::string>& oids, const char* oid) {
    return std::find(oids.begin(), oids.end(), oid) != oids.end();
}

}  // namespace

CsrCreator::CsrCreator() {
    CoInitialize(nullptr);
}

CsrCreator::~CsrCreator() {
    CoUninitialize();
}

boost::shared_ptr<crypto::ICsrCreator::Result> CsrCreator::operator()(
    const boost::shared_ptr<crypto::CsrCreatorParams>& params) const {
    if (!params) {
        return {};
    }
    const auto& provider = params->provider;
    if (!provider) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    checkOids(params->certificatePolicies);
    checkOids(params->extendedKeyUsageOids);
    Strings strings;

    // Subject: one RDN per item, in the request's order.
    const auto pairs = plugin::tools::split(params->subject, separators, pairSeparators);
    std::vector<CERT_RDN_ATTR> attributes(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string type = crypto::Interpreter::interpret(pairs[i].first);
        const DWORD valueType = rdnValueType(type);
        attributes[i].oid = strings.oid(type);
        attributes[i].valueType = valueType;
        if (valueType == 13) {
            auto& wide = strings.add(converter::cp1251_to_utf16(pairs[i].second));
            attributes[i].value = {static_cast<DWORD>(wide.size() * sizeof(wchar_t)),
                                   reinterpret_cast<BYTE*>(&wide[0])};
        } else {
            attributes[i].value = blobOf(strings.add(converter::cp1251_to_utf8(pairs[i].second)));
        }
    }
    std::vector<CERT_RDN> rdns;
    for (auto& attribute : attributes) {
        rdns.push_back({1, &attribute});
    }

    // The new container.
    unsigned int lastError = 0;
    HCRYPTPROV context(provider->name(), converter::cp1251_to_utf16(params->container), provider->type(),
                       CRYPT_NEWKEYSET, &lastError);
    if (context.get() == 0) {
        raiseCancelOr(lastError == invalidParameter ? 0 : lastError);
    }

    std::string subject;
    if (!rdns.empty()) {
        CERT_NAME_INFO name{static_cast<DWORD>(rdns.size()), rdns.data()};
        subject = tools::encodeCertNameInfo(name);
    }

    // Key parameter set: only one whose algorithms the provider offers.
    std::string paramSet = params->publicKeyAlgorithmParamSet;
    if (!paramSet.empty()) {
        const crypto::CryptoRegistry registry{boost::weak_ptr<Session>()};
        const auto set = registry.impl()->algorithmParamSet(paramSet);
        const auto offered = registry.algorithms(*provider);
        if (!set || (offered.count(set->publicKeyAlgorithm) == 0 && offered.count(set->hashAlgorithm) == 0)) {
            KORVO_THROW(CryptoException(CryptoErrors::AlgorithmParametersNotFound));
        }
    } else {
        paramSet = oid::gost2001CryptoProXchA;
    }
    if (!CryptSetProvParam(context.get(), keyParamSetParam, reinterpret_cast<BYTE*>(&paramSet[0]), 0)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmSetFailed));
    }

    HCRYPTKEY key;
    if (!CryptGenKey(context.get(), AT_KEYEXCHANGE, params->exportable ? CRYPT_EXPORTABLE : 0, key.put())) {
        raiseCancelOr(GetLastErrorEx());
    }

    const Buffer publicKeyBuffer = tools::exportPublicKeyInfo(context.get());
    const auto* publicKey = exportedPublicKeyInfo(publicKeyBuffer);
    if (publicKey == nullptr) {
        KORVO_THROW(crypto::exception::SystemException());
    }
    std::string keyId = tools::exportHashInfoFromPubKey(*provider, publicKey, sha1);

    // Extensions, each only with a value.
    std::vector<CERT_EXTENSION> extensions;
    const auto addExtension = [&](const char* oid, bool critical, std::string value) {
        if (!value.empty()) {
            extensions.push_back({strings.oid(oid), critical ? 1 : 0, blobOf(strings.add(std::move(value)))});
        }
    };
    BYTE usageBits[2] = {static_cast<BYTE>(params->keyUsage & 0xFF), static_cast<BYTE>((params->keyUsage >> 8) & 0xFF)};
    addExtension("2.5.29.15", true, tools::encodeKeyUsage(CRYPT_BIT_BLOB{2, usageBits, 0}));
    if (!params->certificatePolicies.empty()) {
        addExtension("2.5.29.32", true, policiesValue(params->certificatePolicies, strings));
    }
    if (!params->extendedKeyUsageOids.empty()) {
        std::vector<char*> oids;
        for (const auto& oid : params->extendedKeyUsageOids) {
            oids.push_back(strings.oid(oid));
        }
        addExtension("2.5.29.37", false,
                     tools::encodeEnhKeyUsage(CTL_USAGE{static_cast<DWORD>(oids.size()), oids.data()}));
    }
    std::vector<CERT_ALT_NAME_ENTRY> names;
    for (const auto& dns : params->subjectAlternativeNames) {
        CERT_ALT_NAME_ENTRY entry{};
        entry.choice = 3;
        entry.value.text = &strings.add(converter::cp1251_to_utf16(dns))[0];
        names.push_back(entry);
    }
    CERT_OTHER_NAME principal{};
    if (!params->userPrincipalName.empty()) {
        principal.oid = strings.oid("1.3.6.1.4.1.311.20.2.3");
        principal.value = blobOf(strings.add(tools::encodeString(converter::utf8_to_utf16(params->userPrincipalName))));
        CERT_ALT_NAME_ENTRY entry{};
        entry.choice = 1;
        entry.value.otherName = &principal;
        names.push_back(entry);
    }
    if (!names.empty()) {
        addExtension("2.5.29.17", false,
                     tools::encodeAltNameInfo(CERT_ALT_NAME_INFO{static_cast<DWORD>(names.size()), names.data()}));
    }
    addExtension("2.5.29.14", false, tools::encodeSubjectNameIdentifier(blobOf(keyId)));
    if (!params->subjectSignTool.empty()) {
        addExtension("1.2.643.100.111", false, tools::encodeString(converter::utf8_to_utf16(params->subjectSignTool)));
    }
    if (!params->identificationKind.empty()) {
        const auto& kinds = crypto::constant::identification_kinds.left;
        const auto kind = kinds.find(params->identificationKind);
        if (kind == kinds.end()) {
            KORVO_THROW(CryptoException(CryptoErrors::InvalidIdentificationKind));
        }
        addExtension("1.2.643.100.114", false, tools::encodeInteger(static_cast<DWORD>(kind->second)));
    }

    // Attributes, each with its one value.
    std::vector<CRYPTOAPI_BLOB> values;
    values.reserve(5);
    std::vector<CRYPT_ATTRIBUTE> requestAttributes;
    const auto addAttribute = [&](const char* oid, std::string value) {
        if (!value.empty()) {
            values.push_back(blobOf(strings.add(std::move(value))));
            requestAttributes.push_back({strings.oid(oid), 1, &values.back()});
        }
    };
    if (listed(params->attributeOids, "1.3.6.1.4.1.311.13.2.3")) {
        addAttribute("1.3.6.1.4.1.311.13.2.3", tools::encodeOsVersion());
    }
    if (listed(params->attributeOids, "1.3.6.1.4.1.311.13.2.2")) {
        addAttribute("1.3.6.1.4.1.311.13.2.2", cspValue(provider->name(), strings));
    }
    if (!params->nameValuePairs.empty()) {
        addAttribute("1.3.6.1.4.1.311.13.2.1", nameValuePairsValue(params->nameValuePairs, strings));
    }
    if (listed(params->attributeOids, "1.3.6.1.4.1.311.21.20")) {
        addAttribute("1.3.6.1.4.1.311.21.20", tools::encodeClientInfo());
    }
    if (!extensions.empty()) {
        addAttribute("1.2.840.113549.1.9.14", tools::encodeCertExtensions(CERT_EXTENSIONS{
                                                  static_cast<DWORD>(extensions.size()), extensions.data()}));
    }

    CERT_REQUEST_INFO request{};
    request.version = 0;
    request.subject = blobOf(subject);
    request.subjectPublicKeyInfo = *publicKey;
    request.attributeCount = static_cast<DWORD>(requestAttributes.size());
    request.attributes = requestAttributes.empty() ? nullptr : requestAttributes.data();

    const auto set = crypto::CryptoRegistry(boost::weak_ptr<Session>())
                         .impl()
                         ->algorithmParamSet(publicKey->algorithm.oid ? publicKey->algorithm.oid : "");
    if (!set || set->signatureAlgorithm.empty()) {
        KORVO_THROW(crypto::exception::SystemException(static_cast<unsigned long>(0x80090008)));
    }
    CRYPT_ALGORITHM_IDENTIFIER algorithm{strings.oid(set->signatureAlgorithm), {0, nullptr}};
    const std::string der = tools::encodeRequestInfo(context.get(), &request, &algorithm);
    if (der.empty()) {
        KORVO_THROW(crypto::exception::SystemException(static_cast<unsigned long>(0x80090020)));
    }

    auto result = boost::make_shared<Result>();
    result->container = tools::exportContainerName(context.get());
    result->request = base64::encode(der);
    result->exportable = params->exportable;
    result->publicKey.assign(reinterpret_cast<const char*>(publicKey->publicKey.data), publicKey->publicKey.length);
    return result;
}

}  // namespace korvo::plugin::wincrypt
