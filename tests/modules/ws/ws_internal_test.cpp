/*
 * Checks the building blocks under the "ws" module one by one, without loading the module: URL
 * parsing, the access policy for origins and hosts, the choice of endpoint and limits from a
 * configuration, and the detection of a client that has gone. The first groups are tables of input
 * and expected result run through a pure call. The later ones need real sockets:
 * LoopbackConnection supplies both ends of a TCP connection, frame() builds the bytes the client
 * sends, and a TimedSocket over a duplicate of the server end plays the connection's thread. In
 * the goodbye tests a GoodbyeScope publishes the socket's view of its frames under the descriptor
 * number, and the lookups are then made by that number alone.
 */
#include "process/client_goodbye.h"
#include "shared/config.h"
#include "shared/file_io.h"
#include "shared/platform.h"
#include "testsupport/wait_until.h"
#include "ws_access_policy.h"
#include "ws_settings.h"
#include "ws_socket.h"
#include "ws_url.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::module::internal {
namespace {

// A text that does not match yields empty scheme and host and port 0. Port 0 alone does not mean
// "no match", since a matching text with an unusable port gives it too, so the scheme is what
// tells the two apart.
struct UrlCase {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port;
};

TEST(WsUrl, ReadsSchemeHostAndPortOfTheWholeText) {
    const std::vector<UrlCase> cases{
        {"ws://localhost:9000", "ws", "127.0.0.1", 9000},
        {"ws://localhost:9001", "ws", "127.0.0.1", 9001},
        {"wss2_x://127.0.0.1:1", "wss2_x", "127.0.0.1", 1},
        {"ws://10.1.2.3:65535", "ws", "10.1.2.3", 65535},
        // not replaced: only the exact "localhost" is
        {"ws://LOCALHOST:9000", "ws", "LOCALHOST", 9000},
        {"ws://example.org:80", "ws", "example.org", 80},
        // no match: trailing slash, path, no port, no scheme, empty text
        {"ws://localhost:9000/", "", "", 0},
        {"ws://localhost:9000/path", "", "", 0},
        {"ws://localhost", "", "", 0},
        {"localhost:9000", "", "", 0},
        {"", "", "", 0},
        {"ws-x://localhost:9000", "", "", 0},
        // a port that does not fit 16 bits is no port
        {"ws://localhost:65536", "ws", "127.0.0.1", 0},
        {"ws://localhost:0", "ws", "127.0.0.1", 0},
    };
    // The input text is streamed into each failure message because the cases share these three
    // checks and carry no name of their own.
    for (const UrlCase& c : cases) {
        const Url url = parseUrl(c.text);
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
    }
}

// Twenty digits fail in the conversion to a number, before the 16-bit check can turn the port into
// 0. So 65536 returns a Url with port 0, while this text throws, and a caller of parseUrl has to
// be ready for both.
TEST(WsUrl, PortBeyondIntRangeThrowsTheConversionError) {
    EXPECT_THROW(parseUrl("ws://localhost:99999999999999999999"), std::out_of_range);
}

// An absent origin and an empty one are different inputs with opposite results: nullopt is a
// request that names no origin and is allowed, while an empty string is an origin that matches no
// entry.
struct OriginCase {
    std::optional<std::string> origin;
    bool allowed;
};

TEST(WsAccessPolicy, DefaultOriginsAreTheBrowserExtensionsAndAbsentOriginIsANativeClient) {
    const AccessPolicy policy = AccessPolicy::fromConfig(format::Config());
    const std::vector<OriginCase> cases{
        {std::nullopt, true},
        {std::string("chrome-extension://abcdefghijklmnop"), true},
        {std::string("moz-extension://0b7c6f52-aaaa"), true},
        {std::string("safari-web-extension://E3C7"), true},
        {std::string(""), false},
        {std::string("null"), false},
        {std::string("https://example.org"), false},
        {std::string("http://localhost:8080"), false},
        {std::string("CHROME-EXTENSION://abc"), false},
        {std::string("xchrome-extension://abc"), false},
    };
    for (const OriginCase& c : cases) {
        EXPECT_EQ(policy.originAllowed(c.origin), c.allowed) << c.origin.value_or("<absent>");
    }
}

TEST(WsAccessPolicy, MetaEntryReplacesTheDefaultOrigins) {
    format::Config config;
    format::Config::Meta endpoint;
    endpoint.format.type = "ws";
    endpoint.format.category = "protocol";
    endpoint.data = "ws://localhost:9000";
    format::Config::Meta origins;
    origins.format.type = "ws";
    origins.format.category = AccessPolicy::originsCategory;
    origins.data = "https://app.example, http://localhost:3000  , web+ext://";
    config.meta = {origins, endpoint};

    const AccessPolicy policy = AccessPolicy::fromConfig(config);
    EXPECT_EQ(policy.origins(),
              (std::vector<std::string>{"https://app.example", "http://localhost:3000", "web+ext://"}));
    EXPECT_TRUE(policy.originAllowed(std::string("https://app.example")));
    EXPECT_TRUE(policy.originAllowed(std::string("web+ext://any")));
    // A whole origin is matched exactly, a scheme entry as a prefix.
    EXPECT_FALSE(policy.originAllowed(std::string("https://app.example.evil")));
    EXPECT_FALSE(policy.originAllowed(std::string("https://app.example:444")));
    EXPECT_TRUE(policy.originAllowed(std::string("http://localhost:3000")));
    // Allowed by default, refused here: a configured list takes the place of the built-in one and
    // is not added to it. A configuration that still wants the browser extensions has to list them
    // itself.
    EXPECT_FALSE(policy.originAllowed(std::string("chrome-extension://abc")));
    EXPECT_TRUE(policy.originAllowed(std::nullopt));

    // An empty list leaves only native clients.
    origins.data = "";
    config.meta = {endpoint, origins};
    const AccessPolicy none = AccessPolicy::fromConfig(config);
    EXPECT_FALSE(none.originAllowed(std::string("chrome-extension://abc")));
    EXPECT_FALSE(none.originAllowed(std::string("")));
    EXPECT_TRUE(none.originAllowed(std::nullopt));
}

// Unlike the origin, a missing host is refused. The name is compared without regard to case, any
// address shown under 127 counts as loopback, and IPv6 needs its brackets. A colon must be
// followed by digits that fit 16 bits: "localhost:65535" passes, while "localhost:65536",
// "localhost:90a0" and "localhost:" fail although the name is right.
TEST(WsAccessPolicy, HostMustNameTheLoopbackInterface) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::string("localhost"), true},
        {std::string("localhost:9000"), true},
        {std::string("LocalHost:9000"), true},
        {std::string("127.0.0.1:9000"), true},
        {std::string("127.0.0.1"), true},
        {std::string("127.8.9.10:1"), true},
        {std::string("[::1]:9000"), true},
        {std::string("[::1]"), true},
        {std::nullopt, false},
        {std::string(""), false},
        {std::string("example.org"), false},
        {std::string("localhost.example.org:9000"), false},
        {std::string("evil-localhost:9000"), false},
        {std::string("192.168.1.5:9000"), false},
        {std::string("0.0.0.0:9000"), false},
        {std::string("::1"), false},
        {std::string("[::1"), false},
        {std::string("[::1]x"), false},
        {std::string("localhost:"), false},
        {std::string("localhost:90a0"), false},
        {std::string("localhost:65535"), true},
        {std::string("localhost:65536"), false},
        {std::string("localhost:99999"), false},
        {std::string("[::1]:99999"), false},
        {std::string("[2001:db8::1]:9000"), false},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(AccessPolicy::hostAllowed(host), allowed) << host.value_or("<absent>");
    }
}

