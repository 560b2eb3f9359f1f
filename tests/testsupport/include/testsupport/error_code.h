#pragma once

#include <functional>
#include <system_error>

namespace korvo::plugin::testsupport {

// The code of the error a call raises; 0 when it raises none.
inline int codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

}  // namespace korvo::plugin::testsupport
