// Loopback load on the staged host's WebSocket service (the echo handler plug-in answering small requests) beside a
// bare synchronous Boost.Beast echo server: requests per second, median and 99th-percentile latency with 1 and 4
// client connections, each sending one request and waiting for its reply before the next.
//
// Usage: host_bench [requests per connection, default 2000]
#include "bench_table.h"
#include "shared/config.h"
#include "shared/json/binding.h"
#include "shared/message.h"
#include "shared/version.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Measures small-request WebSocket echo throughput and latency by driving two loopback servers
// through the same client code. `Host` lays out a private copy of the staged tree, spawns the
// program as a child process and returns from its constructor only once the port accepts
// connections, while `EchoServer` runs inside this process on its own threads. `main` builds one
// request text, warms both servers with `load`, then runs `load` on each for 1 and 4 connections
// and prints the figures. Failures travel as exceptions to `main`, and unwinding stops both
// servers before the error is printed.
extern "C" char** environ;

namespace {

namespace fs = boost::filesystem;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using korvo::plugin::format::Config;
using korvo::plugin::format::Message;
namespace json_dto = korvo::plugin::json_dto;

const fs::path stage = KORVO_STAGE_DIR;

// A file that cannot be opened yields an empty string, not an exception, so a missing file shows
// up only where the text is parsed.
std::string readFile(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << text;
}

// Binding to port 0 lets the kernel pick an unused number. The acceptor closes on return, which
// leaves that number free for the host to bind.
std::uint16_t freePort() {
    net::io_context context;
    tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

std::string pluginFile(const std::string& name) {
    return "lib" + name + KORVO_PLUGIN_SUFFIX;
}

// The staged host in a scratch folder with the echo handler, serving ws on its own port until destroyed.
class Host {
public:
    explicit Host(std::uint16_t port) {
        std::string pattern = (fs::temp_directory_path() / "hostbench-XXXXXX").string();
        // `mkdtemp` replaces the XXXXXX in place, so it needs the string's own writable buffer,
        // and `pattern` holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch folder");
        }
        root_ = pattern;
        const fs::path prefix = root_ / "opt" / "stage";
        fs::create_directories(prefix.parent_path());
        fs::copy(stage, prefix, fs::copy_options::recursive);
        fs::copy_file(fs::path(KORVO_TEST_PLUGINS_DIR) / pluginFile("echo"),
                      prefix / "bin" / "modules" / pluginFile("echo"));
        Config config = json_dto::from_json<Config>(readFile(stage / "Resources" / "config.json"));
        Config echo;
        echo.format.type = "echo";
        config.dependencies.insert(echo);
        // Written before `ws` is added, so the staged configuration gains only the echo handler;
        // the listening endpoint goes into the user's file below.
        writeFile(prefix / "Resources" / "config.json", json_dto::to_json(config));
        Config ws;
        ws.format.type = "ws";
        Config::Meta endpoint;
        endpoint.format.type = "ws";
        endpoint.format.category = "protocol";
        endpoint.data = "ws://localhost:" + std::to_string(port);
        ws.meta.insert(endpoint);
        // Whatever entry compares equal to `ws` is erased first, because a set's `insert` would
        // keep the existing one and this run's endpoint would be lost.
        config.dependencies.erase(ws);
        config.dependencies.insert(ws);
        // This path lies under the folder that the child receives as HOME, so the two must change
        // together.
        writeFile(root_ / "home" / "Library" / "Application Support" / "korvo-host" / "config.json.user",
                  json_dto::to_json(config));

        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry(*variable);
            // `rfind(text, 0) != 0` means "does not start with". The "=" belongs to the test:
            // "HOME=/root" is dropped, while "HOMEPAGE=x" is kept.
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0) {
                environment.push_back(entry);
            }
        }
        environment.push_back("HOME=" + (root_ / "home").string());
        // Turns off leak detection in a host built with AddressSanitizer; other builds ignore it.
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        const std::string program = (prefix / "bin" / "korvo-host").string();
        std::vector<std::string> arguments{program, "-P", "ws"};
        // `argv` and `envp` hold pointers into the strings of `arguments` and `environment`, so
        // neither vector may change between here and the spawn. Both pointer arrays must end in a
        // null pointer.
        std::vector<char*> argv;
        for (std::string& item : arguments) {
            argv.push_back(item.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& item : environment) {
            envp.push_back(item.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the order they are added: descriptor 1 is opened on the log first,
        // then copied to 2, so stdout and stderr share one file. Swapped, stderr would keep the
        // bench's own stream.
        posix_spawn_file_actions_addopen(&actions, 1, (root_ / "host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // `posix_spawn` returns the error number itself, so zero is the only success.
        if (spawned != 0) {
            throw std::runtime_error("cannot start the host");
        }
        waitListening(port);
    }

    // The child is killed and reaped before its folder is removed, so it cannot write there during
    // the removal. The error-code overload keeps `remove_all` from throwing out of a destructor.
    ~Host() {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        boost::system::error_code ignored;
        fs::remove_all(root_, ignored);
    }

private:
    // Polls with plain TCP connects, pausing 50 ms after each refusal. A fresh socket is made for
    // each attempt, and the successful one is closed on return without a WebSocket handshake.
    void waitListening(std::uint16_t port) const {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            net::io_context context;
            tcp::socket socket(context);
            boost::system::error_code error;
            socket.connect({net::ip::make_address("127.0.0.1"), port}, error);
            if (!error) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the host did not listen; see " + (root_ / "host.out").string());
    }

    fs::path root_;
    pid_t child_ = 0;
};

// A synchronous echo server, one thread per connection.
class EchoServer {
public:
    EchoServer() : acceptor_(context_, {net::ip::make_address("127.0.0.1"), 0}) {
        // The acceptor already listens at this point, so `port()` is valid and clients can queue
        // before the thread first calls `accept`.
        thread_ = std::thread([this] { accept(); });
    }

    ~EchoServer() {
        // Must be set before the wake-up connection, or the accept loop would take that connection
        // for a client. The accept thread is joined before `connections_` is walked because it
        // appends to that vector. Joining the connection threads then waits until their clients
        // have gone.
        stopping_ = true;
        // A blocking accept does not return when the acceptor is closed from another thread: wake it.
        boost::system::error_code ignored;
        tcp::socket wake(context_);
        wake.connect({net::ip::make_address("127.0.0.1"), port()}, ignored);
        thread_.join();
        acceptor_.close(ignored);
        for (std::thread& connection : connections_) {
            connection.join();
        }
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        while (!stopping_) {
            boost::system::error_code error;
            tcp::socket socket(context_);
            acceptor_.accept(socket, error);
            if (error || stopping_) {
                return;
            }
            // The thread owns the socket, and the lambda is `mutable` so that the socket can be
            // moved on into the stream. The loop inside has no exit of its own: a client's close
            // makes `read` throw, and the catch ends the thread quietly.
            connections_.emplace_back([socket = std::move(socket)]() mutable {
                try {
                    websocket::stream<tcp::socket> stream(std::move(socket));
                    stream.accept();
                    boost::beast::flat_buffer buffer;
                    for (;;) {
                        stream.read(buffer);
                        stream.text(stream.got_text());
                        stream.write(buffer.data());
                        // `read` appends to the buffer. Without this, a second "ping" would be
                        // echoed as "pingping".
                        buffer.consume(buffer.size());
                    }
                } catch (const std::exception&) {
                }
            });
        }
    }

    // Declared before the acceptor, so it is built first and destroyed last. Nothing calls
    // `run()`, since all operations here block.
    net::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> connections_;
    std::atomic<bool> stopping_{false};
};

// `median` and `p99` are in microseconds.
struct Result {
    double perSecond = 0;
    double median = 0;
    double p99 = 0;
};

Result load(std::uint16_t port, int connections, int requests, const std::string& request) {
    // One vector per connection, sized before any thread starts, lets each client record its times
    // without a lock.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    // The clock starts before the threads, so the rate also covers connecting, the handshake and
    // the close, whereas each latency covers one write and its reply.
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        // `c` is captured by value because the loop goes on changing it. The references stay valid
        // because all clients are joined before `load` returns.
        clients.emplace_back([&, c] {
            try {
                net::io_context context;
                websocket::stream<tcp::socket> stream(context);
                stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
                stream.handshake("127.0.0.1:" + std::to_string(port), "/");
                stream.text(true);
                boost::beast::flat_buffer buffer;
                auto& mine = latencies[static_cast<std::size_t>(c)];
                mine.reserve(static_cast<std::size_t>(requests));
                for (int i = 0; i < requests; ++i) {
                    const auto sent = Clock::now();
                    stream.write(net::buffer(request));
                    stream.read(buffer);
                    buffer.consume(buffer.size());
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
                stream.close(websocket::close_code::normal);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "client %d: %s\n", c, e.what());
                // An exception leaving a thread would terminate the process, so it is counted here
                // and rethrown as one error after the joins.
                ++failures;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    // One failed client discards the whole run, even if the others finished. The empty check also
    // protects the indexing below.
    if (all.empty() || failures != 0) {
        throw std::runtime_error("the load run failed");
    }
    std::sort(all.begin(), all.end());
    Result result;
    result.perSecond = static_cast<double>(all.size()) / seconds;
    // With 4 connections of 2000 requests there are 8000 sorted samples: the median is at index
    // 4000, the upper of the two middle ones, and the 99th percentile at 7920. A single sample
    // gives index 0 for both.
    result.median = all[all.size() / 2];
    result.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
}

std::string echoRequest() {
    Message message;
    message.id = "bench";
    message.module.type = "echo";
    message.module.version = korvo::plugin::constant::version;
    message.method.type = "echo";
    message.method.data = "ping";
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    return json_dto::to_json(message);
}

}  // namespace

int main(int argc, char** argv) {
    // `atoi` gives 0 for text that is not a number, which `max` raises to 1, as it does negative
    // counts.
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    try {
        const std::string request = echoRequest();
        const std::uint16_t hostPort = freePort();
        Host host(hostPort);
        EchoServer echo;
        struct Target {
            const char* name;
            std::uint16_t port;
        };
        const Target targets[] = {{"korvo-host (ws, echo)", hostPort}, {"beast sync echo", echo.port()}};
        // One short run first, so that both servers have their threads and caches warm.
        for (const Target& target : targets) {
            // The figures are discarded, but a failure here still ends the bench.
            load(target.port, 1, std::min(requests, 200), request);
        }
        std::printf("%-22s %11s %12s %11s %11s\n", "server", "connections", "requests/s", "median us", "p99 us");
        for (const int connections : {1, 4}) {
            // Filled in the order of `targets`, so index 0 is the host and 1 is Beast. Rates of
            // 10000 and 20000 give a ratio of 2.0.
            std::vector<Result> results;
            for (const Target& target : targets) {
                results.push_back(load(target.port, connections, requests, request));
                const Result& result = results.back();
                std::printf("%-22s %11d %12.0f %11.1f %11.1f\n", target.name, connections, result.perSecond,
                            result.median, result.p99);
            }
            // Time per request: ours over Beast's; on four connections the aim is half of Beast's rate.
            korvo::bench::tableRow("WebSocket echo, " + std::to_string(connections) + " connection(s)", "Beast echo",
                                   results[1].perSecond / results[0].perSecond, connections == 4 ? 2.0 : 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
