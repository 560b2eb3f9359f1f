#include "passwordless_signer.h"

#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;

// Returns the path it was given, so the call can be assigned straight to a field; the intermediate
// ".der" file stays beside the PEM.
fs::path pemOf(const std::string& der, const fs::path& file) {
    testsupport::writeFile(file.string() + ".der", der);
    const testsupport::OpensslRun run =
        testsupport::runOpenssl({"x509", "-inform", "DER", "-in", file.string() + ".der", "-out", file.string()});
    if (run.exitCode != 0) {
        throw std::runtime_error("openssl x509: " + run.output);
    }
    return file;
}

}  // namespace

PasswordlessSigner makePasswordlessSigner(CryptoHost& host) {
    const std::string provider = PasswordlessSigner::provider;
    const std::string container = PasswordlessSigner::container;
    host.stop();
    // The container commands below pass only type=80 and no provider name, so this list must be in
    // place before the first of them.
    testsupport::writeFile(
        host.run().capiRoot() / "providers.conf",
        "80\t" + provider +
            "\tsignalcom\t0304\n"
            "80\tCrypto-Pro GOST R 34.10-2012 KC1 CSP\tcryptopro\t0500\n"
            "81\tCrypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider\tcryptopro\t0500\n");
    host.capi({"container.create", "type=80", "name=e2e-authority"});
    const std::string authority = host.capi({"container.issue", "type=80", "name=e2e-authority", "self=1",
                                             "subject=CN=Signing e2e authority", "ca=1", "key-usage=86", "store=1"});
    host.capi({"store.add", "store=root"}, authority);
    host.capi({"container.create", "type=80", "name=" + container});
    // The issuer is looked up by container name, so e2e-authority must already exist.
    const std::string certificate =
        host.capi({"container.issue", "type=80", "name=" + container, "subject=CN=Signing e2e signer", "issuer-type=80",
                   "issuer-name=e2e-authority", "key-usage=f0", "store=1"});
    PasswordlessSigner signer;
    signer.thumbprint = host.capi({"store.add", "store=my", "link-type=80", "link-provider=" + provider,
                                   "link-container=" + container, "link-keyspec=1"},
                                  certificate);
    // The trailing line break is cut: "AB12\r\n" has its last kept character at index 3, so
    // erasing starts at 4. For empty output npos + 1 wraps to 0, and the string stays empty.
    signer.thumbprint.erase(signer.thumbprint.find_last_not_of("\r\n") + 1);
    signer.authority = pemOf(authority, host.work() / "e2e-authority.pem");
    signer.certificate = pemOf(certificate, host.work() / "e2e-signer.pem");
    // Overwriting lets a repeated call on the same host succeed.
    fs::copy_file(KORVO_RTENGINE, host.run().bin() / fs::path(KORVO_RTENGINE).filename(),
                  fs::copy_option::overwrite_if_exists);
    host.start();
    return signer;
}

}  // namespace korvo::plugin::e2e
