/*
 * Keeps key containers as folders on disk, below a folder for the store's domain. A container
 * holds its name, a meta text and, for each key spec, an encrypted private key, the public key and
 * possibly a certificate. Each operation opens the root, holds a RootLock until it returns and
 * finds the folder anew, so no container state is cached between calls. Private keys are encrypted
 * with the container's PIN or, without one, with a password kept by the root, and changePin moves
 * them from one to the other.
 */
#include "containers.h"

#include "failure.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace capi_standin {

const char* const kUniquePrefix = "\\\\.\\STANDIN\\";

namespace {

// Hashing gives a fixed-length name free of special characters, whatever the container is called.
// It cannot be turned back, so create stores the plain name in a file for names to read.
std::string folderName(const std::string& plain) {
    return hexLower(digestOf(*hashInfo(CALG_SHA_256), plain.data(), plain.size()));
}

// Accepts just what folderName produces, so the .new- and .old- folders of create and remove are
// not listed as containers.
bool isFolderName(const std::string& name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string randomName(const char* prefix) {
    return prefix + randomHex(8);
}

// Values are written unescaped, one per line, so they must not contain line breaks. The indexes 1
// and 2 are the key specs AT_KEYEXCHANGE and AT_SIGNATURE.
std::string serialize(const ContainerMeta& meta) {
    std::string text;
    text += "algorithm=" + meta.algorithm + "\n";
    text += "paramset=" + meta.paramSet + "\n";
    text += std::string("exportable1=") + (meta.exportable[1] ? "1" : "0") + "\n";
    text += std::string("exportable2=") + (meta.exportable[2] ? "1" : "0") + "\n";
    text += std::string("pin=") + (meta.pin ? "1" : "0") + "\n";
    if (meta.pin) {
        text += "pinverifier=" + meta.pinVerifier + "\n";
    }
    return text;
}

// Splits at the first equals sign, so a value may contain more of them: pinverifier=ab=cd gives
// ab=cd. Unknown keys and lines without the sign are skipped, and missing keys leave the defaults
// of ContainerMeta.
ContainerMeta parse(const Bytes& bytes) {
    ContainerMeta meta;
    for (const std::string& line : splitLines(std::string(bytes.begin(), bytes.end()))) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "algorithm") {
            meta.algorithm = value;
        } else if (key == "paramset") {
            meta.paramSet = value;
        } else if (key == "exportable1") {
            meta.exportable[1] = value == "1";
        } else if (key == "exportable2") {
            meta.exportable[2] = value == "1";
        } else if (key == "pin") {
            meta.pin = value == "1";
        } else if (key == "pinverifier") {
            meta.pinVerifier = value;
        }
    }
    return meta;
}

std::string keyFile(DWORD spec) {
    return "key" + std::to_string(spec) + ".p8";
}

// OPENSSL_cleanse is not optimized away, as a plain overwrite before destruction could be. The
// string keeps its length.
void wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
}

// Guards newPin, which the whole process shares.
std::mutex newPinMutex;
std::string newPin;

}  // namespace

