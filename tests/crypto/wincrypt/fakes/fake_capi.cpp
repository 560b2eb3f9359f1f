// A scripted CryptoAPI library for the binding's tests: the two-call functions answer the sizes a test plans,
// providers and message texts are what a test adds. It exports a few functions under their plain names only and
// lacks most of the others, so that the loader meets both.
#include "fake_control.h"

#include <wincrypt_abi/capi_abi.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// C linkage keeps the plain, unmangled name that a lookup by symbol name needs, and default
// visibility exports the function even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What one function answers. A function that was never planned gets these defaults: its size query
// succeeds with 0 and nothing fails.
struct Plan {
    uint32_t reported = 0;
    uint32_t failAt = FAKE_FAIL_NEVER;
    uint32_t error = 0;
    bool hasPayload = false;
    std::string payload;
    // Offsets of the payload's pointers, each stored as an offset into the payload until it is written.
    std::vector<uint32_t> pointers;
};

struct Provider {
    DWORD type;
    std::string name;
    bool failRead;
};

// The script and the record of one process, shared by the control functions and the fake API. The
// mutex guards every field, so code reading or changing one must hold it; the last error lives
// outside, per thread.
struct State {
    std::mutex mutex;
    std::map<std::string, Plan> plans;
    std::map<std::string, uint32_t> calls;
    std::vector<Provider> providers;
    std::map<DWORD, std::string> messages;
    std::set<void*> texts;
    // Where the last call of a function came from.
    std::map<std::string, const void*> callers;
    uint32_t chainFlags = 0;
    uint32_t chainParametersSize = 0;
};

// Built on first use, so a call made during another object's static initialisation still finds it
// ready.
State& state() {
    static State instance;
    return instance;
}

// Per thread, as the real last error is, so it needs no lock. A reset leaves it alone: a test that
// depends on its starting value has to set it.
thread_local DWORD lastError = 0;

// Counts the call before anything can fail, so refused calls count too. The plan is returned as a
// copy, letting the caller work on it after the lock is gone. The mutex is not recursive: never
// call this while holding it.
Plan called(const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[function];
    return s.plans[function];
}

std::string pattern(uint32_t length) {
    std::string bytes(length, '\0');
    // Writing the bound as i + 1 < length keeps length 0 from wrapping round. The last byte stays
    // zero: length 4 gives "abc" and a zero.
    for (uint32_t i = 0; i + 1 < length; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// A CERT_PUBLIC_KEY_INFO whose pointers point into the caller's buffer at `base`, as the library writes it.
std::string publicKeyInfo(const BYTE* base) {
    const char oid[] = "1.2.643.7.1.1.1.1";
    // The structure starts at 0, the OID at 48 and the key bytes at 72. The OID takes 18 bytes
    // with its zero and ends at 66, short of the key; the structure itself must not reach past 48.
    std::string image(96, '\0');
    CERT_PUBLIC_KEY_INFO info{};
    info.algorithm.oid = reinterpret_cast<char*>(const_cast<BYTE*>(base) + 48);
    info.publicKey.length = 4;
    info.publicKey.data = const_cast<BYTE*>(base) + 72;
    std::memcpy(&image[0], &info, sizeof info);
    std::memcpy(&image[48], oid, sizeof oid);
    std::memcpy(&image[72], "\x01\x02\x03\x04", 4);
    return image;
}

// The size protocol: a null buffer asks for the size, a buffer gets the bytes.
BOOL twoCall(const char* function, void* out, DWORD* size) {
    const Plan plan = called(function);
    const bool query = out == nullptr;
    // A planned failure leaves both the size and the buffer as the caller passed them.
    if ((query && plan.failAt == FAKE_FAIL_QUERY) || (!query && plan.failAt == FAKE_FAIL_READ)) {
        lastError = plan.error;
        return 0;
    }
    if (query) {
        *size = plan.reported;
        return 1;
    }
    std::string bytes = plan.hasPayload ? plan.payload : pattern(plan.reported);
    // A payload set by the test wins over the built-in structure. Without one the read yields 96
    // bytes whatever size was planned, so a query may report 102400 and the read then shortens it
    // to 96.
    if (!plan.hasPayload && std::strcmp(function, "CryptExportPublicKeyInfo") == 0) {
        bytes = publicKeyInfo(static_cast<const BYTE*>(out));
    }
    // Turns stored offsets into addresses now that the buffer is known: an offset of 16 with the
    // buffer at 0x1000 becomes 0x1010. Each slot is 8 bytes wide and must lie wholly inside the
    // bytes. The copies through memcpy allow slots at unaligned positions.
    for (const uint32_t at : plan.pointers) {
        uint64_t offset = 0;
        std::memcpy(&offset, &bytes[at], sizeof offset);
        const uint64_t address = reinterpret_cast<uintptr_t>(out) + offset;
        std::memcpy(&bytes[at], &address, sizeof address);
    }
    // Compares with the bytes really to be written, not the planned size. A short buffer stays
    // untouched and the needed size is handed back, as the real protocol does.
    if (*size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        lastError = ERROR_MORE_DATA;
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return 1;
}

}  // namespace

// Texts already handed out stay registered, because they are still allocated and LocalFree must
// recognise them. The recorded callers and chain request stay as well.
FAKE_EXPORT void fake_reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.plans.clear();
    s.calls.clear();
    s.providers.clear();
    s.messages.clear();
}

// Replaces size, failure point and error but keeps an earlier payload, which still supplies the
// bytes of a read.
FAKE_EXPORT void fake_plan(const char* function, uint32_t reported, uint32_t failAt, uint32_t error) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Plan& plan = s.plans[function];
    plan.reported = reported;
    plan.failAt = failAt;
    plan.error = error;
}

