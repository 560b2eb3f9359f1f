/*
 * Wraps CryptoAPI calls that read provider and message parameters, translate algorithm
 * identifiers, encode certificate requests, hash data and label certificates. Results of variable
 * size take two calls, the first for the length and the second for the bytes. Failures are treated
 * differently: numeric provider parameters become 0, a friendly name that can't be set gives
 * false, and message parameters, encoding and hashing go through KORVO_WINCRYPT_CHECK.
 */
#include "wincrypt/tools.h"

#include "backend_internal.h"

#include "crypto_core/crypto_constants.h"
#include "shared/converter.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>

#include <algorithm>

namespace korvo::plugin::wincrypt::tools {
namespace {

// The record the library keeps for an OID; null for an empty or unknown one.
PCCRYPT_OID_INFO oidInfo(boost::string_view oid) {
    if (oid.empty()) {
        return nullptr;
    }
    // The copy supplies the ending zero that CryptFindOIDInfo needs and a string_view may lack.
    // The record found belongs to the library and must not be freed.
    std::string text(oid);
    return CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, text.data(), 0);
}

}  // namespace

Buffer exportPublicKeyInfo(::HCRYPTPROV provider) {
    // Asks for the key exchange pair only, the same pair that encodeRequestInfo signs with.
    return CryptExportPublicKeyInfoEx(provider, AT_KEYEXCHANGE, internal::standardEncoding);
}

std::string exportContainerName(::HCRYPTPROV provider) {
    // The unique name is preferred, and the plain container name serves only when the first query
    // gives an empty text.
    std::string name = CryptGetProvParamEx(provider, PP_UNIQUE_CONTAINER).str();
    return name.empty() ? CryptGetProvParamEx(provider, PP_CONTAINER).str() : name;
}

std::string exportProviderName(::HCRYPTPROV provider) {
    return CryptGetProvParamEx(provider, PP_NAME).str();
}

DWORD exportProviderType(::HCRYPTPROV provider) {
    DWORD length = 0;
    // The first call only asks whether the parameter exists; its length is then replaced by the
    // size of the local variable. A result of 0 means that the type could not be read.
    if (!CryptGetProvParam(provider, PP_PROVTYPE, nullptr, &length, 0) || length == 0) {
        return 0;
    }
    DWORD type = 0;
    length = sizeof(type);
    return CryptGetProvParam(provider, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &length, 0) ? type : 0;
}

DWORD param(::HCRYPTPROV provider, DWORD parameter) {
    DWORD value = 0;
    DWORD length = 0;
    // The size must match exactly, so an 8-byte parameter gives 0 and never reaches the 4-byte
    // value. Callers can't tell a failure from a parameter that is really 0.
    if (!CryptGetProvParam(provider, parameter, nullptr, &length, 0) || length != sizeof(value)) {
        return 0;
    }
    return CryptGetProvParam(provider, parameter, reinterpret_cast<BYTE*>(&value), &length, 0) ? value : 0;
}

DWORD param(::HCRYPTMSG message, DWORD parameter) {
    DWORD value = 0;
    // The size is fixed, so one call is enough; use this only for parameters that fit a DWORD.
    DWORD length = sizeof(value);
    KORVO_WINCRYPT_CHECK(CryptMsgGetParam, message, parameter, 0, &value, &length);
    return value;
}

boost::optional<ALG_ID> oid_to_alg_id(boost::string_view oid) {
    const PCCRYPT_OID_INFO info = oidInfo(oid);
    if (info == nullptr) {
        return boost::none;
    }
    return info->algId;
}

// Uses the program's own alias table, not the library's records that oid_to_alg_id reads, so an
// algorithm known in one direction may be missing in the other.
boost::optional<std::string> alg_id_to_oid(const ALG_ID& algorithm) {
    const auto& aliases = crypto::constant::alg_id_aliases;
    const auto found = aliases.find(algorithm);
    if (found == aliases.end()) {
        return boost::none;
    }
    return found->second;
}

bool check_blob(const CRYPT_BIT_BLOB* blob) {
    return blob != nullptr && blob->data != nullptr && blob->length != 0;
}

bool check_blob(const CRYPTOAPI_BLOB* blob) {
    return blob != nullptr && blob->data != nullptr && blob->length != 0;
}

std::string encodeRequestInfo(::HCRYPTPROV provider, CERT_REQUEST_INFO* request,
                              CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm) {
    // The null output pointer makes this call report the needed size only.
    DWORD length = 0;
    KORVO_WINCRYPT_CHECK(CryptSignAndEncodeCertificate, provider, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                         X509_CERT_REQUEST_TO_BE_SIGNED, request, signatureAlgorithm, nullptr, nullptr, &length);
    std::string encoded(length, '\0');
    KORVO_WINCRYPT_CHECK(CryptSignAndEncodeCertificate, provider, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                         X509_CERT_REQUEST_TO_BE_SIGNED, request, signatureAlgorithm, nullptr,
                         reinterpret_cast<BYTE*>(encoded.data()), &length);
    // The first length may be an upper bound: if it was 512 and the second call wrote 510 bytes,
    // the two spare zeros are cut off. The minimum keeps the string from growing.
    encoded.resize(std::min<std::size_t>(length, encoded.size()));
    return encoded;
}

std::string hash(::HCRYPTPROV provider, boost::string_view oid, boost::string_view data) {
    const PCCRYPT_OID_INFO info = oidInfo(oid);
    // An empty OID ends here too, since oidInfo gives null for it.
    if (info == nullptr) {
        raiseLastError("CryptFindOIDInfo", BOOST_CURRENT_LOCATION);
    }
    // The wrapper destroys the hash object on each way out, including an exception from the calls
    // below.
    HCRYPTHASH digest;
    KORVO_WINCRYPT_CHECK(CryptCreateHash, provider, info->algId, 0, 0, digest.put());
    // The cast only satisfies the signature of CryptHashData, which reads the bytes and does not
    // change them.
    KORVO_WINCRYPT_CHECK(CryptHashData, digest.get(), reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                         static_cast<DWORD>(data.size()), 0);
    DWORD length = 0;
    KORVO_WINCRYPT_CHECK(CryptGetHashParam, digest.get(), HP_HASHVAL, nullptr, &length, 0);
    std::string value(length, '\0');
    KORVO_WINCRYPT_CHECK(CryptGetHashParam, digest.get(), HP_HASHVAL, reinterpret_cast<BYTE*>(value.data()), &length,
                         0);
    value.resize(std::min<std::size_t>(length, value.size()));
    return value;
}

bool setCertificateFriendlyName(PCCERT_CONTEXT certificate, boost::string_view utf8Name) {
    // An empty name leaves a friendly name set earlier untouched.
    if (utf8Name.empty()) {
        return false;
    }
    // The blob below only points into this string, which must live until the property is set. Its
    // length is in bytes: "abc" counts four characters with the zero, so 8 bytes with a two-byte
    // wchar_t and 16 with a four-byte one.
    std::wstring name = converter::utf8_to_utf16(utf8Name);
    // The stored text ends with its wide zero.
    const CRYPTOAPI_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)),
                              reinterpret_cast<BYTE*>(name.data())};
    if (CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob)) {
        return true;
    }
    BOOST_LOG_TRIVIAL(warning) << "wincrypt: can't set 'friendlyname' to certificate: " << GetLastErrorEx();
    return false;
}

}  // namespace korvo::plugin::wincrypt::tools