// Removes the prefix once, turning \\.\STANDIN\test into test; a name without it comes back
// unchanged.
std::string plainContainerName(const std::string& name) {
    const std::string prefix = kUniquePrefix;
    return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

void checkContainerName(const std::string& utf8) {
    const auto points = decodeUtf8(utf8);
    // The limit of 260 counts code points, not UTF-8 bytes. Text that does not decode is tested
    // first, since points may not be dereferenced then.
    const bool refused =
        !points || points->empty() || points->size() > 260 || utf8 == "." || utf8 == ".." ||
        std::any_of(points->begin(), points->end(), [](char32_t c) { return c == U'/' || c < 0x20 || c == 0x7F; });
    if (refused) {
        fail(NTE_BAD_KEYSET_PARAM, "container name refused");
    }
}

ContainerStore::ContainerStore(std::string domain) : domain_(std::move(domain)) {
    if (domain_.empty()) {
        fail(NTE_BAD_KEYSET, "the provider has no containers");
    }
}

// Creates nothing: a missing level at any depth gives nullopt. The caller holds the lock, as the
// result could otherwise be outdated at once.
std::optional<Dir> ContainerStore::folder(const Dir& root, const std::string& plain) const {
    const auto containers = root.sub("containers", false);
    const auto domain = containers ? containers->sub(domain_, false) : std::nullopt;
    return domain ? domain->sub(folderName(plain), false) : std::nullopt;
}

Dir ContainerStore::requireFolder(const Dir& root, const std::string& plain) const {
    auto found = folder(root, plain);
    if (!found) {
        fail(NTE_BAD_KEYSET, "no container \"" + plain + "\"");
    }
    return std::move(*found);
}

std::vector<std::string> ContainerStore::names() const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    std::vector<std::string> names;
    const auto containers = root.sub("containers", false);
    const auto domain = containers ? containers->sub(domain_, false) : std::nullopt;
    if (!domain) {
        return names;
    }
    for (const std::string& entry : domain->list()) {
        if (!isFolderName(entry)) {
            continue;
        }
        const auto container = domain->sub(entry, false);
        // A folder without a name file is left out, as its plain name cannot be recovered from the
        // hash.
        const auto name = container ? container->read("name") : std::nullopt;
        if (name) {
            names.emplace_back(name->begin(), name->end());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ContainerStore::exists(const std::string& plain) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    return folder(root, plain).has_value();
}

void ContainerStore::create(const std::string& plain, const std::string& pin) const {
    // Checked before the disk is touched, so a refused name leaves nothing behind.
    checkContainerName(plain);
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir domain = root.subOrMake("containers").subOrMake(domain_);
    // Filled in a hidden folder and renamed into place, so that nobody sees a container without its files.
    const std::string staging = randomName(".new-");
    const Dir fresh = domain.subOrMake(staging);
    ContainerMeta meta;
    meta.pin = !pin.empty();
    if (meta.pin) {
        meta.pinVerifier = makePinVerifier(pin);
    }
    try {
        fresh.write("name", plain);
        fresh.write("meta", serialize(meta));
    } catch (...) {
        domain.removeTree(staging);
        throw;
    }
    // The rename doubles as the existence check. A finished container has files in it, and a
    // directory cannot be renamed over one that is not empty, which shows as EEXIST or ENOTEMPTY.
    const int error = domain.rename(staging, domain, folderName(plain));
    if (error != 0) {
        domain.removeTree(staging);
        if (error == EEXIST || error == ENOTEMPTY) {
            fail(NTE_EXISTS, "container \"" + plain + "\" exists");
        }
        // removeTree may have changed errno, so the error of the rename is put back before
        // failing.
        errno = error;
        fail(NTE_FAIL, "cannot make the container");
    }
}

void ContainerStore::remove(const std::string& plain) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    // Called for its exception: an unknown container is reported before subOrMake could create
    // folders for it.
    requireFolder(root, plain);
    const Dir domain = root.subOrMake("containers").subOrMake(domain_);
    // Renamed away first, so that the container vanishes at once even if removing its files fails midway.
    const std::string doomed = randomName(".old-");
    if (domain.rename(folderName(plain), domain, doomed) != 0) {
        fail(NTE_FAIL, "cannot remove the container");
    }
    domain.removeTree(doomed);
}

ContainerMeta ContainerStore::meta(const std::string& plain) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    const auto bytes = requireFolder(root, plain).read("meta");
    if (!bytes) {
        fail(NTE_FAIL, "container without meta");
    }
    return parse(*bytes);
}

std::optional<Bytes> ContainerStore::file(const std::string& plain, const std::string& name) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    return requireFolder(root, plain).read(name);
}

void ContainerStore::writeFile(const std::string& plain, const std::string& name, const Bytes& bytes) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    requireFolder(root, plain).write(name, bytes);
}

// Replaces the key of one spec. In a container with a PIN the right PIN is required, because it
// becomes the encryption password and has to stay the same for both keys and the verifier.
void ContainerStore::storeKey(const std::string& plain, DWORD spec, EVP_PKEY* key, const std::string* pin,
                              bool exportable, const std::string& algorithmOid, const std::string& paramSet) const {
    const Bytes publicKey = encodePublicKeyInfo(key);
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir container = requireFolder(root, plain);
    const auto metaBytes = container.read("meta");
    if (!metaBytes) {
        fail(NTE_FAIL, "container without meta");
    }
    ContainerMeta meta = parse(*metaBytes);
    std::string password =
        meta.pin ? (pin != nullptr ? *pin : std::string()) : Root::instance().secretPassword(root, true);
    // Without a presented PIN the password above is only an empty placeholder, and this check
    // stops it from being used.
    if (meta.pin && (pin == nullptr || !pinMatches(meta.pinVerifier, *pin))) {
        wipe(password);
        fail(SCARD_W_CARD_NOT_AUTHENTICATED, "the container's PIN was not presented");
    }
    Bytes encrypted;
    try {
        encrypted = encryptPrivateKey(key, password);
    } catch (...) {
        wipe(password);
        throw;
    }
    wipe(password);
    // Algorithm and parameter set are recorded once per container, so they describe the key stored
    // last. The exportable flag is kept for each spec.
    meta.algorithm = algorithmOid;
    meta.paramSet = paramSet;
    meta.exportable[spec] = exportable;
    container.write(keyFile(spec), encrypted);
    container.write("pub" + std::to_string(spec) + ".der", publicKey);
    // A certificate stored earlier belongs to the key just replaced.
    container.remove("cert" + std::to_string(spec) + ".der");
    container.write("meta", serialize(meta));
}

