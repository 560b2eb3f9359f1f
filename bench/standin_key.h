#pragma once

#include "capi_fixture.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::bench {

// Writes the key-exchange private key of a CryptoAPI stand-in container as the PEM file `target` (relative to
// `folder`), for openssl to sign with the same key: the container's PKCS#8 file opens with the root's secret. The
// openssl run as it ended.
inline plugin::testsupport::OpensslRun standinKeyPem(const boost::filesystem::path& root, const std::string& domain,
                                                     const std::string& container,
                                                     const boost::filesystem::path& folder, const std::string& target) {
    namespace capi_test = plugin::capi_test;
    const auto lowerHex = [](const capi_test::Bytes& bytes) {
        return boost::algorithm::to_lower_copy(capi_test::hex(bytes));
    };
    const boost::filesystem::path folderOfContainer =
        root / "containers" / domain / lowerHex(capi_test::sha256(capi_test::toBytes(container)));
    const std::string secret = lowerHex(capi_test::toBytes(plugin::testsupport::readFile(root / "secret")));
    return plugin::testsupport::runOpenssl({"pkcs8", "-inform", "DER", "-passin", "pass:" + secret, "-in",
                                            (folderOfContainer / "key1.p8").string(), "-out", target},
                                           folder);
}

}  // namespace korvo::bench
