#include "testsupport/time_stamp_authority.h"

#include "testsupport/temp_dir.h"
#include "time_stamp_responder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <boost/algorithm/string/predicate.hpp>

#include <mutex>
#include <thread>
#include <utility>

namespace korvo::plugin::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr const char* queryType = "application/timestamp-query";
constexpr const char* replyType = "application/timestamp-reply";

// What the authority does with one request: the answer, and how long it keeps quiet before sending it.
struct Answer {
    http::response<http::string_body> response;
    std::chrono::milliseconds delay{0};
};

// How the authority answers, as the test last set it.
struct Settings {
    // Apart from mode, each setting matters only in the mode that uses it; setting a padding, for
    // example, changes nothing until the mode is padded.
    TimeStampAuthority::Mode mode = TimeStampAuthority::Mode::good;
    unsigned httpStatus = 500;
    std::chrono::milliseconds silence{5000};
    long pkiStatus = 2;
    std::string garbage = "this is not a time-stamp response\n";
    std::size_t padding = 0;
};

http::response<http::string_body> makeResponse(unsigned status, const std::string& contentType, std::string body) {
    http::response<http::string_body> response(static_cast<http::status>(status), 11);
    response.set(http::field::server, "korvo-test-tsa");
    response.set(http::field::content_type, contentType);
    response.body() = std::move(body);
    // A session serves a single request, so the response announces that the connection closes.
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    return response;
}

http::response<http::string_body> textResponse(unsigned status, std::string text) {
    return makeResponse(status, "text/plain", std::move(text) + "\n");
}

}  // namespace

struct TimeStampAuthority::Impl {
    // Members are built in this order and destroyed in reverse: the responder's constructor needs
    // the key type and the folder, and the acceptor and work guard need the context.
    Options options;
    TempDir folder;
    TimeStampResponder responder;

    mutable std::mutex mutex;
    Settings settings;
    std::size_t count = 0;
    std::optional<Request> last;
    std::string lastResponse;

    asio::io_context context;
    // Keeps run() from returning when no handler is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    tcp::acceptor acceptor{context};
    // Set before the server thread starts and not changed afterwards, so it is read without the
    // mutex.
    std::uint16_t port = 0;
    std::thread thread;

    explicit Impl(Options chosen) : options(std::move(chosen)), responder(options.key, folder.path()) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + options.path; }

    void accept();
    Answer answer(const http::request<http::string_body>& request);
    Answer respond(const http::request<http::string_body>& request, const Settings& chosen);

    class Session;
};

// One connection: reads one request, answers it (after a pause in the silent mode) and closes.
class TimeStampAuthority::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& authority, tcp::socket socket)
        : authority_(authority), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void start() {
        // The handlers' shared pointers are all that keeps a session alive. When the last handler
        // ends without starting another operation, the session is destroyed and its socket closes.
        http::async_read(socket_, buffer_, request_,
                         [self = shared_from_this()](error_code error, std::size_t) { self->onRead(error); });
    }

private:
    void onRead(error_code error) {
        if (error) {
            return;
        }
        Answer answer = authority_.answer(request_);
        // The response is kept in a member because async_write needs it to exist until the write
        // completes.
        response_ = std::move(answer.response);
        if (answer.delay.count() <= 0) {
            write();
            return;
        }
        // A timer, and not a sleep, makes the pause, so the single server thread can serve other
        // connections meanwhile.
        timer_.expires_after(answer.delay);
        timer_.async_wait([self = shared_from_this()](error_code waited) {
            if (!waited) {
                self->write();
            }
        });
    }

    void write() {
        http::async_write(socket_, response_, [self = shared_from_this()](error_code error, std::size_t) {
            if (!error) {
                error_code ignored;
                // Ends the sending side after the full response, so the client sees the end of the
                // stream behind the body.
                self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
            }
        });
    }

    Impl& authority_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