// Sets the reported size to the payload's length and keeps any planned failure. It drops the
// pointer offsets, so fake_payload_pointers has to be called after it.
FAKE_EXPORT void fake_payload(const char* function, const void* bytes, uint32_t length) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Plan& plan = s.plans[function];
    plan.hasPayload = true;
    plan.payload.assign(static_cast<const char*>(bytes), length);
    plan.reported = length;
    plan.pointers.clear();
}

FAKE_EXPORT void fake_payload_pointers(const char* function, const uint32_t* offsets, uint32_t count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.plans[function].pointers.assign(offsets, offsets + count);
}

FAKE_EXPORT uint32_t fake_calls(const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[function];
}

// Null until the function has been called; only GetLastError and FormatMessage record their
// caller.
FAKE_EXPORT const void* fake_caller(const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.callers.find(function);
    return found != s.callers.end() ? found->second : nullptr;
}

// The name is taken by length, so it may lack a terminator or hold several zeros, and the listing
// reports exactly those bytes.
FAKE_EXPORT void fake_provider(uint32_t type, const void* name, uint32_t length, int failRead) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.providers.push_back({type, std::string(static_cast<const char*>(name), length), failRead != 0});
}

FAKE_EXPORT void fake_message(uint32_t code, const char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.messages[code] = text;
}

// Counts texts given out by FormatMessage and not yet returned through LocalFree.
FAKE_EXPORT uint32_t fake_outstanding() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<uint32_t>(s.texts.size());
}

FAKE_EXPORT void fake_chain_request(uint32_t* flags, uint32_t* parametersSize) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *flags = s.chainFlags;
    *parametersSize = s.chainParametersSize;
}

FAKE_EXPORT BOOL CryptEnumProviders(DWORD index, DWORD*, DWORD, DWORD* type, char* name, DWORD* count) {
    Provider provider;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The call that runs off the end counts too: eight providers, each queried and read, plus
        // the final query make 17.
        ++s.calls["CryptEnumProviders"];
        if (index >= s.providers.size()) {
            lastError = ERROR_NO_MORE_ITEMS;
            return 0;
        }
        provider = s.providers[index];
    }
    *type = provider.type;
    if (name == nullptr) {
        *count = static_cast<DWORD>(provider.name.size());
        return 1;
    }
    // An unreadable provider still answers its size query, so the failure shows only in the second
    // call.
    if (provider.failRead || *count < provider.name.size()) {
        lastError = provider.failRead ? NTE_FAIL : ERROR_MORE_DATA;
        return 0;
    }
    std::memcpy(name, provider.name.data(), provider.name.size());
    *count = static_cast<DWORD>(provider.name.size());
    return 1;
}

FAKE_EXPORT BOOL CryptGetKeyParam(HCRYPTKEY, DWORD, BYTE* data, DWORD* length, DWORD) {
    return twoCall("CryptGetKeyParam", data, length);
}

FAKE_EXPORT BOOL CryptDecodeObject(DWORD, const char*, const BYTE*, DWORD, DWORD, void* info, DWORD* length) {
    return twoCall("CryptDecodeObject", info, length);
}

FAKE_EXPORT BOOL CryptGetProvParam(HCRYPTPROV, DWORD, BYTE* data, DWORD* length, DWORD) {
    return twoCall("CryptGetProvParam", data, length);
}

FAKE_EXPORT BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT, DWORD, void* data, DWORD* length) {
    return twoCall("CertGetCertificateContextProperty", data, length);
}

FAKE_EXPORT BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT, DWORD, CERT_ENHKEY_USAGE* usage, DWORD* length) {
    return twoCall("CertGetEnhancedKeyUsage", usage, length);
}

// Returns a pointer into the caller's own array, at the first match; a count of 0 never touches
// the array. Plans have no effect here beyond the call being counted.
FAKE_EXPORT CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions) {
    called("CertFindExtension");
    for (DWORD i = 0; i < count; ++i) {
        if (std::strcmp(extensions[i].oid, oid) == 0) {
            return &extensions[i];
        }
    }
    lastError = CRYPT_E_NOT_FOUND;
    return nullptr;
}

FAKE_EXPORT BOOL CryptEncodeObject(DWORD, const char*, const void*, BYTE* encoded, DWORD* length) {
    return twoCall("CryptEncodeObject", encoded, length);
}