// Fills only the three fields that the settings code is tested on; the rest of the entry keeps its
// defaults.
format::Config::Meta meta(const std::string& type, const std::string& category, const std::string& data) {
    format::Config::Meta entry;
    entry.format.type = type;
    entry.format.category = category;
    entry.data = data;
    return entry;
}

// The entries are held in a set, so the order in which a case writes them is lost and Meta's own
// ordering decides which comes first. That is why the cases vary type and category, and not
// position, to get another entry in front of the endpoint.
struct EndpointCase {
    const char* name;
    std::set<format::Config::Meta> meta;
    std::string endpoint;
};

// The cases fix an order of preference among entries of the module's own type: category "protocol"
// wins over an empty category, and a different category such as "other" is taken when it is the
// only one. The "protocol.origins" and "protocol.limits" entries are settings and are passed over
// even when nothing else is there, which gives an empty text.
TEST(WsSettings, TheEndpointIsTheEntryOfTheModulesOwnTypeWhateverSortsFirst) {
    const auto endpoint = meta("ws", "protocol", "ws://localhost:9000");
    const std::vector<EndpointCase> cases{
        {"only the endpoint", {endpoint}, "ws://localhost:9000"},
        {"settings of another type sort first",
         {meta("origins", "protocol.origins", "chrome-extension://"), meta("a", "protocol.limits", "queue=2"),
          endpoint},
         "ws://localhost:9000"},
        {"an entry of the own type without category sorts first",
         {meta("ws", "", "ws://localhost:1"), endpoint},
         "ws://localhost:9000"},
        {"another category of the own type", {meta("ws", "other", "ws://localhost:2")}, "ws://localhost:2"},
        {"only settings", {meta("ws", "protocol.origins", "x://"), meta("ws", "protocol.limits", "queue=1")}, ""},
        {"only other types", {meta("a", "protocol", "ws://localhost:3")}, ""},
        {"nothing", {}, ""},
    };
    for (const EndpointCase& c : cases) {
        format::Config config;
        // The configuration's own type is what the entries are matched against, so it has to be
        // set before endpointText is called; the entry of type "a" in the cases is passed over for
        // that reason.
        config.format.type = "ws";
        config.meta = c.meta;
        EXPECT_EQ(endpointText(config), c.endpoint) << c.name;
    }
}

