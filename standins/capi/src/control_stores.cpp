// Control commands that fill system stores and the CRL folder.
#include "control.h"

#include "certificates.h"
#include "failure.h"
#include "openssl_util.h"
#include "providers.h"
#include "root.h"
#include "stores.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace capi_standin {
namespace {

std::string storeFolder(const ControlCommand& command) {
    const auto folder = systemStoreName(command.required("store"));
    if (!folder) {
        fail(E_INVALIDARG, "unknown store name");
    }
    return *folder;
}

// Only link-container starts a link; the other link- keys are ignored without it. With it
// link-type is required, the provider defaults to the first of that type and the key spec to
// AT_KEYEXCHANGE.
PropertySet linkProperties(const ControlCommand& command) {
    PropertySet properties;
    if (command.has("link-container")) {
        KeyProvInfo link;
        link.container = command.required("link-container");
        link.type = command.number("link-type");
        link.provider = command.has("link-provider") ? command.required("link-provider")
                                                     : Providers::instance().firstOfType(link.type).name;
        link.keySpec = command.has("link-keyspec") ? command.number("link-keyspec") : AT_KEYEXCHANGE;
        properties.keyProv = link;
    }
    if (command.has("friendly")) {
        // The friendly name is wide text with its NUL, as the back end sets it.
        const std::wstring name = utf8ToWide(command.required("friendly"));
        // c_str() supplies the terminator that the size counts: with a 4-byte wchar_t, "ab"
        // becomes 12 bytes.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.c_str());
        properties.values[CERT_FRIENDLY_NAME_PROP_ID] = Bytes(bytes, bytes + (name.size() + 1) * sizeof(wchar_t));
    }
    return properties;
}

std::string addToStore(const ControlCommand& command) {
    const std::string folder = storeFolder(command);
    const Certificate certificate(command.input.data(), command.input.size());
    SystemStoreFolder(folder).write(certificate.encoded(), linkProperties(command));
    return hexUpper(certificate.thumbprint()) + "\n";
}

std::string addCrl(const ControlCommand& command) {
    const Bytes& input = command.input;
    // The PEM header anywhere in the input selects the PEM reader; other input is read as DER.
    const bool pem = std::string(input.begin(), input.end()).find("-----BEGIN X509 CRL-----") != std::string::npos;
    OpenSslPtr<BIO, BIO_free_all> bio(BIO_new_mem_buf(input.data(), static_cast<int>(input.size())));
    OpenSslPtr<X509_CRL, X509_CRL_free> crl(pem ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)
                                                : d2i_X509_CRL_bio(bio.get(), nullptr));
    // A failed read leaves entries in OpenSSL's per-thread error queue, where a later caller could
    // take them for its own.
    ERR_clear_error();
    if (!crl) {
        fail(CRYPT_E_ASN1_BADTAG, "not a CRL");
    }
    // Named by the digest of the input as given, so the same bytes land on the same name again,
    // while the PEM and DER forms of one CRL get two files.
    const std::string name = hexUpper(digestOf(*hashInfo(CALG_SHA1), input.data(), input.size())) + ".crl";
    const Dir root = Root::instance().open();
    // Covers both making the folder and writing into it.
    RootLock lock(root, true);
    root.subOrMake("crls").write(name, input);
    return name + "\n";
}

}  // namespace

// True means the verb was handled, even when output stays untouched as for store.clear; the caller
// refuses the command on false.
bool runStoreCommand(const ControlCommand& command, std::string& output) {
    if (command.verb == "store.add") {
        output = addToStore(command);
    } else if (command.verb == "store.clear") {
        SystemStoreFolder(storeFolder(command)).clear();
    } else if (command.verb == "crl.add") {
        output = addCrl(command);
    } else {
        return runIssuingCommand(command, output);
    }
    return true;
}

}  // namespace capi_standin
