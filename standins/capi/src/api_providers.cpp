// Providers and provider contexts.
#include "boundary.h"
#include "containers.h"
#include "exports.h"
#include "handles.h"
#include "output.h"
#include "providers.h"

#include <openssl/crypto.h>

#include <cstring>

using namespace capi_standin;

namespace {

// Opens, shares, releases and queries CryptoAPI provider contexts. An acquisition resolves a
// provider and then, by mode, gives out a context without a container, opens a container, deletes
// one or creates one. Later calls trade the handle for its context and read or change it: the
// enumerations keep their position in the context under its cursor mutex, and a right PIN unlocks
// it. The exported bodies run inside guarded and leave through fail, so code after a fail can take
// the tested condition as met.
constexpr DWORD kModeOpen = 0;

// A nullopt has two causes: there is no text, or wideToUtf8 refuses it. A caller that must tell
// them apart has to test for null and empty text first, as CryptAcquireContextW does.
std::optional<std::string> optionalWide(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return std::nullopt;
    }
    return wideToUtf8(text);
}

// The plain name that an acquisition names (plain or unique form), refused when it could act as a path.
std::string requestedContainer(const wchar_t* container) {
    const auto utf8 = wideToUtf8(container);
    if (!utf8) {
        fail(NTE_BAD_KEYSET_PARAM, "container name refused");
    }
    std::string plain = plainContainerName(*utf8);
    // The check has to see the plain form, because that is the string the container store gets; a
    // check before the conversion would test a different one.
    checkContainerName(plain);
    return plain;
}

// Shifts the wanted byte down to the lowest eight bits, which the cast keeps: for 0x00010203,
// index 0 gives 0x03 and index 2 gives 0x01. The index must stay within 0 to 3.
std::uint8_t dwordBytes(DWORD value, int index) {
    return static_cast<std::uint8_t>(value >> (8 * index));
}

// Spells the value out with the least significant byte first, so the caller gets the same four
// bytes whatever the host's byte order: 80 becomes 50 00 00 00 in hexadecimal.
void deliverDword(DWORD value, BYTE* data, DWORD* size) {
    const std::uint8_t bytes[4] = {dwordBytes(value, 0), dwordBytes(value, 1), dwordBytes(value, 2),
                                   dwordBytes(value, 3)};
    deliver(bytes, sizeof bytes, data, size);
}

// The two forms differ in encoding as well as in prefix: the unique form keeps the UTF-8 bytes,
// the plain one is converted to CP1251. A Cyrillic letter takes two bytes in the first and one in
// the second, so a length must be measured on the form that is delivered.
std::string containerText(const std::string& plain, bool unique) {
    return unique ? std::string(kUniquePrefix) + plain : utf8ToCp1251(plain);
}

// Delivers one record per call. CRYPT_FIRST starts at index 0 and wins if CRYPT_NEXT is set too;
// without it, even with flags of 0, the call goes on from the context's cursor.
void enumerateAlgorithms(ProviderContext& context, BYTE* data, DWORD* size, DWORD flags) {
    if ((flags & ~(CRYPT_FIRST | CRYPT_NEXT)) != 0) {
        fail(NTE_BAD_FLAGS);
    }
    const auto& algorithms = familyInfo(context.provider().family).algorithms;
    // Held until the cursor has moved, so that two threads continuing on one context cannot read
    // the same position and get the same record.
    std::lock_guard<std::mutex> lock(context.cursorMutex());
    const std::size_t index = (flags & CRYPT_FIRST) != 0 ? 0 : context.algorithmCursor;
    // The cursor stays where it is at the end, so further calls without CRYPT_FIRST end here
    // again.
    if (index >= algorithms.size()) {
        fail(ERROR_NO_MORE_ITEMS);
    }
    // The zeroed record supplies the final NUL, which strncpy leaves out when a name fills all the
    // bytes it may write; the strlen below depends on it.
    PROV_ENUMALGS record{};
    record.algId = algorithms[index].id;
    record.bitLength = algorithms[index].bits;
    // The name field holds 19 characters and the NUL; longer names are cut. The length counts the NUL, as
    // CryptoAPI's does.
    std::strncpy(record.name, algorithms[index].name, sizeof record.name - 1);
    record.nameLength = static_cast<DWORD>(std::strlen(record.name) + 1);
    deliver(&record, sizeof record, data, size);
    // A size query must not use up a record, so the cursor moves only when a buffer was given. A
    // failure raised in deliver skips this step too, and a retry then gets the same record.
    if (data != nullptr) {
        context.algorithmCursor = index + 1;
    }
}