TEST(WsSettings, LimitsHaveTheirDefaultsAndASettingChangesThem) {
    format::Config config;
    config.format.type = "ws";
    const Limits defaults = Limits::fromConfig(config);
    EXPECT_EQ(defaults.upgrade, std::chrono::milliseconds(10000));
    EXPECT_EQ(defaults.writeStall, std::chrono::milliseconds(30000));
    EXPECT_EQ(defaults.queue, 8u);

    // The settings may be separated by a comma and a blank or by a blank alone; the text mixes
    // both. Times are plain numbers of milliseconds, so 250 becomes 250 ms, and the queue is a
    // count.
    config.meta = {meta("ws", Limits::category, "upgrade=250, writeStall=300 idle=400 pong=500 queue=2")};
    const Limits set = Limits::fromConfig(config);
    EXPECT_EQ(set.upgrade, std::chrono::milliseconds(250));
    EXPECT_EQ(set.writeStall, std::chrono::milliseconds(300));
    EXPECT_EQ(set.idle, std::chrono::milliseconds(400));
    EXPECT_EQ(set.pong, std::chrono::milliseconds(500));
    EXPECT_EQ(set.queue, 2u);

    // What is not a positive number for a known name leaves the default.
    config.meta = {meta("ws", Limits::category, "upgrade=0 queue=-1 writeStall=1s idle= pong nothing=5")};
    // The five known names each fail in their own way: zero, a negative number, a number with a
    // unit behind it, an empty value and no equals sign. "1s" must not be read as 1, since a
    // number followed by other characters is no number here. The unknown name is skipped without
    // disturbing the others.
    const Limits ignored = Limits::fromConfig(config);
    EXPECT_EQ(ignored.upgrade, defaults.upgrade);
    EXPECT_EQ(ignored.writeStall, defaults.writeStall);
    EXPECT_EQ(ignored.idle, defaults.idle);
    EXPECT_EQ(ignored.pong, defaults.pong);
    EXPECT_EQ(ignored.queue, defaults.queue);
}