void TimeStampAuthority::Impl::accept() {
    acceptor.async_accept([this](error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (!error) {
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        // Each completed accept starts the next one. Errors other than an abort lose just that
        // connection, and the server goes on listening.
        accept();
    });
}

Answer TimeStampAuthority::Impl::answer(const http::request<http::string_body>& request) {
    Settings chosen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted and recorded before any check, so requests refused with 404, 405 or 415 are
        // included.
        ++count;
        last = Request{std::string(request.method_string()), std::string(request.target()),
                       std::string(request[http::field::content_type]), request.body()};
        // The copy lets respond work without the lock: setters don't wait for a signature, and a
        // change made meanwhile applies from the next request.
        chosen = settings;
    }
    Answer result;
    try {
        result = respond(request, chosen);
    } catch (const std::exception& e) {
        // An exception that left the handler would come out of run() and end the process; the
        // client gets its text with status 500 instead.
        result.response = textResponse(500, e.what());
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Stored before the pause and the write, so in silent mode a test can read the body while the
    // client is still waiting.
    lastResponse = result.response.body();
    return result;
}

Answer TimeStampAuthority::Impl::respond(const http::request<http::string_body>& request, const Settings& chosen) {
    const std::string target(request.target());
    const bool moved = target == options.path + "/moved";
    if (target != options.path && !moved) {
        return {textResponse(404, "no time-stamp service here"), {}};
    }
    if (request.method() != http::verb::post) {
        Answer refused{textResponse(405, "time-stamp requests are POSTed"), {}};
        refused.response.set(http::field::allow, "POST");
        return refused;
    }
    // Compares the whole header value apart from case, so one with an added parameter is refused
    // as well.
    if (!boost::iequals(request[http::field::content_type], queryType)) {
        return {textResponse(415, std::string("the request must be ") + queryType), {}};
    }
    // The redirect's target answers as good whatever mode is set; otherwise redirect mode would
    // send the client round in circles.
    const Mode mode = moved ? Mode::good : chosen.mode;
    switch (mode) {
        case Mode::garbage:
            return {makeResponse(200, replyType, chosen.garbage), {}};
        case Mode::httpError: {
            // These statuses carry no body.
            const unsigned status = chosen.httpStatus;
            if (status < 200 || status == 204 || status == 304) {
                return {makeResponse(status, "text/plain", std::string()), {}};
            }
            return {textResponse(status, "the time-stamp service failed"), {}};
        }
        case Mode::redirect: {
            Answer redirected{textResponse(302, "moved"), {}};
            redirected.response.set(http::field::location, url() + "/moved");
            return redirected;
        }
        case Mode::padded:
            // The zero bytes follow the complete DER response, so with a padding of 100 the body
            // is 100 bytes longer than the good answer.
            return {makeResponse(200, replyType,
                                 responder.respond(request.body(), Mode::good, chosen.pkiStatus) +
                                     std::string(chosen.padding, '\0')),
                    {}};
        case Mode::silent:
            // The answer is made at once and only its sending is delayed.
            return {makeResponse(200, replyType, responder.respond(request.body(), Mode::good, chosen.pkiStatus)),
                    chosen.silence};
        // The remaining modes change the time-stamp response itself, so they are passed on to the
        // responder; HTTP status and content type stay those of a good answer.
        default:
            return {makeResponse(200, replyType, responder.respond(request.body(), mode, chosen.pkiStatus)), {}};
    }
}

TimeStampAuthority::TimeStampAuthority(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    // Lets a fixed port be bound again while connections of an earlier server linger in TIME_WAIT.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // With a requested port of 0 the system picks a free one, known only after bind, so url()
    // depends on this value.
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    // Started last, when the socket already listens and the first accept is queued. The thread
    // uses a plain pointer to the Impl, which the destructor keeps alive until the join.
    impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

TimeStampAuthority::TimeStampAuthority() : TimeStampAuthority(Options()) {}

TimeStampAuthority::~TimeStampAuthority() {
    // Pending reads, pauses and writes are dropped with the context; their sessions close their sockets.
    impl_->context.stop();
    // Handlers use the Impl, so the thread must have ended before impl_ is destroyed. Without the
    // stop, the work guard would keep run() going and the join would not return.
    impl_->thread.join();
}

std::string TimeStampAuthority::url() const {
    return impl_->url();
}

std::string TimeStampAuthority::movedUrl() const {
    return url() + "/moved";
}

std::uint16_t TimeStampAuthority::port() const {
    return impl_->port;
}

const boost::filesystem::path& TimeStampAuthority::certificateFile() const {
    return impl_->responder.certificateFile();
}

const boost::filesystem::path& TimeStampAuthority::caCertificateFile() const {
    return impl_->responder.caCertificateFile();
}

const std::string& TimeStampAuthority::certificateDer() const {
    return impl_->responder.certificateDer();
}

// Like the other setters, this affects requests whose settings are copied afterwards; one already
// being answered keeps its own copy.
void TimeStampAuthority::setMode(Mode mode) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.mode = mode;
}

void TimeStampAuthority::setHttpStatus(unsigned status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.httpStatus = status;
}

void TimeStampAuthority::setSilence(std::chrono::milliseconds silence) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.silence = silence;
}

// The responder applies this value in its status mode alone; other modes pass it along without
// effect.
void TimeStampAuthority::setPkiStatus(long status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.pkiStatus = status;
}

void TimeStampAuthority::setGarbage(std::string body) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.garbage = std::move(body);
}

void TimeStampAuthority::setPadding(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.padding = bytes;
}

std::size_t TimeStampAuthority::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->count;
}

// Returns a copy, since the server thread may replace the stored request at any time; empty until
// a first request has been read.
std::optional<TimeStampAuthority::Request> TimeStampAuthority::lastRequest() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last;
}

std::string TimeStampAuthority::lastResponse() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastResponse;
}

}  // namespace korvo::plugin::testsupport
