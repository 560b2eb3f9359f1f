#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The local record of certificate requests: which provider and container hold the key of each request, so that the
// certificate issued for it later can be installed beside its key. One SQLite file, table "csrData".
namespace korvo::plugin::module::requests {

struct Row {
    std::string publicKey;  // the key's bytes as upper-case hex, last byte first
    std::int64_t providerType = 0;
    std::string providerName;  // UTF-8
    std::string container;
    std::string request;  // one line of base64
    bool exportable = false;
    std::int64_t createdAt = 0;  // milliseconds since 1970-01-01 UTC
};

// Appends the row, making the file and the table on first use. Failures are logged as warnings and give false;
// nothing is thrown for them.
bool record(const boost::filesystem::path& file, const Row& row);

// The first row with a container whose publicKey is a prefix of the key text, letters compared case aside; nullopt
// when the file does not exist, nothing matches or the file cannot be read (logged).
std::optional<Row> find(const boost::filesystem::path& file, const std::string& publicKeyText);

}  // namespace korvo::plugin::module::requests
