#pragma once

#include "process/exception.h"
#include "process/export.h"

#include <system_error>

namespace korvo::plugin::cryptoki::exception {

// Codes of the "Cryptoki" category: 40000 plus the low 16 bits of a PKCS#11 return value, 49000 plus them for
// vendor-defined values.
enum Codes : int {
    Ok = 40000,
    VendorDefined = 49000,
};

KORVO_PROCESS_API const std::error_category& cryptokiCategory();
KORVO_PROCESS_API std::error_code make_error_code(unsigned long value);
KORVO_PROCESS_API std::error_condition make_error_condition(unsigned long value);

// True when a PKCS#11 return value is to be reported as an error: anything but CKR_OK. Calls whose other
// return values mean something else test for them before asking.
KORVO_PROCESS_API bool isErrorCode(unsigned long rv);

// An error of a PKCS#11 call of the token back end.
class KORVO_PROCESS_API CryptokiException : public korvo::plugin::exception::Exception {
public:
    explicit CryptokiException(Codes code);
    explicit CryptokiException(const std::error_code& code);
    ~CryptokiException() noexcept override;

    static Codes fromPKCS11(unsigned long rv);
    static unsigned long toPKCS11(Codes code);

    // "token error <name>, code = 0x<value>(<name>)", or "unknown token error" for a code without a name.
    const char* error() const noexcept override;
};

}  // namespace korvo::plugin::cryptoki::exception
