#pragma once

#include <wincrypt/buffer.h>
#include <wincrypt_abi/capi_abi.h>

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <map>
#include <set>
#include <string>

// Variable-length results of the CryptoAPI library, fetched by a size query and a read of that size.
namespace korvo::plugin::wincrypt {

// The largest result the back end takes from the library.
constexpr DWORD maxResultLength = 102400;
// Whether a length the library reports is one the back end takes: from 2 to 102 400 bytes. Checked before anything
// is allocated.
bool check_bounds(DWORD length);

// The CSPs the library reports, by type; the first of each type wins. Never fails: without the library, empty.
std::map<DWORD, std::wstring> EnumProvidersEx();

// The two-call functions. They go through the same library check as every call (CryptoException 30004). The first
// five answer an empty result when a call fails; the last three throw SystemException.

// The certificate's name of that type, without its terminating character.
std::wstring CertGetNameStringWEx(PCCERT_CONTEXT certificate, int type, bool issuer, const char* typePara);
Buffer CryptGetKeyParamEx(::HCRYPTKEY key, DWORD param);
// Decoded structure; its pointers point into the buffer. The last byte is dropped.
Buffer CryptDecodeObjectEx(DWORD encoding, const char* structType, const BYTE* encoded, DWORD length);
// The parameter without its last byte; a provider name (PP_NAME) also passes through the provider aliases.
Buffer CryptGetProvParamEx(::HCRYPTPROV provider, DWORD param);
Buffer CertGetCertificateContextPropertyEx(PCCERT_CONTEXT certificate, DWORD propertyId);
Buffer CryptEncodeObjectEx(DWORD encoding, const char* structType, const void* structInfo);
// The key's CERT_PUBLIC_KEY_INFO, its pointers into the buffer; empty for a length outside the bounds.
Buffer CryptExportPublicKeyInfoEx(::HCRYPTPROV provider, DWORD keySpec, DWORD encoding);
Buffer CryptMsgGetParamEx(::HCRYPTMSG message, DWORD paramType, DWORD index);

// The certificates of a system store, each a CryptoAPI certificate over its own reference; an empty name gives none
// without a call. CryptoException 30010 for a name that is not one of the system stores (the library never sees
// it), SystemException when the store cannot be opened.
std::set<boost::shared_ptr<crypto::ICertificate>> CertEnumCertificatesInStoreEx(
    boost::string_view storeName, const crypto::ContainerPasswordPrompt* prompt = nullptr);

// The name the system uses for a provider that the library reports under an alias; other names unchanged.
std::string providerAlias(std::string name);

}  // namespace korvo::plugin::wincrypt
