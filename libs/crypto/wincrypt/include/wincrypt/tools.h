#pragma once

#include <wincrypt/buffer.h>
#include <wincrypt_abi/capi_abi.h>

#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <string>

// Small CryptoAPI operations that the certificate, provider, key, request and signature classes share. The encoders
// return the library's DER and raise SystemException, naming the function, when it refuses the value.
namespace korvo::plugin::wincrypt::tools {

// A name value of UTF-8 string type from wide text.
std::string encodeString(const std::wstring& text);
std::string encodeOctetString(boost::string_view bytes);
std::string encodeNamValuePair(const CRYPT_ENROLLMENT_NAME_VALUE_PAIR& pair);
std::string encodeCertNameInfo(const CERT_NAME_INFO& name);
std::string encodeCertKeyAttributesInfo(const CERT_KEY_ATTRIBUTES_INFO& attributes);
std::string encodeKeyUsage(const CRYPT_BIT_BLOB& usage);
std::string encodeEnhKeyUsage(const CTL_USAGE& usage);
std::string encodeAltNameInfo(const CERT_ALT_NAME_INFO& names);
std::string encodeCertPoliciesInfo(const CERT_POLICIES_INFO& policies);
std::string encodeSubjectNameIdentifier(const CRYPTOAPI_BLOB& identifier);
std::string encodeCspProvider(const CRYPT_CSP_PROVIDER& provider);
std::string encodeTime(const FILETIME& time);
std::string encodeInteger(DWORD value);
std::string encodeCertExtensions(const CERT_EXTENSIONS& extensions);
// The operating system's name and version as a name value.
std::string encodeOsVersion();
// A sequence of the integer 5 and the host, login and executable names of this computer's user agent.
std::string encodeClientInfo();
// A sequence of the two times, each as a choice of time.
std::string encodePrivateKeyUsagePeriod(const CERT_PRIVATE_KEY_VALIDITY& period);

// The provider's key-exchange key as a CERT_PUBLIC_KEY_INFO whose pointers point into the buffer; SystemException
// when the library refuses, empty for a length outside the accepted bounds.
Buffer exportPublicKeyInfo(::HCRYPTPROV provider);
// The unique container name (UTF-8), or the plain one (CP1251) when the provider reports no unique name.
std::string exportContainerName(::HCRYPTPROV provider);
// The provider's name (CP1251), under the system's name when the library reports an alias.
std::string exportProviderName(::HCRYPTPROV provider);
// The provider type; 0 when it cannot be read.
DWORD exportProviderType(::HCRYPTPROV provider);
// A 4-byte provider parameter; 0 unless the library reports exactly 4 bytes and reads them.
DWORD param(::HCRYPTPROV provider, DWORD parameter);
// A 4-byte message parameter at index 0; SystemException when it cannot be read.
DWORD param(::HCRYPTMSG message, DWORD parameter);

// The algorithm number the library knows for an OID; none for an empty or unknown OID.
boost::optional<ALG_ID> oid_to_alg_id(boost::string_view oid);
// The OID of an algorithm number by the crypto core's alias table; none when it has no row.
boost::optional<std::string> alg_id_to_oid(const ALG_ID& algorithm);

// The blob points at some bytes.
bool check_blob(const CRYPT_BIT_BLOB* blob);
bool check_blob(const CRYPTOAPI_BLOB* blob);

// The PKCS#10 request signed with the provider's key-exchange key, in DER; SystemException when refused.
std::string encodeRequestInfo(::HCRYPTPROV provider, CERT_REQUEST_INFO* request,
                              CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm);
// The digest of the data with the hash algorithm of the OID on the provider; SystemException for an OID the
// library does not know and for any failed step.
std::string hash(::HCRYPTPROV provider, boost::string_view oid, boost::string_view data);

// Sets the certificate's friendly name; false for an empty name (nothing done) and when the library refuses
// (logged with its error).
bool setCertificateFriendlyName(PCCERT_CONTEXT certificate, boost::string_view utf8Name);

}  // namespace korvo::plugin::wincrypt::tools