// A listening loopback socket of one family, with its client and server ends of one connection.
class LoopbackConnection {
public:
    // Reports failure by leaving server_ empty instead of throwing, so callers have to ask
    // connected() before they use the object. Each step runs only if the one before it succeeded.
    explicit LoopbackConnection(int family) {
        listener_ = io::FileHandle(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Large enough for either address family and zeroed, so the port stays 0 and bind() lets
        // the kernel pick a free one. Tests running side by side therefore do not compete for a
        // fixed port.
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            size = sizeof v6;
        }
        auto* any = reinterpret_cast<sockaddr*>(&address);
        // getsockname() comes last because it writes the port chosen by bind() back into the same
        // address, which connect() uses below. Without it the client would try to connect to port
        // 0.
        if (listener_.fd() < 0 || ::bind(listener_.fd(), any, size) != 0 || ::listen(listener_.fd(), 1) != 0 ||
            ::getsockname(listener_.fd(), any, &size) != 0) {
            return;
        }
        client_ = io::FileHandle(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // One thread can do both ends: the kernel completes the handshake for a listening socket
        // and queues the connection, so connect() returns before accept4() is called.
        if (client_.fd() >= 0 && ::connect(client_.fd(), any, size) == 0) {
            server_ = io::FileHandle(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

    bool connected() const { return server_.fd() >= 0; }
    // Lends the descriptor; the handle stays its owner. A test that gives it to a socket object of
    // its own passes a dup(), as that object closes what it holds.
    int server() const { return server_.fd(); }
    void closeClient() { client_.close(); }
    // The socket is blocking, so a long send waits until the kernel has taken the bytes, which can
    // require the other end to read. True means that one call took them all. MSG_NOSIGNAL makes a
    // send to a closed peer return an error where SIGPIPE would end the whole test process.
    bool clientSends(const std::string& bytes) {
        return ::send(client_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

private:
    io::FileHandle listener_;
    io::FileHandle client_;
    io::FileHandle server_;
};

// One connection to set up and the result expected for it: with found set, the owner must be the
// effective user of this process, which created both ends; otherwise the lookup must return
// nothing.
struct PeerCase {
    const char* name;
    int family;
    // What the client does before the server looks its peer up.
    std::function<void(LoopbackConnection&)> before;
    bool found;
};

// The module refuses connections by this lookup: the owner of the client's end, seen from the server's end. A client
// that has closed its end has no owner any more: no process holds it.
TEST(WsPeerOwner, TheOwnerOfTheOtherEndOfALoopbackConnection) {
    const auto nothing = [](LoopbackConnection&) {};
    const std::vector<PeerCase> cases{
        {"IPv4", AF_INET, nothing, true},
        {"IPv6", AF_INET6, nothing, true},
        {"closed by the client", AF_INET, [](LoopbackConnection& c) { c.closeClient(); }, false},
    };
    for (const PeerCase& c : cases) {
        LoopbackConnection connection(c.family);
        if (!connection.connected()) {
            // Only IPv6 may be missing on a machine. If the IPv4 connection could not be made,
            // this check fails before the case is skipped, so a broken setup does not pass
            // unnoticed.
            EXPECT_EQ(c.family, AF_INET6) << c.name << ": no loopback connection";
            continue;  // a machine without IPv6 loopback
        }
        c.before(connection);
        const std::optional<uid_t> owner = platform::localPeerOwner(connection.server());
        EXPECT_EQ(owner, c.found ? std::optional<uid_t>(::geteuid()) : std::nullopt) << c.name;
    }
    int pair[2];
    // A connected stream socket that has a living peer but no TCP address: the lookup has to
    // answer with nothing here and not with the user at the other end.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(platform::localPeerOwner(pair[0]), std::nullopt) << "not a TCP socket";
    ::close(pair[0]);
    ::close(pair[1]);
}

// A client's frame as a browser sends it: final, masked (with a zero key, which leaves the payload as it is).
std::string frame(unsigned char opcode, const std::string& payload, bool masked = true) {
    // The high bit marks the frame as final and the low four carry the opcode, so a close frame
    // (0x8) starts with the byte 0x88.
    std::string bytes(1, static_cast<char>(0x80 | opcode));
    const unsigned char mask = masked ? 0x80 : 0;
    // The length has three forms. Up to 125 it sits in the second byte itself. A 300-byte payload
    // puts 126 there, followed by two bytes, 0x01 0x2c. A 70,000-byte payload puts 127 there,
    // followed by eight bytes that end in 0x01 0x11 0x70. The high byte goes first, and the mask
    // bit shares the second byte in each form.
    if (payload.size() < 126) {
        bytes += static_cast<char>(mask | payload.size());
    } else if (payload.size() <= 0xffff) {
        bytes += static_cast<char>(mask | 126);
        for (int shift = 8; shift >= 0; shift -= 8) {
            bytes += static_cast<char>(payload.size() >> shift & 0xff);
        }
    } else {
        bytes += static_cast<char>(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            // Widened to 64 bits first, because a shift by 56 is undefined for a narrower type.
            bytes += static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift & 0xff);
        }
    }
    // The four key bytes have to go with the mask bit set above: a reader that sees the bit takes
    // the next four bytes as the key, and would otherwise eat into the payload.
    if (masked) {
        bytes += std::string(4, '\0');
    }
    return bytes + payload;
}

// The payload is the status code 1000, normal closure, high byte first. The frame is 8 bytes long:
// two bytes of header, four of key and two of payload. The cases below that cut it after 3 bytes
// therefore cut inside its header.
const std::string closeFrame = frame(0x8, std::string("\x03\xe8", 2));
const std::string textFrame = frame(0x1, R"({"id":"2","method":{"type":"providers"}})");

// The bytes pass through up to three places: "ahead" is handed to the socket as already read, the
// first "read" bytes of "sent" are taken by read_some, and the rest stays in the kernel. "read"
// must not exceed the length of "sent", or the reading loop would wait for bytes that do not come.
struct GoodbyeCase {
    const char* name;
    // Bytes read past the upgrade request, then bytes the client sends.
    std::string ahead;
    std::string sent;
    // How many of them the connection reads (into the WebSocket library's buffer) before the client is watched.
    std::size_t read = 0;
    bool closesConnection = false;
    bool goodbye = false;
};

// A browser that closes its WebSocket sends a close frame and waits for the host's answer before it drops the
// connection, while the connection's thread, busy in a request, reads nothing: the frame is seen where it waits, in
// the socket or in what the connection has read already, behind other frames, and only as a whole header of a
// masked client frame.
TEST(WsClientGoodbye, ACloseFrameWhereverItWaitsIsTheClientsGoing) {
    // Long enough for the eight-byte length, so the header is 2 + 8 + 4 = 14 bytes. This is where
    // the big.size() + 14 below comes from: it reads exactly this frame and leaves the close frame
    // in the socket.
    const std::string big(70000, 'b');
    // The frames have to be followed by their lengths from the first byte on: searching for the
    // bytes of a close frame would wrongly hit the text frame that carries two of them as payload.
    // Reading textFrame.size() + 3 bytes splits the close header between the connection and the
    // socket, and reading 5 stops inside the text frame's own 6-byte header, so the view has to
    // join both parts.
    const std::vector<GoodbyeCase> cases{
        {"nothing pending", "", "", 0, false, false},
        {"a close frame", "", closeFrame, 0, false, true},
        {"a close frame after a text frame", "", textFrame + closeFrame, 0, false, true},
        {"a close frame after a ping", "", frame(0x9, "ping") + closeFrame, 0, false, true},
        {"a close frame after a 300-byte frame", "", frame(0x2, std::string(300, 'x')) + closeFrame, 0, false, true},
        {"a text frame alone", "", textFrame, 0, false, false},
        {"close-frame bytes inside a text frame's payload", "", frame(0x1, closeFrame + closeFrame), 0, false, false},
        {"half of a close frame's header", "", closeFrame.substr(0, 3), 0, false, false},
        {"an unmasked close frame", "", frame(0x8, "", false), 0, false, false},
        {"bytes that are no frame", "", "GET / HTTP/1.1\r\n" + closeFrame, 0, false, false},
        {"a close frame the connection has read", "", textFrame + closeFrame, textFrame.size() + closeFrame.size(),
         false, true},
        {"a close frame whose header the connection has read in part", "", textFrame + closeFrame, textFrame.size() + 3,
         false, true},
        {"a close frame behind a frame read in part", "", textFrame + closeFrame, 5, false, true},
        {"a close frame behind a long frame read whole", "", frame(0x2, big) + closeFrame, big.size() + 14, false,
         true},
        {"a close frame read past the upgrade request", textFrame + closeFrame, "", 0, false, true},
        {"the connection closed", "", "", 0, true, false},
    };
    for (const GoodbyeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackConnection connection(AF_INET);
        ASSERT_TRUE(connection.connected());
        boost::asio::io_context context;
        // The socket object closes the descriptor it is given, so it gets a duplicate, and the
        // LoopbackConnection keeps its own.
        TimedSocket socket(
            boost::asio::ip::tcp::socket(context, boost::asio::ip::tcp::v4(), ::dup(connection.server())));
        socket.unread(boost::asio::buffer(c.ahead));
        // Declared after the socket and therefore destroyed before it: the view is withdrawn while
        // the number still belongs to this socket. The bytes ahead were handed over first, so they
        // are in place when the view is published.
        const process::GoodbyeScope published(socket.nativeHandle(), socket.followFrames());
        ASSERT_TRUE(connection.clientSends(c.sent));
        std::string read(c.read, '\0');
        // read_some may return fewer bytes than asked for, so the loop goes on from where it
        // stopped. With c.read at 0 it does not run, as a read would block when nothing was sent.
        for (std::size_t done = 0; done < c.read;) {
            done += socket.read_some(boost::asio::buffer(&read[done], c.read - done));
        }
        if (c.closesConnection) {
            connection.closeClient();
        }
        // Every byte sent has come.
        std::vector<unsigned char> pending(c.sent.size() + 1);
        // Data and the end of the connection arrive on their own time even over loopback, so a
        // look made too early could miss a frame and fail the case by chance. The buffer is one
        // byte larger than what was sent, so a surplus byte would show in the count, and it is not
        // empty when nothing was sent.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const std::size_t waiting =
                    platform::peekPending(socket.nativeHandle(), pending.data(), pending.size());
                return waiting == c.sent.size() - c.read &&
                       (!c.closesConnection || platform::peerClosed(socket.nativeHandle()));
            },
            std::chrono::seconds(5)));
        // The two questions differ in one case: a connection dropped without a close frame is no
        // goodbye, but its client is gone. With a close frame both are true, although the
        // connection itself is still open.
        EXPECT_EQ(process::saidGoodbye(socket.nativeHandle()), c.goodbye);
        EXPECT_EQ(platform::clientGone(socket.nativeHandle()), c.goodbye || c.closesConnection);
        // A signing job's thread watches the same client by its socket alone.
        EXPECT_EQ(std::async(std::launch::async, [&] { return platform::clientGone(socket.nativeHandle()); }).get(),
                  c.goodbye || c.closesConnection);
        EXPECT_EQ(platform::peekPending(socket.nativeHandle(), pending.data(), pending.size()), c.sent.size() - c.read)
            << "looking takes nothing";
    }
}

struct LongMessageCase {
    const char* name;
    std::size_t size;
    bool thenClose;
};

// All that the connection reads, up to `size` bytes.
std::string readAll(TimedSocket& socket, std::size_t size) {
    std::string read(size, '\0');
    for (std::size_t done = 0; done < size;) {
        done += socket.read_some(boost::asio::buffer(&read[done], size - done));
    }
    return read;
}

// A page sends a long message while the connection's thread is busy in a request, and goes: its close frame waits
// behind more than a look at the socket sees, and behind more than the system holds until somebody reads. It is seen
// all the same, and the connection, once it reads again, reads every byte the client sent, in its order.
TEST(WsClientGoodbye, ACloseFrameBehindALongMessageNobodyReadIsSeen) {
    // The third case is the counterpart of the second: the same amount of data without a close
    // frame must not be taken for a goodbye, however much of it has been looked through.
    const std::vector<LongMessageCase> cases{
        {"a close frame behind a 70,000-byte message", 70000, true},
        {"a close frame behind a 4 MiB message", std::size_t{4} << 20, true},
        {"a 4 MiB message alone", std::size_t{4} << 20, false},
    };
    for (const LongMessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackConnection connection(AF_INET);
        ASSERT_TRUE(connection.connected());
        boost::asio::io_context context;
        TimedSocket socket(
            boost::asio::ip::tcp::socket(context, boost::asio::ip::tcp::v4(), ::dup(connection.server())));
        const process::GoodbyeScope published(socket.nativeHandle(), socket.followFrames());
        std::string message(c.size, 'm');
        // Marks the start of each 4096-byte block with a letter that moves on by one: 'a' at 0,
        // 'b' at 4096, 'z' at 102,400 and 'a' again at 106,496. With one repeated character,
        // blocks swapped or read twice could go unnoticed in the comparison at the end.
        for (std::size_t i = 0; i < message.size(); i += 4096) {
            message[i] = static_cast<char>('a' + i / 4096 % 26);
        }
        const std::string sent = frame(0x2, message) + (c.thenClose ? closeFrame : std::string());
        // Sent from another thread because the call blocks once the socket buffers are full, and
        // this thread has to do the looking. The lambda uses "connection" and "sent" by reference;
        // both are declared earlier, and the future of std::async waits for its thread when
        // destroyed, so they outlive it.
        auto sending = std::async(std::launch::async, [&] { return connection.clientSends(sent); });
        // Watchers look now and then, as a waiting request does; the client gets all of it out meanwhile.
        bool goodbye = false;
        // No read_some runs during this wait, so room for what the system cannot hold has to come
        // from the looks themselves, which must keep the bytes they take for the reading below.
        // The wait ends with the goodbye or with the send, since the case without a close frame
        // has no goodbye to wait for.
        const bool seen = testsupport::waitUntil(
            [&] {
                goodbye = process::saidGoodbye(socket.nativeHandle());
                return goodbye || sending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(seen) << "neither the goodbye was seen nor could the client send it all";
        if (!seen) {
            // Lets the client's send end.
            socket.close();
            sending.wait();
            continue;
        }
        // The send can finish just after the last look and end the wait with the close frame
        // arrived but unseen, so one more look is needed before the result is judged.
        if (!goodbye) {
            goodbye = process::saidGoodbye(socket.nativeHandle());
        }
        EXPECT_EQ(goodbye, c.thenClose);
        EXPECT_EQ(platform::clientGone(socket.nativeHandle()), c.thenClose);
        // The goodbye may be seen a moment before the sending thread returns from its call, so its
        // end is awaited with a limit; get() alone could hang the test.
        ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_TRUE(sending.get());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 4 MiB. The
        // size includes the close frame: having been seen by a look does not remove it from what
        // the connection reads.
        EXPECT_TRUE(readAll(socket, sent.size()) == sent) << "the connection reads what the client sent";
    }
}

// A connection that has closed its socket counts as gone, and its view never looks at that socket's number again,
// which the next socket opened takes; a new connection's own view, published under the number, stays when the old
// one is withdrawn.
TEST(WsClientGoodbye, AClosedConnectionsViewLeavesItsSocketsNumberAlone) {
    LoopbackConnection first(AF_INET);
    ASSERT_TRUE(first.connected());
    boost::asio::io_context context;
    auto old = std::make_unique<TimedSocket>(
        boost::asio::ip::tcp::socket(context, boost::asio::ip::tcp::v4(), ::dup(first.server())));
    const int number = old->nativeHandle();
    // Held by pointer, as the old view has to be withdrawn in the middle of the test, after the
    // new one is published.
    auto oldView = std::make_unique<process::GoodbyeScope>(number, old->followFrames());
    // Opened before the old socket closes. Its three descriptors would otherwise be the first to
    // take the freed number, and the dup() below could not get it.
    LoopbackConnection second(AF_INET);
    ASSERT_TRUE(second.connected());
    old->close();
    EXPECT_TRUE(process::saidGoodbye(number)) << "the closed connection's client has gone";

    // dup() returns the lowest free descriptor, which is normally the one just closed. If a lower
    // one was free or something else took the number, the situation under test has not come about
    // and the test is skipped.
    const io::FileHandle reused(::dup(second.server()));
    if (reused.fd() != number) {
        GTEST_SKIP() << "the socket's number went to no new socket";
    }
    const std::string message = frame(0x2, std::string(100000, 'n'));
    auto sending = std::async(std::launch::async, [&] { return second.clientSends(message); });
    std::vector<unsigned char> pending(message.size());
    // Waits until more than pendingLimit bytes lie in the new socket, an amount beyond one look,
    // so that a view still reading from this number would have a reason to take some.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return platform::peekPending(reused.fd(), pending.data(), pending.size()) >=
                   ClientGoodbye::pendingLimit + 1;
        },
        std::chrono::seconds(5)));
    const std::size_t waiting = platform::peekPending(reused.fd(), pending.data(), pending.size());
    // The answer still comes from the closed connection: the new socket is open and holds one data
    // frame without a close frame, so a look at it would say no.
    EXPECT_TRUE(process::saidGoodbye(number));
    EXPECT_EQ(platform::peekPending(reused.fd(), pending.data(), pending.size()), waiting)
        << "the old view took the new socket's bytes";

    boost::asio::io_context newContext;
    // The duplicate gets a number of its own, but the view is published under the old number on
    // purpose, so that two views meet under one key.
    TimedSocket current(boost::asio::ip::tcp::socket(newContext, boost::asio::ip::tcp::v4(), ::dup(reused.fd())));
    const process::GoodbyeScope currentView(number, current.followFrames());
    // Withdrawing must remove only the scope's own view. If it cleared whatever is published under
    // the number, the new connection would lose its view here.
    oldView.reset();
    EXPECT_FALSE(process::saidGoodbye(number)) << "the new connection's view was withdrawn with the old one";
    EXPECT_TRUE(readAll(current, message.size()) == message);
    EXPECT_TRUE(sending.get());
}

}  // namespace
}  // namespace korvo::plugin::module::internal