// Walks a list of names kept in the context. Once a pass has its list, containers created or
// deleted meanwhile do not change it. CRYPT_UNIQUE affects only the form of the name, so it may
// differ between calls of one pass.
void enumerateContainers(ProviderContext& context, BYTE* data, DWORD* size, DWORD flags) {
    if ((flags & ~(CRYPT_FIRST | CRYPT_NEXT | CRYPT_UNIQUE)) != 0) {
        fail(NTE_BAD_FLAGS);
    }
    const bool unique = (flags & CRYPT_UNIQUE) != 0;
    const bool first = (flags & CRYPT_FIRST) != 0;
    const auto listing = [&] {
        // With an empty domain the store is not asked at all, and the enumeration ends with
        // ERROR_NO_MORE_ITEMS.
        return context.provider().domain.empty() ? std::vector<std::string>() : context.store().names();
    };
    std::lock_guard<std::mutex> lock(context.cursorMutex());
    // A size query neither starts a pass nor moves the cursor. Within a pass it measures the whole
    // list, including names already delivered, so it still succeeds after the last name; the end
    // shows only on a call with a buffer.
    if (data == nullptr) {
        // The size query answers for the longest name of the pass, so that one buffer serves every name.
        const std::vector<std::string> names = first || !context.containerPass ? listing() : *context.containerPass;
        if (names.empty()) {
            fail(ERROR_NO_MORE_ITEMS);
        }
        std::size_t longest = 0;
        for (const std::string& name : names) {
            // The added 1 is for the NUL: names of 3 and 7 bytes in the requested form give 8.
            longest = std::max(longest, containerText(name, unique).size() + 1);
        }
        deliver(nullptr, longest, nullptr, size);
        return;
    }
    if (first || !context.containerPass) {
        context.containerPass = listing();
        context.containerCursor = 0;
    }
    if (context.containerCursor >= context.containerPass->size()) {
        fail(ERROR_NO_MORE_ITEMS);
    }
    deliverText(containerText((*context.containerPass)[context.containerCursor], unique), data, size);
    // Comes after the delivery, so that a failure raised there leaves the cursor on the same name
    // for the next try.
    ++context.containerCursor;
}

// Tests the text against the verifier in the container's metadata and unlocks the context with it
// if it fits. When the metadata has no PIN set, whatever text is given counts as right and still
// goes to unlock.
void presentPin(ProviderContext& context, const char* pin, DWORD flags) {
    if (flags > 1) {
        fail(NTE_BAD_FLAGS);
    }
    const std::string& container = context.container();
    const ContainerMeta meta = context.store().meta(container);
    std::string text(pin);
    const bool right = !meta.pin || pinMatches(meta.pinVerifier, text);
    if (right) {
        context.unlock(text);
    }
    // The wipe has to come before the failure, because fail leaves the function; that is why the
    // outcome waits in a variable. OPENSSL_cleanse is used because a compiler may drop a plain
    // memset on memory that is not read again.
    OPENSSL_cleanse(text.data(), text.size());
    if (!right) {
        fail(SCARD_W_WRONG_CHV, "wrong PIN");
    }
}

}  // namespace

// Keeps no cursor: the caller counts the index up from 0 until ERROR_NO_MORE_ITEMS. The type is
// written before the name, so it is set even if delivering the name then fails.
BOOL CryptEnumProviders(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char* name, DWORD* size) {
    return guarded("CryptEnumProviders", std::string(), BOOL(0), [&] {
        if (reserved != nullptr) {
            fail(E_INVALIDARG);
        }
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        const std::vector<Provider> providers = Providers::instance().list();
        if (index >= providers.size()) {
            fail(ERROR_NO_MORE_ITEMS);
        }
        if (type != nullptr) {
            *type = providers[index].type;
        }
        deliverText(utf8ToCp1251(providers[index].name), name, size);
        return BOOL(1);
    });
}

