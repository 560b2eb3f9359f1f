#pragma once

#include "process/exception.h"

#include <boost/assert/source_location.hpp>

#include <string>
#include <system_error>
#include <type_traits>

namespace korvo::plugin::ssl::exception {

// Codes of the "Ssl" category; 50020 to 50039 do not exist.
enum class Codes : int {
    GeneralError = 50001,
    InitializationFailed = 50002,
    EngineLoadFailed = 50003,
    EngineUnloadFailed = 50004,
    EngineInitFailed = 50005,
    EngineSetDefaultFailed = 50006,
    CmsSignatureFailed = 50007,
    SignatureValidationFailed = 50008,
    TimestampAddFailed = 50009,
    DigestFailed = 50010,
    AlgorithmSetFailed = 50011,
    MessageSetFailed = 50012,
    RandomGeneratorSetFailed = 50013,
    ValueSetFailed = 50014,
    CsrAttributeAddFailed = 50015,
    CsrPublicKeySetFailed = 50016,
    CsrSignFailed = 50017,
    CsrBuildFailed = 50018,
    SignedAttributeAddFailed = 50019,
    XmlReadFailed = 50040,
    XmlRootElementFailed = 50041,
    XmlNodeFindFailed = 50042,
    XmlNodeCreateFailed = 50043,
    CmsConvertFailed = 50044,
    CmsInitFailed = 50045,
    BioWriteFailed = 50046,
};

// The OpenSSL error text that a failure carries, beside the value shown in the composed error text.
using Module_ = boost::error_info<struct SslModuleTag, std::string>;

const std::error_category& sslCategory();
std::error_code make_error_code(unsigned long code);
std::error_condition make_error_condition(unsigned long code);
std::error_code make_error_code(Codes code);

// A failed OpenSSL call of the OpenSSL back end.
class SslException : public korvo::plugin::exception::Exception {
public:
    explicit SslException(Codes code);
    explicit SslException(const std::error_code& code);
    ~SslException() noexcept override;

    // The category's message of this code, whatever the process-wide last-error record holds meanwhile.
    const char* error() const noexcept override;

    // Every line that OpenSSL queued on the calling thread, joined without separators and with no line break left;
    // the queue is empty afterwards.
    static std::string getErrorMsg();
};

// The exception for an OpenSSL call that has just failed: the code, with the calling thread's OpenSSL error text
// attached as its value and as Module_. The queue is drained, so a later failure never reports this one's lines.
SslException failure(Codes code);
// The same with a text of our own in place of OpenSSL's; the queue is drained all the same.
SslException failure(Codes code, const std::string& text);

// Throws failure(code) with the given throw site.
[[noreturn]] void raise(Codes code, const boost::source_location& where);

// An OpenSSL result that means success: a non-null pointer, or a count or status above 0 (OpenSSL's calls answer
// 1 or a length on success, 0 or a negative value on failure).
template <class R>
bool succeeded(const R& result) {
    if constexpr (std::is_pointer_v<R>) {
        return result != nullptr;
    } else {
        static_assert(std::is_integral_v<R>, "an OpenSSL call answers a pointer or a number");
        return result > 0;
    }
}

// The result of an OpenSSL call, or the coded failure with OpenSSL's text when the call failed.
template <class R>
R checked(R result, Codes code, const boost::source_location& where) {
    if (!succeeded(result)) {
        raise(code, where);
    }
    return result;
}

}  // namespace korvo::plugin::ssl::exception

namespace std {
template <>
struct is_error_code_enum<korvo::plugin::ssl::exception::Codes> : true_type {};
}  // namespace std

// Runs an OpenSSL call and throws its coded failure, with OpenSSL's text and this throw site, when it fails.
#define KORVO_SSL_CHECK(call, code) \
    ::korvo::plugin::ssl::exception::checked((call), (code), ::boost::source_location(__FILE__, __LINE__, __func__))
// Throws the coded failure of an OpenSSL call that has just failed, with OpenSSL's text and this throw site.
#define KORVO_SSL_RAISE(code) \
    ::korvo::plugin::ssl::exception::raise((code), ::boost::source_location(__FILE__, __LINE__, __func__))
