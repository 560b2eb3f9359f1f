/*
 * Serves a fixed set of files over HTTP from one background thread. An accept loop hands each
 * socket to its own Connection, which reads one request, looks its path up in the shared map and
 * sends the file. All handlers run on that one thread and the map is not changed after
 * construction, so there are no locks. Destruction stops the event loop and joins the thread
 * before the map goes away.
 */
#include "page_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>

namespace korvo::plugin::browser {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds connectionDeadline{60};

// The comparison is case-sensitive, so ".HTML" gets the fallback type. Scripts need their own type
// because browsers refuse module scripts served as anything else.
std::string contentType(const boost::filesystem::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".html") {
        return "text/html; charset=utf-8";
    }
    if (extension == ".js") {
        return "text/javascript; charset=utf-8";
    }
    if (extension == ".xml") {
        return "application/xml";
    }
    return "application/octet-stream";
}

// One request and its answer, then the connection ends.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const std::map<std::string, boost::filesystem::path>& files)
        : stream_(std::move(socket)), files_(files) {}

    // The deadline is set once and covers both the read and the write. The handlers hold shared
    // pointers to the connection, which keep it alive; when the last one goes, the socket closes.
    void start() {
        stream_.expires_after(connectionDeadline);
        http::async_read(stream_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->answer(error); });
    }

private:
    void answer(beast::error_code error) {
        if (error) {
            return;
        }
        // The query is cut off before the lookup: "/a.html?x=1" is looked up as "/a.html". Without
        // a '?', find gives npos and the whole target is used.
        const auto found = files_.find(std::string(request_.target().substr(0, request_.target().find('?'))));
        // The status becomes 200 only once the file has opened, so an unknown path and an
        // unreadable file are treated alike.
        response_.result(http::status::not_found);
        if (found != files_.end()) {
            response_.body().open(found->second.string().c_str(), beast::file_mode::scan, error);
            if (!error) {
                response_.result(http::status::ok);
                response_.set(http::field::content_type, contentType(found->second));
            }
        }
        response_.set(http::field::cache_control, "no-store");
        response_.keep_alive(false);
        // Must follow the opening of the file, whose size it uses for Content-Length.
        response_.prepare_payload();
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    beast::tcp_stream stream_;
    const std::map<std::string, boost::filesystem::path>& files_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    http::response<http::file_body> response_;
};

}  // namespace

// Port 0 lets the system choose a free port. The member order matters: the acceptor needs the
// context, and connections still held by the context refer to the files, so the files must be
// destroyed last.
struct PageServer::Impl {
    explicit Impl(std::map<std::string, boost::filesystem::path> served)
        : files(std::move(served)), acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    void accept() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            std::make_shared<Connection>(std::move(socket), files)->start();
            accept();
        });
    }

    std::map<std::string, boost::filesystem::path> files;
    asio::io_context context;
    tcp::acceptor acceptor;
    std::thread thread;
};

// The first accept is queued before the thread starts, because run() returns at once when it has
// no work.
PageServer::PageServer(const std::map<std::string, boost::filesystem::path>& files)
    : impl_(std::make_unique<Impl>(files)) {
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->context.run(); });
}

// The join must come before the Impl is released, since the handlers use it, and destroying a
// joinable thread would terminate the program.
PageServer::~PageServer() {
    impl_->context.stop();
    impl_->thread.join();
}

std::uint16_t PageServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string PageServer::url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port()) + path;
}

}  // namespace korvo::plugin::browser
