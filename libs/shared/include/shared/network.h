#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/exception.hpp>

#include <cstddef>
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

// An answer whose HTTP status is not 200, whatever the status (a 4xx or 5xx included); 0 when it had none.
class HttpError : public NetworkError {
public:
    explicit HttpError(int status);
    int status() const noexcept { return status_; }

private:
    int status_;
};

// An answer body larger than the caller's limit; the transfer was cut off there.
class AnswerTooLargeError : public NetworkError {
public:
    explicit AnswerTooLargeError(std::size_t limit);
};

}  // namespace exception

// The largest answer body post() takes unless told otherwise: 1 MiB.
inline constexpr std::size_t defaultAnswerLimit = 1048576;

// Sends one HTTP POST and waits for the answer at most `timeout` on the calling thread; returns the response body,
// at most `answerLimit` bytes. Needs the process's QCoreApplication; any thread may call it. No redirect is followed.
// Whatever the outcome, the transfer has stopped when it returns: nothing goes on downloading.
std::string post(std::string_view url, std::string_view body, std::string_view contentType,
                 const boost::posix_time::time_duration& timeout, std::size_t answerLimit = defaultAnswerLimit);

}  // namespace korvo::plugin::network
