#pragma once

// Provisioning of the soft token's storage root, for tests and the admin tool: tokens, PIN states, objects, fault
// rules and the call log. It works on the files directly (under the root's lock), so it may change tokens while a
// process uses the library.

#include "softtoken/gost_pkcs11.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace softtoken::admin {

// A refused provisioning request; the text says why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VersionNumber {
    unsigned major = 2;
    unsigned minor = 0;
};

// A new token. Texts are UTF-8 (stored in CP1251) or "hex:" followed by the raw bytes; each must fit its field.
struct TokenSpec {
    CK_SLOT_ID slot = 0;
    std::string model;
    std::string serial;
    std::string label = "Soft token";
    std::string manufacturer = "softtoken";
    VersionNumber hardware;
    VersionNumber firmware;
    std::optional<std::string> pin;    // the user PIN; none: not initialised
    std::optional<std::string> soPin;  // the SO PIN
    unsigned long retries = 10;        // the try limit of both PINs
    // nullopt: the eight default mechanisms; otherwise exactly these, in this order (may hold unknown values).
    std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms;
};

// A change of one PIN's state: a new PIN (all tries back), tries left, locked or unlocked.
struct PinChange {
    bool so = false;
    std::optional<std::string> set;
    std::optional<unsigned long> triesLeft;
    bool lock = false;
    bool unlock = false;
};

// The handles of the two objects of a key pair.
struct KeyPairHandles {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

// One storage root.
class Root {
public:
    explicit Root(boost::filesystem::path folder);
    // The root that $SOFTTOKEN_DIR names; Error when it is not set.
    static Root fromEnvironment();

    const boost::filesystem::path& folder() const { return folder_; }
    boost::filesystem::path callLog() const { return folder_ / "calls.log"; }

    // Creates the root (0700) if needed.
    void init() const;
    // Removes every slot, the fault rules and the call log.
    void reset() const;

    void addToken(const TokenSpec& token) const;
    // Takes the token out of its slot, puts it back, or unplugs the reader with it.
    void removeToken(CK_SLOT_ID slot) const;
    void insertToken(CK_SLOT_ID slot) const;
    void deleteToken(CK_SLOT_ID slot) const;
    void changePin(CK_SLOT_ID slot, const PinChange& change) const;

    // A certificate (PEM or DER) as a token object: its DER, real subject, issuer and serial number (DER INTEGER).
    CK_OBJECT_HANDLE importCertificate(CK_SLOT_ID slot, const boost::filesystem::path& file, const std::string& id,
                                       const std::string& label) const;
    // A GOST private key (PEM: gost2001, gost2012_256, gost2012_512) as a key pair of token objects.
    KeyPairHandles importKey(CK_SLOT_ID slot, const boost::filesystem::path& file, const std::string& id,
                             const std::string& label) const;
    // A new key pair for a parameter set (dotted OID), made as C_GenerateKeyPair makes it; the digest parameter
    // (dotted OID) is optional.
    KeyPairHandles generate(CK_SLOT_ID slot, const std::string& paramSet, const std::string& id,
                            const std::string& hash = {}) const;
    // Any object, attribute by attribute: "TYPE=VALUE" with TYPE a CKA_ name or a number, VALUE "hex:…", text,
    // "true", "false" or "ulong:N". Nothing is checked or added.
    CK_OBJECT_HANDLE addObject(CK_SLOT_ID slot, const std::vector<std::string>& attributes) const;
    void deleteObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const;
    // One line per object: its handle and its attributes that are no secret.
    std::string list(CK_SLOT_ID slot) const;

    // Adds one fault rule line ("C_Sign rv=0x30 count=2"); Error for a malformed one.
    void addFault(const std::string& rule) const;
    void clearFaults() const;
    // Starts (creates calls.log) or stops (removes it) the call log.
    void setCallLog(bool on) const;

private:
    boost::filesystem::path folder_;
};

}  // namespace softtoken::admin
