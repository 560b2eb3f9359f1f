#include "wincrypt/wincrypt_ex.h"

#include "crypto_core/crypto_constants.h"
#include "shared/converter.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_handler.h"
#include "wincrypt/wincrypt_loader.h"

#include <boost/assert/source_location.hpp>

#include <algorithm>
#include <utility>

namespace korvo::plugin::wincrypt {
namespace {

using internal::Handler;
namespace constant = crypto::constant;

// Names under which the library reports providers, and the names the system uses for them; tested in key order.
const std::map<std::string, std::string> providerAliases = {
    {constant::registry_provider_crypto_pro_alias_name, constant::registry_provider_crypto_pro},
    {constant::registry_provider_crypto_pro_2012_alias_name, constant::registry_provider_crypto_pro_2012},
    {constant::registry_provider_crypto_pro_2012_ext_alias_name, constant::registry_provider_crypto_pro_2012_ext},
};

// Which lengths of a size query a function goes on to read.
enum class Accept {
    Any,      // 0 too: the read gets a buffer of no bytes
    NonZero,  // 0 is an empty result
    Bounded,  // only check_bounds lengths; others are an empty result
};

// What a failed call gives.
enum class OnFailure { Empty, Raise };

struct TwoCall {
    const char* function;
    Accept accept;
    OnFailure onFailure;
    // Text results end in a terminating character that the result leaves out.
    bool dropLast;
};

boost::shared_ptr<WincryptLoader> library() {
    return Handler::get(Handler::get());
}

// A size query, then a read into a buffer of that size. `call(data, &length)` makes one library call; a failure
// is raised right after the failing call, while the library's last error is still that call's.
template <typename Call>
Buffer fetch(const TwoCall& how, Call call) {
    const auto fail = [&how] {
        if (how.onFailure == OnFailure::Raise) {
            raiseLastError(how.function, BOOST_CURRENT_LOCATION);
        }
        return Buffer();
    };
    DWORD length = 0;
    if (!call(nullptr, &length)) {
        return fail();
    }
    if ((how.accept == Accept::NonZero && length == 0) || (how.accept == Accept::Bounded && !check_bounds(length))) {
        return Buffer();
    }
    Buffer buffer(length);
    if (!call(buffer.data(), &length)) {
        return fail();
    }
    // The read may report fewer bytes than the query did, never more than the buffer holds.
    std::size_t size = std::min<std::size_t>(length, buffer.size());
    if (how.dropLast && size > 0) {
        --size;
    }
    buffer.truncate(size);
    return buffer;
}

}  // namespace

bool check_bounds(DWORD length) {
    return length >= 2 && length <= maxResultLength;
}

std::string providerAlias(std::string name) {
    for (const auto& [alias, systemName] : providerAliases) {
        if (name.find(alias) != std::string::npos) {
            name = systemName;
        }
    }
    return name;
}

std::map<DWORD, std::wstring> EnumProvidersEx() {
    std::map<DWORD, std::wstring> providers;
    // No library check: without the library the loader finds no function, and the list stays empty.
    const auto loader = Handler::get(Handler::Type::CryptoPro);
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD count = 0;
        if (!loader->CryptEnumProviders(index, nullptr, 0, &type, nullptr, &count) || count == 0) {
            break;
        }
        std::string name(count, '\0');
        if (!loader->CryptEnumProviders(index, nullptr, 0, &type, name.data(), &count)) {
            continue;
        }
        name.resize(std::min<std::size_t>(count, name.size()));
        name = providerAlias(std::move(name));
        if (!name.empty() && name.back() == '\0') {
            name.pop_back();
        }
        providers.emplace(type, converter::cp1251_to_utf16(name));
    }
    return providers;
}

std::wstring CertGetNameStringWEx(PCCERT_CONTEXT certificate, int type, bool issuer, const char* typePara) {
    const auto loader = library();
    const DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
    auto* parameter = const_cast<char*>(typePara);
    const DWORD count = loader->CertGetNameStringW(certificate, static_cast<DWORD>(type), flags, parameter, nullptr, 0);
    if (count == 0) {
        return std::wstring();
    }
    std::wstring name(count, L'\0');
    const DWORD written =
        loader->CertGetNameStringW(certificate, static_cast<DWORD>(type), flags, parameter, name.data(), count);
    // A read that failed has written nothing: no name of blanks for it.
    if (written == 0) {
        return std::wstring();
    }
    name.resize(std::min(written, count) - 1);
    return name;
}

Buffer CryptGetKeyParamEx(HCRYPTKEY key, DWORD param) {
    const auto loader = library();
    return fetch({"CryptGetKeyParam", Accept::NonZero, OnFailure::Empty, false},
                 [&](BYTE* data, DWORD* length) { return loader->CryptGetKeyParam(key, param, data, length, 0); });
}

Buffer CryptDecodeObjectEx(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedLength) {
    const auto loader = library();
    return fetch({"CryptDecodeObject", Accept::Bounded, OnFailure::Empty, true}, [&](BYTE* data, DWORD* length) {
        return loader->CryptDecodeObject(encoding, structType, encoded, encodedLength, 0, data, length);
    });
}

Buffer CryptGetProvParamEx(HCRYPTPROV provider, DWORD param) {
    const auto loader = library();
    Buffer result =
        fetch({"CryptGetProvParam", Accept::NonZero, OnFailure::Empty, true},
              [&](BYTE* data, DWORD* length) { return loader->CryptGetProvParam(provider, param, data, length, 0); });
    if (param == PP_NAME && !result.empty()) {
        return Buffer(providerAlias(result.str()));
    }
    return result;
}

Buffer CertGetCertificateContextPropertyEx(PCCERT_CONTEXT certificate, DWORD propertyId) {
    const auto loader = library();
    return fetch({"CertGetCertificateContextProperty", Accept::Bounded, OnFailure::Empty, true},
                 [&](BYTE* data, DWORD* length) {
                     return loader->CertGetCertificateContextProperty(certificate, propertyId, data, length);
                 });
}

Buffer CryptEncodeObjectEx(DWORD encoding, const char* structType, const void* structInfo) {
    const auto loader = library();
    return fetch({"CryptEncodeObject", Accept::NonZero, OnFailure::Raise, false}, [&](BYTE* data, DWORD* length) {
        return loader->CryptEncodeObject(encoding, structType, structInfo, data, length);
    });
}

Buffer CryptExportPublicKeyInfoEx(HCRYPTPROV provider, DWORD keySpec, DWORD encoding) {
    const auto loader = library();
    return fetch({"CryptExportPublicKeyInfo", Accept::Bounded, OnFailure::Raise, false},
                 [&](BYTE* data, DWORD* length) {
                     return loader->CryptExportPublicKeyInfo(provider, keySpec, encoding,
                                                             reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(data), length);
                 });
}

Buffer CryptMsgGetParamEx(HCRYPTMSG message, DWORD paramType, DWORD index) {
    const auto loader = library();
    return fetch({"CryptMsgGetParam", Accept::Any, OnFailure::Raise, false}, [&](BYTE* data, DWORD* length) {
        return loader->CryptMsgGetParam(message, paramType, index, data, length);
    });
}

}  // namespace korvo::plugin::wincrypt
