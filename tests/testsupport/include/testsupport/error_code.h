#pragma once

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <functional>
#include <string>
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

// The name (without folders) of the source file the error a call raises was thrown in, as the error records it;
// empty when the error carries no throw site or the call raises none.
inline std::string throwFileOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const boost::exception& e) {
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        if (file == nullptr || *file == nullptr) {
            return {};
        }
        const std::string path(*file);
        return path.substr(path.find_last_of('/') + 1);
    }
    return {};
}

}  // namespace korvo::plugin::testsupport