FAKE_EXPORT BOOL CryptExportPublicKeyInfo(HCRYPTPROV, DWORD, DWORD, CERT_PUBLIC_KEY_INFO* info, DWORD* length) {
    return twoCall("CryptExportPublicKeyInfo", info, length);
}

FAKE_EXPORT BOOL CryptMsgGetParam(HCRYPTMSG, DWORD, DWORD, void* data, DWORD* length) {
    return twoCall("CryptMsgGetParam", data, length);
}

// Counts in characters; the read writes `reported` characters, the last one the terminating zero.
FAKE_EXPORT DWORD CertGetNameStringW(PCCERT_CONTEXT, DWORD, DWORD, void*, wchar_t* name, DWORD count) {
    const Plan plan = called("CertGetNameStringW");
    const bool query = name == nullptr;
    if ((query && plan.failAt == FAKE_FAIL_QUERY) || (!query && plan.failAt == FAKE_FAIL_READ)) {
        lastError = plan.error;
        return 0;
    }
    if (query) {
        return plan.reported;
    }
    // Never exceeds the caller's buffer: 6 planned with room for 6 gives "ABCDE" and the zero,
    // with room for 3 "AB" and the zero.
    const DWORD written = plan.reported < count ? plan.reported : count;
    for (DWORD i = 0; i + 1 < written; ++i) {
        name[i] = static_cast<wchar_t>(L'A' + i % 26);
    }
    // With nothing to write, the index written - 1 would wrap round.
    if (written > 0) {
        name[written - 1] = L'\0';
    }
    return written;
}

// Plain name only: the loader must not look further once it has it.
FAKE_EXPORT BOOL CryptSignHash(HCRYPTHASH, DWORD, const char*, DWORD, BYTE*, DWORD* length) {
    *length = 0x5C;
    return 1;
}

FAKE_EXPORT BOOL CryptReleaseContext(HCRYPTPROV, DWORD) {
    called("CryptReleaseContext");
    return 1;
}

// Always fails, with the planned error: the call that failure reports are made after.
FAKE_EXPORT HCERTSTORE CertOpenStore(const char*, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
    lastError = called("CertOpenStore").error;
    return nullptr;
}

FAKE_EXPORT DWORD GetLastError() {
    // Has to be taken in the exported function itself; inside a helper it would be an address in
    // this library rather than the caller's.
    const void* caller = __builtin_return_address(0);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callers["GetLastError"] = caller;
    return lastError;
}

FAKE_EXPORT void SetLastError(DWORD code) {
    lastError = code;
}

// Behaves as if asked to allocate the buffer, whatever the flags: `buffer` is really the address
// of a pointer, which receives the new text. The caller gives it back through LocalFree.
FAKE_EXPORT DWORD FormatMessage(DWORD, const void*, DWORD code, DWORD, char* buffer, DWORD, va_list*) {
    const void* caller = __builtin_return_address(0);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls["FormatMessage"];
    s.callers["FormatMessage"] = caller;
    const auto found = s.messages.find(code);
    if (found == s.messages.end()) {
        lastError = ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    // The extra byte holds the terminating zero, which the returned length leaves out. malloc
    // pairs with the free in LocalFree.
    auto* text = static_cast<char*>(std::malloc(found->second.size() + 1));
    std::memcpy(text, found->second.c_str(), found->second.size() + 1);
    s.texts.insert(text);
    std::memcpy(buffer, &text, sizeof text);
    return static_cast<DWORD>(found->second.size());
}

FAKE_EXPORT HLOCAL LocalFree(HLOCAL memory) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only registered texts are freed. Anything else, a text already returned included, comes back
    // unchanged, which is how LocalFree signals failure.
    if (s.texts.erase(memory) == 0) {
        return memory;
    }
    std::free(memory);
    return nullptr;
}

// A chain whose error status is the planned `reported` value; the request is kept for the test to read.
FAKE_EXPORT BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE,
                                         CERT_CHAIN_PARA* parameters, DWORD flags, void*, PCCERT_CHAIN_CONTEXT* chain) {
    const Plan plan = called("CertGetCertificateChain");
    {
        // Recorded before the planned failure is checked, so a refused request can be read as
        // well.
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.chainFlags = flags;
        s.chainParametersSize = parameters != nullptr ? parameters->size : 0;
    }
    // There is no separate read step here, so FAKE_FAIL_QUERY is the one failure point that takes
    // effect.
    if (plan.failAt == FAKE_FAIL_QUERY) {
        lastError = plan.error;
        return 0;
    }
    // One context per thread: the fake exports no CertFreeCertificateChain (the loader's tests need a function it
    // lacks), so nothing is allocated here.
    thread_local CERT_CHAIN_CONTEXT context{};
    // The next call on the same thread overwrites this context, so an earlier chain pointer then
    // shows the newer status.
    context.size = sizeof(CERT_CHAIN_CONTEXT);
    context.trustStatus.errorStatus = plan.reported;
    *chain = &context;
    return 1;
}
