#include "shared/network.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <boost/exception/get_error_info.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using network::exception::HttpError;
using network::exception::NetworkError;
using network::exception::TimeoutError;

// What the server received for one request.
struct Received {
    std::string requestLine;
    std::string headers;
    std::string body;
};

// A tiny HTTP/1.1 server on 127.0.0.1 and a free port. The path picks the answer: "/ok" 200 with a body,
// "/empty" 200 without one, "/echo" 200 with the request body, "/nocontent" 204, "/redirect" 302 to "/ok",
// "/missing" 404, "/failed" 500, "/size/<n>" 200 with n bytes, "/silent" never answers, "/flood" 200 and then bytes
// at full speed without end, "/trickle" 200 and then a byte every 20 ms without end; the others of answers() shape
// the answer in the other ways HTTP allows (or does not), "/dribble" the chunked one a byte at a time. Sockets are
// closed only when the server stops.
class LoopbackHttpServer {
public:
    static constexpr const char* okBody = "time-stamp response";

    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackHttpServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int socket : connections_) {
                ::shutdown(socket, SHUT_RDWR);
            }
        }
        for (auto& worker : workers_) {
            worker.join();
        }
        for (int socket : connections_) {
            ::close(socket);
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::vector<Received> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // Endless answers ("/flood", "/trickle") that have ended because the client stopped taking them.
    int streamsEnded() const { return streamsEnded_; }

private:
    void acceptLoop() {
        while (!stopping_) {
            const int socket = ::accept(listener_, nullptr, nullptr);
            if (socket < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(socket);
            workers_.emplace_back([this, socket] { serve(socket); });
        }
    }

    void serve(int socket) {
        std::string data;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        std::size_t contentLength = 0;
        while (true) {
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    contentLength = contentLengthOf(data.substr(0, headerEnd));
                }
            }
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
                break;
            }
            const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return;
            }
            data.append(buffer, static_cast<std::size_t>(count));
        }
        Received request;
        const std::size_t lineEnd = data.find("\r\n");
        request.requestLine = data.substr(0, lineEnd);
        request.headers = data.substr(lineEnd + 2, headerEnd - lineEnd - 2);
        request.body = data.substr(headerEnd + 4, contentLength);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(request);
        }
        const std::string path = request.requestLine.substr(5, request.requestLine.find(' ', 5) - 5);
        if (path == "/silent") {
            // Holds the connection open until the server stops.
            while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
        if (path == "/flood" || path == "/trickle") {
            stream(socket, path == "/trickle");
            return;
        }
        if (path == "/dribble") {
            for (const char c : answers().at("/chunked")) {
                ::send(socket, &c, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::shutdown(socket, SHUT_WR);
            return;
        }
        const std::string answer = answerFor(path, request.body);
        ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(socket, SHUT_WR);
        while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
        }
    }

    // A 200 answer without a length whose body never ends; it ends when the client goes away.
    void stream(int socket, bool slowly) {
        const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string block(slowly ? 1 : 65536, 'x');
        while (!stopping_ && ::send(socket, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            if (slowly) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!stopping_) {
            ++streamsEnded_;
        }
    }

    static std::size_t contentLengthOf(const std::string& headers) {
        std::string lower;
        for (char c : headers) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::size_t at = lower.find("content-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
    }

public:
    // Answers written out whole, by path: a chunked body with an extension and a trailer, a body that runs to the
    // end of the connection, an interim answer before the real one, a body cut short, and no HTTP at all.
    static const std::map<std::string, std::string>& answers() {
        static const std::map<std::string, std::string> table = {
            {"/chunked",
             "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\nConnection: close\r\n\r\n"
             "4\r\ntime\r\n6;ext=1\r\n-stamp\r\n0\r\nX-Trailer: y\r\n\r\n"},
            {"/unsized", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end"},
            {"/continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
            {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"},
            {"/badchunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
            {"/nohttp", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
        };
        return table;
    }

private:
    static std::string answerFor(const std::string& path, const std::string& body) {
        const auto response = [](const std::string& status, const std::string& content,
                                 const std::string& extra = std::string()) {
            return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(content.size()) +
                   "\r\nConnection: close\r\n" + extra + "\r\n" + content;
        };
        if (path == "/ok") {
            return response("200 OK", okBody);
        }
        if (path == "/empty") {
            return response("200 OK", "");
        }
        if (path == "/echo") {
            return response("200 OK", body);
        }
        if (path == "/nocontent") {
            return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        }
        if (path == "/redirect") {
            return response("302 Found", "moved", "Location: /ok\r\n");
        }
        if (path == "/failed") {
            return response("500 Internal Server Error", "it broke");
        }
        if (answers().count(path) != 0) {
            return answers().at(path);
        }
        if (path.rfind("/size/", 0) == 0) {
            return response("200 OK", std::string(std::stoul(path.substr(6)), 'a'));
        }
        return response("404 Not Found", "no such page");
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streamsEnded_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::vector<Received> received_;
};

// The network layer needs the process's application object; the suite makes one if nobody has.
class HttpPostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "http_test";
            static char* argv[] = {name, nullptr};
            application_ = new QCoreApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }

    static std::string post(const std::string& url, const std::string& body = "request",
                            boost::posix_time::time_duration timeout = boost::posix_time::seconds(10)) {
        return network::post(url, body, "application/timestamp-query", timeout);
    }

    LoopbackHttpServer server;

private:
    static inline QCoreApplication* application_ = nullptr;
};

TEST_F(HttpPostTest, ReturnsBodyOfOkAnswer) {
    EXPECT_EQ(post(server.url("/ok")), LoopbackHttpServer::okBody);
    EXPECT_EQ(post(server.url("/empty")), "");
}

TEST_F(HttpPostTest, SendsBodyAndContentTypeUnchanged) {
    std::string body("\x30\x00\x01\xff\x80 tsq\r\n\x00", 12);
    for (int i = 0; i < 256 * 40; ++i) {
        body += static_cast<char>(i % 256);
    }
    EXPECT_EQ(post(server.url("/echo"), body), body);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].requestLine, "POST /echo HTTP/1.1");
    EXPECT_NE(received[0].headers.find("Content-Type: application/timestamp-query\r\n"), std::string::npos)
        << received[0].headers;
    EXPECT_EQ(received[0].body, body);
}

// Every status but 200 is an HTTP error carrying that status, the failures the network layer knows (4xx, 5xx)
// included, so that the caller can tell a refused request from a failing service.
TEST_F(HttpPostTest, StatusOtherThanOkIsHttpError) {
    struct Case {
        const char* path;
        int status;
    };
    for (const Case& c :
         {Case{"/nocontent", 204}, Case{"/redirect", 302}, Case{"/missing", 404}, Case{"/failed", 500}}) {
        try {
            post(server.url(c.path));
            ADD_FAILURE() << c.path << " did not fail";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), c.status) << c.path;
            EXPECT_EQ(std::string(e.what()), "bad HTTP status: " + std::to_string(c.status));
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.path << " failed otherwise: " << e.what();
        }
    }
    // The redirect was not followed: the server saw no request for its target.
    for (const auto& request : server.received()) {
        EXPECT_NE(request.requestLine.rfind("POST /ok", 0), 0u) << request.requestLine;
    }
}

// The answer's body however HTTP delimits it; an answer cut short or in no HTTP at all is a network error.
TEST_F(HttpPostTest, BodyIsReadAsItsAnswerDelimitsIt) {
    struct Case {
        const char* path;
        const char* body;  // null: a network error
    };
    for (const Case& c :
         {Case{"/chunked", "time-stamp"}, Case{"/dribble", "time-stamp"}, Case{"/unsized", "to the end"},
          Case{"/continue", "ok"}, Case{"/cut", nullptr}, Case{"/badchunk", nullptr}, Case{"/nohttp", nullptr}}) {
        SCOPED_TRACE(c.path);
        try {
            const std::string body = post(server.url(c.path));
            EXPECT_NE(c.body, nullptr) << "taken: " << body;
            EXPECT_EQ(body, c.body != nullptr ? c.body : "");
        } catch (const HttpError& e) {
            ADD_FAILURE() << e.what();
        } catch (const TimeoutError& e) {
            ADD_FAILURE() << e.what();
        } catch (const NetworkError& e) {
            EXPECT_EQ(c.body, nullptr) << e.what();
        }
    }
}

TEST_F(HttpPostTest, AnswerIsTakenUpToItsLimit) {
    EXPECT_EQ(post(server.url("/size/1048576")).size(), 1048576u);
    EXPECT_EQ(network::post(server.url("/size/10"), "request", "x", boost::posix_time::seconds(10), 10), "aaaaaaaaaa");
    try {
        post(server.url("/size/1048577"));
        ADD_FAILURE() << "an answer over 1 MiB was taken";
    } catch (const network::exception::AnswerTooLargeError& e) {
        EXPECT_EQ(std::string(e.what()), "answer larger than 1048576 bytes");
    }
    EXPECT_THROW(network::post(server.url("/size/11"), "request", "x", boost::posix_time::seconds(10), 10),
                 network::exception::AnswerTooLargeError);
}

// A peer that streams without end: the call ends on its limit or its time-out, and the transfer stops with it
// instead of running on in the background.
TEST_F(HttpPostTest, EndlessAnswerStopsWhenTheCallReturns) {
    struct Case {
        const char* path;
        boost::posix_time::time_duration timeout;
        long long withinMs;
        bool timesOut;
    };
    int ended = 0;
    for (const Case& c : {Case{"/flood", boost::posix_time::seconds(3), 2500, false},
                          Case{"/trickle", boost::posix_time::milliseconds(300), 2000, true}}) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        try {
            post(server.url(c.path), "request", c.timeout);
            ADD_FAILURE() << "an endless answer was taken";
        } catch (const TimeoutError&) {
            EXPECT_TRUE(c.timesOut);
        } catch (const network::exception::AnswerTooLargeError&) {
            EXPECT_FALSE(c.timesOut);
        }
        const auto returned = std::chrono::steady_clock::now();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - start).count(), c.withinMs);
        ++ended;
        // The server notices that nobody takes its bytes any more: the connection is gone.
        while (server.streamsEnded() < ended && std::chrono::steady_clock::now() - returned < std::chrono::seconds(2)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(server.streamsEnded(), ended) << "the transfer went on after the call returned";
    }
}