// Returns null when the container has no key of that spec, and throws when the key exists but
// cannot be opened. A PIN given for a container without one is ignored.
Pkey ContainerStore::loadKey(const std::string& plain, DWORD spec, const std::string* pin) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    const Dir container = requireFolder(root, plain);
    const auto encrypted = container.read(keyFile(spec));
    const auto metaBytes = container.read("meta");
    if (!encrypted || !metaBytes) {
        return nullptr;
    }
    const ContainerMeta meta = parse(*metaBytes);
    if (meta.pin && pin == nullptr) {
        fail(SCARD_W_CARD_NOT_AUTHENTICATED, "the container's PIN was not presented");
    }
    std::string password = meta.pin ? *pin : Root::instance().secretPassword(root, false);
    // The PIN is not compared with the verifier here; a wrong one shows as a failed decryption.
    Pkey key = decryptPrivateKey(*encrypted, password);
    wipe(password);
    if (!key) {
        fail(SCARD_W_WRONG_CHV, "the key file does not open");
    }
    return key;
}

// An empty newPin takes the PIN away and moves the keys to the root's password. oldPin matters
// only if the container has a PIN now.
void ContainerStore::changePin(const std::string& plain, const std::string& newPin, const std::string* oldPin) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir container = requireFolder(root, plain);
    const auto metaBytes = container.read("meta");
    if (!metaBytes) {
        fail(NTE_FAIL, "container without meta");
    }
    ContainerMeta meta = parse(*metaBytes);
    if (meta.pin && (oldPin == nullptr || !pinMatches(meta.pinVerifier, *oldPin))) {
        fail(SCARD_W_WRONG_CHV, "wrong PIN");
    }
    std::string oldPassword = meta.pin ? *oldPin : Root::instance().secretPassword(root, true);
    std::string newPassword = newPin.empty() ? Root::instance().secretPassword(root, true) : newPin;
    // Both keys are re-encrypted in memory before anything is written. If the second does not
    // open, the first is still on disk under the old password and the meta still matches it.
    std::vector<std::pair<std::string, Bytes>> rewritten;
    try {
        for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
            const auto encrypted = container.read(keyFile(spec));
            // A container may hold one key, two or none; with none only the meta changes.
            if (!encrypted) {
                continue;
            }
            Pkey key = decryptPrivateKey(*encrypted, oldPassword);
            if (!key) {
                fail(SCARD_W_WRONG_CHV, "the key file does not open");
            }
            rewritten.emplace_back(keyFile(spec), encryptPrivateKey(key.get(), newPassword));
        }
    } catch (...) {
        wipe(oldPassword);
        wipe(newPassword);
        throw;
    }
    wipe(oldPassword);
    wipe(newPassword);
    meta.pin = !newPin.empty();
    meta.pinVerifier = meta.pin ? makePinVerifier(newPin) : std::string();
    for (const auto& [name, bytes] : rewritten) {
        container.write(name, bytes);
    }
    container.write("meta", serialize(meta));
}

void setNewContainerPin(const std::string& pin) {
    std::lock_guard<std::mutex> lock(newPinMutex);
    // Wiped before the assignment, which may free the old buffer or leave the tail of a longer PIN
    // in it.
    wipe(newPin);
    newPin = pin;
}

std::string newContainerPin() {
    std::lock_guard<std::mutex> lock(newPinMutex);
    // The returned copy is made before the lock is released, so a concurrent setNewContainerPin
    // cannot change it halfway.
    return newPin;
}

}  // namespace capi_standin
