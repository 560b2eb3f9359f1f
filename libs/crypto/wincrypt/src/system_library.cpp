#include "system_library.h"

#include "crypto_errors/crypto_exception.h"
#include "shared/converter.h"
#include "shared/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"

#include <algorithm>
#include <string>

namespace korvo::plugin::wincrypt::internal {
namespace {

// The library's text for a code, without line breaks, in UTF-8; empty when it has none.
std::string libraryMessage(int code) {
    try {
        scoped_handle<char*> buffer(nullptr, [](char*& text) { LocalFree(text); });
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
            static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<char*>(buffer.put()), 0, nullptr);
        std::string text = length > 0 && buffer ? std::string(buffer.get(), length) : std::string();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return converter::cp1251_to_utf8(text);
    } catch (...) {
        // The category reads this while an error is being made: no second error in its place.
        return std::string();
    }
}

}  // namespace

void installSystemLibrary() {
    crypto::exception::SystemLibrary library;
    library.lastError = &GetLastErrorEx;
    library.message = &libraryMessage;
    crypto::exception::installSystemLibrary(library);
}

}  // namespace korvo::plugin::wincrypt::internal
