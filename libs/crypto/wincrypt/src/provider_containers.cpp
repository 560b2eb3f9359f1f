/*
 * Enumerates, finds and deletes the key containers of a CSP and lists its algorithms, by walking
 * CryptGetProvParam from a first to a next flag. The static methods work for any IProvider and
 * read plain container names as CP1251. The member containers() asks for unique names and reads
 * them as UTF-8, so the two kinds of names should not be compared with each other. Failures are
 * logged and give an empty result instead of an exception.
 */
#include "wincrypt/provider.h"

#include "backend_internal.h"

#include "shared/converter.h"
#include "shared/tools.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/log/trivial.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvo::plugin::wincrypt {
namespace {

constexpr DWORD uniqueNames = CRYPT_UNIQUE;
// Capacity of the name array in the record, used as the upper bound when the name is copied out.
constexpr std::size_t algorithmNameField = sizeof(PROV_ENUMALGS::name);

// The container names the context enumerates, in the library's order: a size query, then one name per call into
// one buffer of that size until the library reports no more.
std::vector<std::string> enumerateContainers(::HCRYPTPROV context, DWORD first, DWORD next) {
    std::vector<std::string> names;
    DWORD size = 0;
    // With a null buffer the library reports the room its longest name needs, so one buffer serves
    // the whole enumeration.
    if (!CryptGetProvParam(context, PP_ENUMCONTAINERS, nullptr, &size, first) || size == 0) {
        return names;
    }
    std::vector<BYTE> buffer(size);
    // Only the first call may carry the first flag, as it restarts the enumeration; repeating it
    // would return the same name without end.
    for (DWORD flags = first;; flags = next) {
        // Set again for each call, because the library overwrites it with the length of the name
        // just returned.
        DWORD length = size;
        if (!CryptGetProvParam(context, PP_ENUMCONTAINERS, buffer.data(), &length, flags)) {
            break;
        }
        const auto* text = reinterpret_cast<const char*>(buffer.data());
        // strnlen stops at the terminating zero, or at the end of the buffer if there is none.
        const std::string name(text, strnlen(text, std::min<std::size_t>(length, buffer.size())));
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// The file-name part of a filter taken as a path: what follows its last "/".
std::wstring fileNamePart(const std::wstring& filter) {
    // "media/keys/box1" gives "box1", and "box1" without a slash stays whole.
    const std::size_t slash = filter.rfind(L'/');
    return slash == std::wstring::npos ? filter : filter.substr(slash + 1);
}

}  // namespace

namespace internal {

std::string algorithmName(const PROV_ENUMALGS& record) {
    // The length counts the terminating zero, as CryptoAPI's does; a length that does not is taken as it is.
    std::string name(record.name, std::min<std::size_t>(record.nameLength, algorithmNameField));
    if (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    return name;
}

}  // namespace internal

std::set<std::wstring> Provider::containers(const IProvider& provider) {
    std::set<std::wstring> containers;
    try {
        const HCRYPTPROV context(provider, nullptr);
        for (const std::string& name : enumerateContainers(context.get(), CRYPT_FIRST, CRYPT_NEXT)) {
            containers.insert(plugin::converter::cp1251_to_utf16(name));
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt:  get provider containers failed, provider: "
                                   << internal::logName(provider);
        return {};
    }
    return containers;
}

// Unlike the static overload this returns unique names, which container(key) and certificates()
// use to open the containers one by one.
std::set<std::wstring> Provider::containers() const {
    std::set<std::wstring> containers;
    try {
        const HCRYPTPROV context(*this, nullptr);
        for (const std::string& name :
             enumerateContainers(context.get(), CRYPT_FIRST | uniqueNames, CRYPT_NEXT | uniqueNames)) {
            containers.insert(plugin::converter::utf8_to_utf16(name));
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider containers failed, provider: "
                                   << internal::logName(*this);
        return {};
    }
    return containers;
}

// Selects by a part of the name, without regard to case: the filter "store/Ab" becomes "ab" and
// matches the container "xAB1". An empty filter selects all.
std::set<std::wstring> Provider::containers(const IProvider& provider, const std::wstring& filter) {
    std::set<std::wstring> all = containers(provider);
    if (filter.empty()) {
        return all;
    }
    const std::wstring key = plugin::tools::lowered(fileNamePart(filter));
    std::set<std::wstring> selected;
    for (const std::wstring& container : all) {
        if (plugin::tools::lowered(container).find(key) != std::wstring::npos) {
            selected.insert(container);
        }
    }
    return selected;
}

boost::optional<std::wstring> Provider::container(const IProvider& provider, const std::wstring& name) {
    try {
        const HCRYPTPROV context(provider, nullptr);
        const std::wstring key = plugin::tools::lowered(fileNamePart(name));
        // The first match in the library's order is returned, without the sorting that
        // containers() brings. No match and a failure both end in none.
        for (const std::string& found : enumerateContainers(context.get(), CRYPT_FIRST, CRYPT_NEXT)) {
            const std::wstring container = plugin::converter::cp1251_to_utf16(found);
            if (plugin::tools::lowered(container).find(key) != std::wstring::npos) {
                return container;
            }
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider container failed, provider: "
                                   << internal::logName(provider);
    }
    return boost::none;
}

// An empty filter deletes nothing, the opposite of containers(), where it selects everything.
void Provider::deleteContainers(const IProvider& provider, const std::wstring& filter) {
    if (filter.empty()) {
        return;
    }
    try {
        // Only the container of exactly that name: a part of a name would delete the keys of others.
        const std::wstring name = fileNamePart(filter);
        for (const std::wstring& container : containers(provider)) {
            // The comparison respects case, unlike the searches above, because a deleted key
            // cannot be brought back.
            if (container != name) {
                continue;
            }
            // Each deletion has its own try, so a container that cannot be deleted is logged and
            // the loop goes on.
            try {
                ::HCRYPTPROV deleted = 0;
                // With CRYPT_DELETEKEYSET the call removes the key set and leaves no usable handle
                // behind, so there is nothing to release afterwards.
                KORVO_WINCRYPT_CHECK(CryptAcquireContextW, &deleted, container.c_str(), provider.name().c_str(),
                                     static_cast<DWORD>(provider.type()), CRYPT_DELETEKEYSET);
            } catch (const std::exception& e) {
                BOOST_LOG_TRIVIAL(warning)
                    << "wincrypt: delete container failed, provider: " << internal::logName(provider)
                    << ", container: " << plugin::converter::utf16_to_utf8(container) << ", reason: " << e.what();
            }
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: delete container failed, provider: " << internal::logName(provider)
                                   << ", reason: " << e.what();
    }
}

std::set<std::string> Provider::algorithms() const {
    std::set<std::string> algorithms;
    try {
        const HCRYPTPROV context(*this, nullptr);
        if (context.empty()) {
            return algorithms;
        }
        for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
            // Cleared for each call, so nothing of the previous algorithm can remain in the
            // record.
            PROV_ENUMALGS record{};
            DWORD length = sizeof record;
            if (!CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&record), &length, flags)) {
                break;
            }
            // The OID is preferred. An algorithm without one is listed under its own name, so the
            // set can mix both, and a record with neither is skipped.
            if (const auto oid = tools::alg_id_to_oid(record.algId)) {
                algorithms.insert(*oid);
            } else if (record.nameLength != 0) {
                algorithms.insert(internal::algorithmName(record));
            }
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider algoritms failed, provider: " << internal::logName(*this);
        return {};
    }
    return algorithms;
}

}  // namespace korvo::plugin::wincrypt