BOOL CryptAcquireContextW(HCRYPTPROV* out, const wchar_t* container, const wchar_t* provider, DWORD type, DWORD flags) {
    return guarded(
        "CryptAcquireContextW", selectorOf(flags), BOOL(0),
        [&] {
            if (out == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            // CRYPT_SILENT is accepted with each mode and changes nothing else here. What remains
            // must equal exactly one mode: CRYPT_NEWKEYSET together with CRYPT_VERIFYCONTEXT
            // matches none of the four and is refused.
            const DWORD mode = flags & ~CRYPT_SILENT;
            if (mode != kModeOpen && mode != CRYPT_VERIFYCONTEXT && mode != CRYPT_NEWKEYSET &&
                mode != CRYPT_DELETEKEYSET) {
                fail(NTE_BAD_FLAGS);
            }
            const bool named = container != nullptr && *container != L'\0';
            std::optional<std::string> providerName;
            if (provider != nullptr && *provider != L'\0') {
                providerName = optionalWide(provider);
                // Text was present, so a nullopt here means that the conversion failed. Passing it
                // on would ask resolve for a provider by type alone, as if no name had been given.
                if (!providerName) {
                    fail(NTE_KEYSET_NOT_DEF, "malformed provider name");
                }
            }
            const Provider resolved = Providers::instance().resolve(providerName, type);
            if (mode == CRYPT_VERIFYCONTEXT) {
                if (named) {
                    fail(NTE_BAD_FLAGS, "a verification context takes no container");
                }
                *out = Handles::instance().addProvider(std::make_shared<ProviderContext>(resolved, std::nullopt));
                return BOOL(1);
            }
            if (!named) {
                fail(mode == CRYPT_NEWKEYSET ? NTE_BAD_KEYSET_PARAM : NTE_BAD_KEYSET, "no container name");
            }
            const std::string plain = requestedContainer(container);
            if (mode == kModeOpen) {
                *out = Handles::instance().addProvider(openContainer(resolved, plain));
                return BOOL(1);
            }
            const ContainerStore store(resolved.domain);
            // Deletion succeeds without a handle: the output keeps the 0 written at the start.
            if (mode == CRYPT_DELETEKEYSET) {
                store.remove(plain);
                return BOOL(1);
            }
            // The PIN may be empty. It is then still passed to create, but there is nothing to
            // unlock with or to wipe.
            std::string pin = newContainerPin();
            store.create(plain, pin);
            auto context = std::make_shared<ProviderContext>(resolved, plain);
            if (!pin.empty()) {
                // The creator has just chosen the PIN, as in the vendor's own dialog.
                context->unlock(pin);
                OPENSSL_cleanse(pin.data(), pin.size());
            }
            *out = Handles::instance().addProvider(std::move(context));
            return BOOL(1);
        },
        [&] {
            // This callback needs its own null test, since the body's refusal of a null output
            // does not cover it.
            if (out != nullptr) {
                *out = 0;
            }
        });
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    return guarded("CryptReleaseContext", std::string(), BOOL(0), [&] {
        // Tested before the release, so that a refused call gives up no reference.
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        Handles::instance().releaseProvider(provider);
        return BOOL(1);
    });
}

BOOL CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags) {
    return guarded("CryptContextAddRef", std::string(), BOOL(0), [&] {
        if (reserved != nullptr) {
            fail(E_INVALIDARG);
        }
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        Handles::instance().addProviderReference(provider);
        return BOOL(1);
    });
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    return guarded("CryptGetProvParam", selectorOf(param), BOOL(0), [&] {
        const auto context = Handles::instance().provider(provider);
        // The two enumerations are handled first because they alone take flags; the parameters
        // after them must come with flags of 0.
        if (param == PP_ENUMALGS) {
            enumerateAlgorithms(*context, data, size, flags);
            return BOOL(1);
        }
        if (param == PP_ENUMCONTAINERS) {
            enumerateContainers(*context, data, size, flags);
            return BOOL(1);
        }
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        switch (param) {
            case PP_NAME:
                deliverText(utf8ToCp1251(context->provider().name), data, size);
                break;
            case PP_VERSION:
                deliverDword(context->provider().version, data, size);
                break;
            case PP_CONTAINER:
                deliverText(containerText(context->container(), false), data, size);
                break;
            case PP_PROVTYPE:
                deliverDword(context->provider().type, data, size);
                break;
            case PP_UNIQUE_CONTAINER:
                deliverText(containerText(context->container(), true), data, size);
                break;
            default:
                fail(NTE_BAD_TYPE);
        }
        return BOOL(1);
    });
}

BOOL CryptSetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags) {
    return guarded("CryptSetProvParam", selectorOf(param), BOOL(0), [&] {
        const auto context = Handles::instance().provider(provider);
        if (data == nullptr) {
            fail(E_INVALIDARG);
        }
        // No length comes with the data, so it must be text ending in a NUL.
        const char* text = reinterpret_cast<const char*>(data);
        switch (param) {
            // The container's metadata holds a single verifier, so both PIN parameters lead to the
            // same check.
            case PP_KEYEXCHANGE_PIN:
            case PP_SIGNATURE_PIN:
                presentPin(*context, text, flags);
                break;
            case PP_KEY_PARAMSET_OID:
                if (flags != 0) {
                    fail(NTE_BAD_FLAGS);
                }
                // The provider's family decides which sets are allowed. A refused OID leaves the
                // context's earlier parameter set in place.
                if (!paramSetAllowed(context->provider().family, text)) {
                    fail(NTE_BAD_DATA, std::string("parameter set not of this provider: ") + text);
                }
                context->setParamSet(text);
                break;
            default:
                fail(NTE_BAD_TYPE);
        }
        return BOOL(1);
    });
}
