/*
 * Opens libcapi20 from the folder of the running executable, binds its functions by name and gives
 * tests one shared table plus a text-command channel. The first call of capi() or control()
 * triggers the load; both then use the same handle, so what a command changes is seen by later API
 * calls. Binding relies on the name list and the struct of pointers having the same order. The
 * remaining functions convert between UTF-8, wide text, bytes and hex for comparisons.
 */
#include "capi_library.h"

#include <capi_standin/control.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace korvo::plugin::capi_test {
namespace {

namespace fs = boost::filesystem;

// The loaded library and what was looked up in it. There is no destructor that closes the handle,
// so the pointers stay usable until the process ends.
struct Library {
    void* handle = nullptr;
    CapiFunctions functions{};
    capi_standin_control_fn control = nullptr;
};

// Looks up one symbol and stores it in the slot. A missing symbol throws with its name, so a gap
// in the library shows at load time and not as a call through null.
template <typename Function>
void bind(void* handle, const std::string& name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(handle, name.c_str()));
    if (slot == nullptr) {
        throw std::runtime_error("libcapi20 lacks " + name);
    }
}

const Library& library() {
    // A function-local static is initialised once, even with several threads. If the lambda
    // throws, nothing is stored and the next call tries the load again.
    static const Library loaded = [] {
        Library result;
        result.handle = ::dlopen(libraryPath().c_str(), RTLD_LAZY);
        if (result.handle == nullptr) {
            throw std::runtime_error(std::string("cannot open libcapi20: ") + ::dlerror());
        }
        const std::vector<std::string>& names = boundNames();
        // The struct is filled as if it were an array of pointers: names[0] goes to its first
        // member, names[1] to the second. Two swapped names would bind without an error and call
        // the wrong function.
        auto* slots = reinterpret_cast<void**>(&result.functions);
        // Adding a function means a new member, a new name at the same position and a new count
        // here. The assertion sees only the struct's size, not the names.
        static_assert(sizeof(CapiFunctions) == 57 * sizeof(void*), "one slot per bound function");
        for (std::size_t i = 0; i < names.size(); ++i) {
            bind(result.handle, names[i], slots[i]);
        }
        bind(result.handle, CAPI_STANDIN_CONTROL_NAME, result.control);
        return result;
    }();
    return loaded;
}

}  // namespace

const std::vector<std::string>& boundNames() {
    static const std::vector<std::string> names = {
        "CryptEnumProviders",
        "CryptAcquireContextW",
        "CryptReleaseContext",
        "CryptContextAddRef",
        "CryptGetProvParam",
        "CryptSetProvParam",
        "CryptGenKey",
        "CryptGetUserKey",
        "CryptDestroyKey",
        "CryptGetKeyParam",
        "CryptSetKeyParam",
        "CryptExportPublicKeyInfo",
        "CryptImportPublicKeyInfo",
        "CryptAcquireCertificatePrivateKey",
        "CryptCreateHash",
        "CryptHashData",
        "CryptGetHashParam",
        "CryptDestroyHash",
        "CryptSignHash",
        "CryptVerifySignature",
        "CryptHashCertificate",
        "CryptFindOIDInfo",
        "CryptEncodeObject",
        "CryptDecodeObject",
        "CryptSignAndEncodeCertificate",
        "CryptBinaryToString",
        "CertCreateCertificateContext",
        "CertDuplicateCertificateContext",
        "CertFreeCertificateContext",
        "CertGetCertificateContextProperty",
        "CertSetCertificateContextProperty",
        "CertGetNameStringW",
        "CertNameToStrW",
        "CertFindExtension",
        "CertGetEnhancedKeyUsage",
        "CertOpenSystemStore",
        "CertOpenStore",
        "CertCloseStore",
        "CertEnumCertificatesInStore",
        "CertFindCertificateInStore",
        "CertAddCertificateContextToStore",
        "CertDeleteCertificateFromStore",
        "CertGetSubjectCertificateFromStore",
        "CryptMsgOpenToEncode",
        "CryptMsgUpdate",
        "CryptMsgOpenToDecode",
        "CryptMsgGetParam",
        "CryptMsgControl",
        "CryptMsgClose",
        "CertGetCertificateChain",
        "CertFreeCertificateChain",
        "GetLastError",
        "SetLastError",
        "FormatMessage",
        "LocalFree",
        "GetSystemTime",
        "SystemTimeToFileTime",
    };
    return names;
}

fs::path libraryPath() {
    char self[4096];
    // readlink does not end the text with a zero, so the string below is built from the returned
    // length. Zero or a negative result counts as failure.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find the test executable");
    }
    return fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path() /
           testsupport::pluginFileName("capi20");
}

const CapiFunctions& capi() {
    return library().functions;
}

ControlResult control(const std::string& command, const std::string& input) {
    ControlResult result;
    std::size_t length = 0;
    // An empty input is passed as a null pointer with size 0.
    const void* data = input.empty() ? nullptr : input.data();
    // The first call has no buffer and only learns the output's length; its code is overwritten by
    // that of the second call.
    result.code = library().control(command.c_str(), data, input.size(), nullptr, &length);
    result.output.assign(length, '\0');
    result.code = library().control(command.c_str(), data, input.size(), result.output.data(), &length);
    // Trims the text to the length reported by the second call.
    result.output.resize(length);
    return result;
}

std::string controlOk(const std::string& command, const std::string& input) {
    const ControlResult result = control(command, input);
    // A non-fatal expectation: the test is marked as failed but goes on, and the caller still gets
    // the output.
    EXPECT_EQ(result.code, 0u) << command << ": " << result.output;
    return result.output;
}

// Decodes UTF-8 into one wchar_t per code point, without surrogate pairs. The input must be valid
// and complete, since continuation bytes are read by the lead byte's word alone.
std::wstring wide(const std::string& utf8) {
    std::wstring out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. For D0 98 it leaves 0x10, and the loop makes (0x10 << 6) | 0x18 =
        // 0x418.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out += static_cast<wchar_t>(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string toString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes toBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Two upper-case digits per byte without separators, so 0x0A gives "0A". Tests compare this text
// with what openssl prints.
std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace korvo::plugin::capi_test
