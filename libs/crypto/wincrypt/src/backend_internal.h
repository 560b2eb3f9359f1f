#pragma once

#include "crypto_core/i_provider.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <map>
#include <string>
#include <vector>

// What the back end's source files share.
namespace korvo::plugin::wincrypt::internal {

// The rows of the provider table, in table order.
const std::vector<boost::shared_ptr<crypto::IProvider::Info>>& providerRows();
// The provider table's row for a CSP name (wide); empty when no row matches or the name has no CP1251 form.
boost::shared_ptr<crypto::IProvider::Info> providerRow(const std::wstring& name);
// The key a container's certificate and public key belong to: the key-exchange key when there is one, else the
// signature key when there is one, else the key-exchange key.
DWORD keySpec(::HCRYPTPROV context);
// Wide text in CP1251 for names and log lines: a character CP1251 lacks becomes "?" instead of failing.
std::string displayCp1251(boost::wstring_view text);
// Lower case by the global locale.
std::wstring lowered(std::wstring text);
// For each provider family, the CSP type that serves each certificate algorithm OID; a later row of the provider
// table wins.
const std::map<crypto::IProvider::Family, std::map<std::string, crypto::IProvider::Type>>&
categoryAlgorithmToProviderTypes();
// The system store a name means, case folded; none for any other name, which must never reach the library.
boost::optional<std::string> knownStore(boost::string_view name);

}  // namespace korvo::plugin::wincrypt::internal