TEST_F(HttpPostTest, RefusedConnectionIsNetworkError) {
    // A port that was just free: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    try {
        post(url);
        FAIL() << "refused connection did not fail";
    } catch (const HttpError& e) {
        FAIL() << e.what();
    } catch (const NetworkError& e) {
        EXPECT_EQ(std::string(e.what()), "Connection refused");
    }
}

TEST_F(HttpPostTest, SilentServerTimesOut) {
    struct Case {
        boost::posix_time::time_duration timeout;
        long long atLeastMs;
    };
    // Under one millisecond the interval is 0: the limit passes at the first turn of the loop.
    for (const Case& c :
         {Case{boost::posix_time::milliseconds(300), 300}, Case{boost::posix_time::microseconds(999), 0},
          Case{boost::posix_time::milliseconds(-5), 0}}) {
        const auto start = std::chrono::steady_clock::now();
        try {
            post(server.url("/silent"), "request", c.timeout);
            ADD_FAILURE() << "no timeout";
        } catch (const TimeoutError& e) {
            EXPECT_EQ(std::string(e.what()), "network timeout reached");
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Qt's coarse timers may fire up to 5% early.
        EXPECT_GE(elapsed, c.atLeastMs * 95 / 100);
        EXPECT_LT(elapsed, c.atLeastMs + 3000);
    }
    // The 300 ms case reached the server: the time limit, not the connection, ended it.
    ASSERT_FALSE(server.received().empty());
    EXPECT_EQ(server.received()[0].requestLine, "POST /silent HTTP/1.1");
}

TEST_F(HttpPostTest, ErrorsCarryThrowSiteAndCommonBase) {
    try {
        post(server.url("/nocontent"));
        FAIL() << "204 did not fail";
    } catch (const std::runtime_error& e) {
        const auto* site = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(site, nullptr);
        const char* const* function = boost::get_error_info<boost::throw_function>(*site);
        ASSERT_NE(function, nullptr);
        EXPECT_STREQ(*function, "post");
    }
}

TEST_F(HttpPostTest, WorksOnThreadNotMadeByQt) {
    std::string result;
    std::string error;
    std::thread worker([&] {
        try {
            result = post(server.url("/ok"));
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(result, LoopbackHttpServer::okBody);
}

}  // namespace
}  // namespace korvo::plugin
