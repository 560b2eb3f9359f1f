#include "testsupport/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace korvo::plugin::testsupport {

std::uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(
        context, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
    return acceptor.local_endpoint().port();
}

}  // namespace korvo::plugin::testsupport
