#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// A small HTTP server on 127.0.0.1 for the browser tests: it serves the files it was given by their URL paths, each
// connection on its own deadline, so that a browser's idle preconnection holds nothing up.
namespace korvo::plugin::browser {

class PageServer {
public:
    // Serves each file of the map (URL path -> file) until destroyed.
    explicit PageServer(const std::map<std::string, boost::filesystem::path>& files);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const;
    // The URL of the path on that host name ("127.0.0.1", "localhost"): two names are two origins.
    std::string url(const std::string& host, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvo::plugin::browser
