#pragma once

#include "openssl_util.h"
#include "root.h"
#include "text.h"

#include <wincrypt_abi/capi_abi.h>

#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// Unique container names are this prefix and the plain name.
extern const char* const kUniquePrefix;

// The plain name of a plain or unique container name (UTF-8).
std::string plainContainerName(const std::string& name);
// Refuses a name that could act as a path or hide characters (NTE_BAD_KEYSET_PARAM): empty, longer than 260
// characters, "." or "..", "/", control characters or malformed text. Names never become paths anyway.
void checkContainerName(const std::string& utf8);

// What `meta` says of a container.
struct ContainerMeta {
    std::string algorithm;
    std::string paramSet;
    bool exportable[3] = {false, false, false};  // by key spec 1 and 2
    bool pin = false;
    std::string pinVerifier;
};

// The containers of one domain: containers/<domain>/<SHA-256 of the plain name>/, read afresh at each call.
class ContainerStore {
public:
    explicit ContainerStore(std::string domain);

    // Plain names of all containers, in the order of their UTF-8 bytes.
    std::vector<std::string> names() const;
    bool exists(const std::string& plain) const;
    // A new empty container, with a PIN when one is given; NTE_EXISTS when present.
    void create(const std::string& plain, const std::string& pin) const;
    // Removes the container with all its files; NTE_BAD_KEYSET when missing.
    void remove(const std::string& plain) const;
    // NTE_BAD_KEYSET when the container is missing.
    ContainerMeta meta(const std::string& plain) const;
    std::optional<Bytes> file(const std::string& plain, const std::string& name) const;
    void writeFile(const std::string& plain, const std::string& name, const Bytes& bytes) const;
    // Stores a key of that spec under the password (the PIN, or the root's secret when the container has
    // none), with its public key; drops the certificate stored for the old key of that spec.
    void storeKey(const std::string& plain, DWORD spec, EVP_PKEY* key, const std::string* pin, bool exportable,
                  const std::string& algorithmOid, const std::string& paramSet) const;
    // The private key of that spec; nullopt when there is none. SCARD_W_WRONG_CHV when the PIN does not open it.
    Pkey loadKey(const std::string& plain, DWORD spec, const std::string* pin) const;
    // Sets, changes or clears (empty) the PIN, re-encrypting the key files; the old PIN must be right.
    void changePin(const std::string& plain, const std::string& newPin, const std::string* oldPin) const;

private:
    std::optional<Dir> folder(const Dir& root, const std::string& plain) const;
    Dir requireFolder(const Dir& root, const std::string& plain) const;

    std::string domain_;
};

// The PIN that NEWKEYSET gives new containers (empty: none); set by the `new-container-pin` control command.
void setNewContainerPin(const std::string& pin);
std::string newContainerPin();

}  // namespace capi_standin
