#pragma once

#include "records.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace softtoken {

// One call of an entry point: describes its arguments for the call log, lets the fault rules force or delay it,
// runs its work under the library's lock and answers every failure with a PKCS#11 value, never an exception.
class Call {
public:
    explicit Call(const char* function) : function_(function) {}

    Call& slot(CK_SLOT_ID slot);
    Call& session(CK_SESSION_HANDLE session);
    Call& object(CK_OBJECT_HANDLE object);
    Call& mechanism(const CK_MECHANISM* mechanism);
    Call& mechanismType(CK_MECHANISM_TYPE type);
    // An input template; a private key's value (or any value of unknown class) is shown as its length only.
    Call& inputTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count);
    // The attribute types a caller asks for, with its buffer lengths.
    Call& outputTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count);
    Call& user(CK_USER_TYPE user);
    Call& pin(const CK_UTF8CHAR* pin, CK_ULONG length, const char* name = "pin");
    Call& data(const CK_BYTE* data, CK_ULONG length);
    Call& out(const void* buffer, const CK_ULONG* length);
    Call& count(CK_ULONG count);
    Call& flags(CK_FLAGS flags);
    // A digest update: while its session was seen live a moment ago, the fault rules and the call log stand as that
    // look found them, so the call touches no file unless logging.
    Call& quick();

    CK_RV run(const std::function<CK_RV()>& work);

private:
    Call& argument(const std::string& text);

    const char* function_;
    std::string arguments_;
    std::optional<CK_SLOT_ID> slot_;
    std::optional<CK_SESSION_HANDLE> session_;
    bool quick_ = false;
};

// When the calling thread's current call began, before it looked at any file: a look at the storage during the call
// saw every change made before this time.
std::chrono::steady_clock::time_point callBegan();

}  // namespace softtoken
