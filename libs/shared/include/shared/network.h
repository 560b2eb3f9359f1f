#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/exception.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvo::plugin::network {

namespace exception {

// A request that failed in the network layer; the text is the layer's own (UTF-8).
class NetworkError : public std::runtime_error, public virtual boost::exception {
public:
    explicit NetworkError(const std::string& text);
};

// No answer within the time limit.
class TimeoutError : public NetworkError {
public:
    TimeoutError();
};

// An answer whose HTTP status is not 200.
class HttpError : public NetworkError {
public:
    explicit HttpError(int status);
    int status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace exception

// Sends one HTTP POST and waits for the answer at most `timeout` on the calling thread; returns the response body.
// Needs the process's QCoreApplication; any thread may call it. No redirect is followed.
std::string post(std::string_view url, std::string_view body, std::string_view contentType,
                 const boost::posix_time::time_duration& timeout);

}  // namespace korvo::plugin::network
