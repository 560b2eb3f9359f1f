/*
 * Provisions a soft token's storage root by editing its files directly, with no PKCS#11 session
 * involved. Text input is first turned into records or attribute maps; the methods that touch a
 * slot, the fault rules or the call log then open a Storage on the folder and hold its lock while
 * they read, change and write. Imported certificates and keys, generated pairs and raw objects all
 * end in one helper that hands out handles and writes the objects. The library's Failure is turned
 * into the admin's Error on the way out, with its text kept.
 */
#include "softtoken/admin.h"

#include "faults.h"
#include "gost_crypto.h"
#include "hex.h"
#include "object_store.h"
#include "pin_state.h"
#include "storage.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/filesystem/operations.hpp>

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace softtoken::admin {
namespace {

using objects::boolBytes;
using objects::ulongBytes;

// Runs one provisioning step, turning the library's failures into the admin's errors.
template <typename Step>
auto guarded(Step step) -> decltype(step()) {
    // An Error thrown inside a step passes through unchanged, since only Failure is caught here.
    // Returning the result of step() also works when the step returns void, so one template serves
    // both kinds.
    try {
        return step();
    } catch (const Failure& failure) {
        throw Error(failure.what());
    }
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// "hex:…" gives raw bytes; anything else is taken as it is.
Bytes rawOrHex(const std::string& text) {
    // The prefix counts only at the very start. Plain text that itself begins with "hex:" must
    // therefore be given encoded: "hex:6865783a" stands for the four characters "hex:".
    if (text.rfind("hex:", 0) == 0) {
        std::optional<Bytes> bytes = fromHex(std::string_view(text).substr(4));
        if (!bytes) {
            throw Error("malformed hex value: " + text);
        }
        return std::move(*bytes);
    }
    return bytesOf(text);
}

// Token texts: UTF-8 stored as CP1251, as the vendors' tokens hold them.
Bytes tokenText(const std::string& text, std::size_t width, const char* field) {
    Bytes bytes;
    if (text.rfind("hex:", 0) == 0) {
        bytes = rawOrHex(text);
    } else {
        iconv_t converter = ::iconv_open("CP1251", "UTF-8");
        if (converter == reinterpret_cast<iconv_t>(-1)) {
            throw Error("no UTF-8 to CP1251 conversion");
        }
        std::string input = text;
        // The input's size is always enough: CP1251 needs one byte per character, UTF-8 at least
        // one.
        std::string output(text.size(), '\0');
        char* in = input.data();
        char* out = output.data();
        std::size_t inLeft = input.size();
        std::size_t outLeft = output.size();
        // iconv moves in and out forward as it converts, so afterwards out points just past the
        // last byte written and marks the end of the result. The converter is closed before the
        // result is checked, so that the error path releases it too.
        const std::size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        ::iconv_close(converter);
        if (result == static_cast<std::size_t>(-1)) {
            throw Error(std::string(field) + " is not convertible to CP1251: " + text);
        }
        bytes.assign(output.data(), out);
    }
    // The width is checked after conversion, because the token's field holds CP1251 bytes. Sixteen
    // Cyrillic letters take 32 bytes in UTF-8 but 16 here, so they still fit a 16-byte model.
    if (bytes.size() > width) {
        throw Error(std::string(field) + " longer than " + std::to_string(width) + " bytes: " + text);
    }
    return bytes;
}

Version versionOf(const VersionNumber& number, const char* field) {
    // Each part is stored in one byte. Without this check the narrowing casts would wrap, and
    // version 256 would become 0.
    if (number.major > 255 || number.minor > 255) {
        throw Error(std::string(field) + " version out of range");
    }
    return Version{static_cast<CK_BYTE>(number.major), static_cast<CK_BYTE>(number.minor)};
}

// Without a PIN the record still carries the limit, because changePin hands that limit to
// pin::make when a PIN is set later.
PinRecord pinOf(const std::optional<std::string>& pin, unsigned long limit) {
    PinRecord record;
    record.limit = limit;
    record.left = limit;
    if (pin) {
        record = pin::make(reinterpret_cast<const unsigned char*>(pin->data()), pin->size(), limit);
    }
    return record;
}

// Stores new token objects under fresh handles; either all of them exist afterwards or none.
std::vector<CK_OBJECT_HANDLE> store(const Storage& storage, CK_SLOT_ID slot, const std::vector<Attributes>& made) {
    // The lock spans reading nextHandle, writing it back and writing the objects, so two
    // provisioning processes cannot hand out the same handle.
    const Storage::Lock lock = storage.lock();
    TokenRecord token = storage.readToken(slot);
    std::vector<CK_OBJECT_HANDLE> handles;
    for (std::size_t index = 0; index < made.size(); ++index) {
        handles.push_back(token.nextHandle++);
    }
    // The advanced counter is saved before any object is written. With nextHandle 5 and two
    // objects, handles 5 and 6 are taken and 7 is stored first; if a write then fails, 5 and 6 are
    // skipped for good rather than given to other objects later.
    storage.writeToken(slot, token);
    for (std::size_t index = 0; index < made.size(); ++index) {
        try {
            storage.writeObject(slot, handles[index], made[index]);
        } catch (...) {
            // Takes back the objects written before the failing one, so a key pair is not left
            // with its public half alone. The original exception then goes on to the caller.
            for (std::size_t done = 0; done < index; ++done) {
                storage.removeObject(slot, handles[done]);
            }
            throw;
        }
    }
    return handles;
}

std::string readWhole(const boost::filesystem::path& file) {
    const std::optional<std::string> content = Storage::readFile(file);
    if (!content) {
        throw Error(file.string() + ": no such file");
    }
    return *content;
}

template <typename Encode, typename Object>
Bytes der(Encode encode, Object* object) {
    // With a null output pointer OpenSSL's i2d functions allocate the buffer themselves, and the
    // caller has to release it with OPENSSL_free. Taking the encoder as a parameter lets one
    // helper serve the certificate, its names and its serial number.
    unsigned char* out = nullptr;
    const int length = encode(object, &out);
    if (length <= 0) {
        throw Error("cannot encode the certificate's parts");
    }
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

const gost::DerOid* digestOid(const std::string& dotted) {
    static const std::pair<const char*, gost::DerOid> digests[] = {
        {"1.2.643.2.2.30.1", gost::derOid(gost::digest94Der)},
        {"1.2.643.7.1.1.2.2", gost::derOid(gost::digest2012_256Der)},
        {"1.2.643.7.1.1.2.3", gost::derOid(gost::digest2012_512Der)},
    };
    // The result points into the static table, so it stays valid after the return. An unknown OID
    // gives null, which generate reports together with an unknown parameter set.
    for (const auto& [name, oid] : digests) {
        if (dotted == name) {
            return &oid;
        }
    }
    return nullptr;
}

CK_ATTRIBUTE_TYPE attributeType(const std::string& name) {
    static const std::pair<const char*, CK_ATTRIBUTE_TYPE> names[] = {
        {"CKA_CLASS", CKA_CLASS},
        {"CKA_TOKEN", CKA_TOKEN},
        {"CKA_PRIVATE", CKA_PRIVATE},
        {"CKA_LABEL", CKA_LABEL},
        {"CKA_APPLICATION", CKA_APPLICATION},
        {"CKA_VALUE", CKA_VALUE},
        {"CKA_CERTIFICATE_TYPE", CKA_CERTIFICATE_TYPE},
        {"CKA_ISSUER", CKA_ISSUER},
        {"CKA_SERIAL_NUMBER", CKA_SERIAL_NUMBER},
        {"CKA_KEY_TYPE", CKA_KEY_TYPE},
        {"CKA_SUBJECT", CKA_SUBJECT},
        {"CKA_ID", CKA_ID},
        {"CKA_SENSITIVE", CKA_SENSITIVE},
        {"CKA_WRAP", CKA_WRAP},
        {"CKA_UNWRAP", CKA_UNWRAP},
        {"CKA_SIGN", CKA_SIGN},
        {"CKA_VERIFY", CKA_VERIFY},
        {"CKA_DERIVE", CKA_DERIVE},
        {"CKA_MODULUS", CKA_MODULUS},
        {"CKA_PUBLIC_EXPONENT", CKA_PUBLIC_EXPONENT},
        {"CKA_EXTRACTABLE", CKA_EXTRACTABLE},
        {"CKA_LOCAL", CKA_LOCAL},
        {"CKA_MODIFIABLE", CKA_MODIFIABLE},
        {"CKA_GOSTR3410_PARAMS", CKA_GOSTR3410_PARAMS},
        {"CKA_GOSTR3411_PARAMS", CKA_GOSTR3411_PARAMS},
    };
    for (const auto& [known, type] : names) {
        if (name == known) {
            return type;
        }
    }
    // A name that is not in the table is read as a number in C notation: "0x101" and "257" are the
    // same type. Clearing errno first makes an overflow visible, the check of *end refuses
    // trailing characters, and the empty name needs its own test because strtoul stops at the
    // terminator there as well.
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(name.c_str(), &end, 0);
    if (name.empty() || *end != '\0' || errno != 0) {
        throw Error("unknown attribute type: " + name);
    }
    return number;
}

Bytes attributeValue(const std::string& text) {
    // These two words always mean booleans, and the "ulong:" prefix always means a number. To
    // store the text "true" itself, give its bytes as "hex:74727565".
    if (text == "true" || text == "false") {
        return boolBytes(text == "true");
    }
    if (text.rfind("ulong:", 0) == 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(text.c_str() + 6, &end, 0);
        // The prefix has six characters, so a size of 6 means that no digits follow it. "ulong:3"
        // and "ulong:0x3" give the same value.
        if (text.size() == 6 || *end != '\0' || errno != 0) {
            throw Error("malformed number: " + text);
        }
        return ulongBytes(number);
    }
    return rawOrHex(text);
}

}  // namespace

Root::Root(boost::filesystem::path folder) : folder_(std::move(folder)) {}

Root Root::fromEnvironment() {
    const char* folder = std::getenv("SOFTTOKEN_DIR");
    // An empty variable is refused like a missing one; an empty path would make names such as
    // calls.log resolve in the current directory.
    if (folder == nullptr || *folder == '\0') {
        throw Error("no storage root: give --root or set SOFTTOKEN_DIR");
    }
    return Root(folder);
}

void Root::init() const {
    guarded([&] {
        Storage(folder_).makeRoot();
        std::string reason;
        // A folder that already existed may still be unfit as a root, so the outcome is checked as
        // well, and the reason found becomes the error text.
        if (!Storage::usableRoot(folder_, reason)) {
            throw Error(reason);
        }
    });
}

void Root::reset() const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        for (const CK_SLOT_ID slot : storage.slots()) {
            storage.deleteSlot(slot);
        }
        for (const char* name : {"faults", "calls.log"}) {
            // The fault rules and the call log are optional files, so their absence is no error.
            // They go under the same lock as the slots.
            if (::unlink((folder_ / name).c_str()) != 0 && errno != ENOENT) {
                throw Error((folder_ / name).string() + ": cannot remove");
            }
        }
    });
}

void Root::addToken(const TokenSpec& spec) const {
    TokenRecord token;
    // The widths are those of the label, manufacturer, model and serial number fields of
    // CK_TOKEN_INFO. All checks on the spec run before the storage is opened, so a refused one
    // leaves no half-made slot.
    token.label = tokenText(spec.label, 32, "label");
    token.manufacturer = tokenText(spec.manufacturer, 32, "manufacturer");
    token.model = tokenText(spec.model, 16, "model");
    token.serial = tokenText(spec.serial, 16, "serial");
    token.hardware = versionOf(spec.hardware, "hardware");
    token.firmware = versionOf(spec.firmware, "firmware");
    // Only a missing list selects the defaults; a list that is given but empty makes a token
    // without mechanisms.
    token.mechanisms = spec.mechanisms.value_or(defaultMechanisms());
    // With a limit of 0 a PIN would start out locked, and changePin could not free it, since
    // unlocking copies the limit into the tries left.
    if (spec.retries == 0) {
        throw Error("a PIN needs at least one try");
    }
    // The list holds pointers so that the optionals are not copied. A PIN that is not given
    // passes, and length is counted in bytes: four Cyrillic letters in UTF-8 count as 8.
    for (const std::optional<std::string>* pin : {&spec.pin, &spec.soPin}) {
        if (*pin && (pin->value().size() < pin::minLength || pin->value().size() > pin::maxLength)) {
            throw Error("a PIN has 4 to 32 bytes");
        }
    }
    guarded([&] {
        // The PIN records are built before the lock is taken, so the lock covers only the creation
        // of the slot.
        token.user = pinOf(spec.pin, spec.retries);
        token.so = pinOf(spec.soPin, spec.retries);
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        storage.createSlot(spec.slot, token);
    });
}

// Uses the same storage switch as insertToken with the opposite value; deleteToken drops the slot
// itself.
void Root::removeToken(CK_SLOT_ID slot) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        storage.setPresent(slot, false);
    });
}

void Root::insertToken(CK_SLOT_ID slot) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        storage.setPresent(slot, true);
    });
}

void Root::deleteToken(CK_SLOT_ID slot) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        storage.deleteSlot(slot);
    });
}

// The parts of a change apply in a fixed order: new PIN, tries left, lock, unlock, so a later one
// wins. With a limit of 10, three tries left together with unlock ends at 10. The token is written
// only at the end, so a refused part leaves the stored state as it was.
void Root::changePin(CK_SLOT_ID slot, const PinChange& change) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        TokenRecord token = storage.readToken(slot);
        // This must stay a reference: the edits go into token, which is what gets written back.
        PinRecord& record = change.so ? token.so : token.user;
        if (change.set) {
            if (change.set->size() < pin::minLength || change.set->size() > pin::maxLength) {
                throw Error("a PIN has 4 to 32 bytes");
            }
            // The PIN's existing try limit carries over to the new record.
            record =
                pin::make(reinterpret_cast<const unsigned char*>(change.set->data()), change.set->size(), record.limit);
        }
        // Tested after the new PIN is in place, so one request can both set the first PIN and lock
        // it.
        if ((change.triesLeft || change.lock || change.unlock) && !record.isSet()) {
            throw Error("the token has no such PIN");
        }
        if (change.triesLeft) {
            // Zero is accepted here and has the same effect as lock.
            if (*change.triesLeft > record.limit) {
                throw Error("more tries left than the limit " + std::to_string(record.limit));
            }
            record.left = *change.triesLeft;
        }
        if (change.lock) {
            record.left = 0;
        }
        if (change.unlock) {
            record.left = record.limit;
        }
        storage.writeToken(slot, token);
    });
}

CK_OBJECT_HANDLE Root::importCertificate(CK_SLOT_ID slot, const boost::filesystem::path& file, const std::string& id,
                                         const std::string& label) const {
    const std::string content = readWhole(file);
    // The memory BIO reads content in place without copying it, so content has to outlive the BIO.
    const crypto::OpenSslPtr<BIO, BIO_free_all> input(
        BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    crypto::OpenSslPtr<X509, X509_free> certificate(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
    if (certificate == nullptr) {
        // d2i_X509 moves the pointer it is given, hence the separate variable. DER is tried only
        // after PEM parsing has failed.
        const auto* data = reinterpret_cast<const unsigned char*>(content.data());
        certificate.reset(d2i_X509(nullptr, &data, static_cast<long>(content.size())));
    }
    if (certificate == nullptr) {
        throw Error(file.string() + ": neither a PEM nor a DER certificate");
    }
    Attributes attributes;
    attributes[CKA_CLASS] = ulongBytes(CKO_CERTIFICATE);
    attributes[CKA_CERTIFICATE_TYPE] = ulongBytes(CKC_X_509);
    attributes[CKA_TOKEN] = boolBytes(true);
    attributes[CKA_ID] = rawOrHex(id);
    attributes[CKA_LABEL] = rawOrHex(label);
    // The value is encoded from the parsed certificate, so a PEM file and a DER file of the same
    // certificate store the same DER.
    attributes[CKA_VALUE] = der(i2d_X509, certificate.get());
    attributes[CKA_SUBJECT] = der(i2d_X509_NAME, X509_get_subject_name(certificate.get()));
    attributes[CKA_ISSUER] = der(i2d_X509_NAME, X509_get_issuer_name(certificate.get()));
    // The serial as the product computes it for its searches.
    attributes[CKA_SERIAL_NUMBER] = der(i2d_ASN1_INTEGER, X509_get0_serialNumber(certificate.get()));
    objects::addDefaults(attributes, false);
    return guarded([&] { return store(Storage(folder_), slot, {attributes}).front(); });
}

KeyPairHandles Root::importKey(CK_SLOT_ID slot, const boost::filesystem::path& file, const std::string& id,
                               const std::string& label) const {
    return guarded([&] {
        // The engine has to be there before the PEM is read, because OpenSSL by itself cannot
        // decode GOST keys.
        if (crypto::gostEngine() == nullptr) {
            throw Error("the gost engine cannot be loaded");
        }
        const std::string content = readWhole(file);
        const crypto::OpenSslPtr<BIO, BIO_free_all> input(
            BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        const crypto::OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(
            PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr));
        if (key == nullptr) {
            throw Error(file.string() + ": not a PEM private key");
        }
        crypto::KeyPair pair = crypto::fromKey(key.get());
        // Both halves get the same ID and label, so that either one can be found from the other by
        // CKA_ID.
        for (Attributes* object : {&pair.publicKey, &pair.privateKey}) {
            (*object)[CKA_TOKEN] = boolBytes(true);
            (*object)[CKA_ID] = rawOrHex(id);
            (*object)[CKA_LABEL] = rawOrHex(label);
        }
        // The order here fixes the handles: the public key comes first and gets the lower one, for
        // example 7 and 8. The return below relies on it.
        const std::vector<CK_OBJECT_HANDLE> handles = store(Storage(folder_), slot, {pair.publicKey, pair.privateKey});
        return KeyPairHandles{handles[0], handles[1]};
    });
}

KeyPairHandles Root::generate(CK_SLOT_ID slot, const std::string& paramSet, const std::string& id,
                              const std::string& hash) const {
    const gost::ParamSet* set = nullptr;
    // Sets are matched by OID because the engine codes are not unique: "A" stands for both a
    // CryptoPro 256-bit set and a TC 26 512-bit set.
    for (const gost::ParamSet& known : gost::paramSets) {
        if (paramSet == known.dotted) {
            set = &known;
        }
    }
    // An empty hash means that no digest was asked for, while a null digest for a non-empty one
    // means an unknown OID. The check below keeps the two cases apart.
    const gost::DerOid* digest = hash.empty() ? nullptr : digestOid(hash);
    if (set == nullptr || (!hash.empty() && digest == nullptr)) {
        throw Error("unknown parameter set or digest: " + paramSet + " " + hash);
    }
    // The width of the set decides the key type here and the generation mechanism further down;
    // the two must agree.
    const CK_KEY_TYPE keyType = set->wide ? gost::CKK_GOSTR3410_512 : CKK_GOSTR3410;
    // The templates the product sends.
    Attributes publicTemplate{{CKA_ID, rawOrHex(id)},
                              {CKA_CLASS, ulongBytes(CKO_PUBLIC_KEY)},
                              {CKA_TOKEN, boolBytes(true)},
                              {CKA_WRAP, boolBytes(true)},
                              {CKA_PRIVATE, boolBytes(false)},
                              {CKA_KEY_TYPE, ulongBytes(keyType)},
                              {CKA_GOSTR3410_PARAMS, Bytes(set->der.data, set->der.data + set->der.size)}};
    // The parameter set is copied from the public template, so both halves name the same curve.
    Attributes privateTemplate{{CKA_ID, rawOrHex(id)},
                               {CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)},
                               {CKA_TOKEN, boolBytes(true)},
                               {CKA_PRIVATE, boolBytes(true)},
                               {CKA_UNWRAP, boolBytes(true)},
                               {CKA_SIGN, boolBytes(true)},
                               {CKA_KEY_TYPE, ulongBytes(keyType)},
                               {CKA_GOSTR3410_PARAMS, publicTemplate[CKA_GOSTR3410_PARAMS]}};
    // When no digest is given the attribute is left out of both templates rather than sent empty.
    if (digest != nullptr) {
        publicTemplate[CKA_GOSTR3411_PARAMS] = Bytes(digest->data, digest->data + digest->size);
        privateTemplate[CKA_GOSTR3411_PARAMS] = publicTemplate[CKA_GOSTR3411_PARAMS];
    }
    // The pair is generated before store takes the root's lock, so the key computation does not
    // hold up other users of the root.
    return guarded([&] {
        const crypto::KeyPair pair =
            crypto::generate(set->wide ? gost::CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN,
                             publicTemplate, privateTemplate);
        const std::vector<CK_OBJECT_HANDLE> handles = store(Storage(folder_), slot, {pair.publicKey, pair.privateKey});
        return KeyPairHandles{handles[0], handles[1]};
    });
}

CK_OBJECT_HANDLE Root::addObject(CK_SLOT_ID slot, const std::vector<std::string>& attributes) const {
    Attributes object;
    for (const std::string& attribute : attributes) {
        // Splits at the first equals sign, so the value may hold more of them: "CKA_LABEL=a=b"
        // sets the label "a=b". A type given twice keeps its last value.
        const std::size_t equals = attribute.find('=');
        if (equals == std::string::npos) {
            throw Error("an attribute is TYPE=VALUE: " + attribute);
        }
        object[attributeType(attribute.substr(0, equals))] = attributeValue(attribute.substr(equals + 1));
    }
    return guarded([&] { return store(Storage(folder_), slot, {object}).front(); });
}

void Root::deleteObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        // The object is looked up first, under the same lock, so that an unknown handle is
        // reported instead of being passed to the removal.
        if (!storage.readObject(slot, handle)) {
            throw Error("no object " + std::to_string(handle) + " in slot " + std::to_string(slot));
        }
        storage.removeObject(slot, handle);
    });
}

std::string Root::list(CK_SLOT_ID slot) const {
    return guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        // The record itself is not used; the read is there so that its failure ends the listing
        // with an error.
        storage.readToken(slot);
        std::ostringstream text;
        for (const CK_OBJECT_HANDLE handle : storage.objectHandles(slot)) {
            const std::optional<Attributes> object = storage.readObject(slot, handle);
            if (!object) {
                continue;
            }
            text << handle << ":";
            for (const auto& [type, value] : *object) {
                // std::hex stays in force on a stream, so it is switched back at once; otherwise
                // the next object's handle 17 would print as 11. The secrecy test gets the whole
                // object, not just the type.
                text << " 0x" << std::hex << type << std::dec << "="
                     << (objects::isSecret(*object, type) ? "<secret>" : toHex(value));
            }
            text << "\n";
        }
        return text.str();
    });
}

void Root::addFault(const std::string& rule) const {
    guarded([&] {
        // Rules are stored one per line, so a line break inside the text would slip in a second
        // rule that was never checked by itself.
        if (rule.find('\n') != std::string::npos || !parseFaultRule(rule)) {
            throw Error("not one fault rule: " + rule);
        }
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        // writeFile gets the whole new content, so appending means reading the old rules and
        // writing everything back; the lock keeps two additions from losing one. A missing file
        // counts as no rules.
        const std::string old = Storage::readFile(storage.faultsFile()).value_or("");
        storage.writeFile(storage.faultsFile(), old + rule + "\n");
    });
}

void Root::clearFaults() const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        // The file is removed rather than emptied, and having none to remove counts as success.
        if (::unlink(storage.faultsFile().c_str()) != 0 && errno != ENOENT) {
            throw Error(storage.faultsFile().string() + ": cannot remove");
        }
    });
}

void Root::setCallLog(bool on) const {
    guarded([&] {
        const Storage storage(folder_);
        const Storage::Lock lock = storage.lock();
        const boost::filesystem::path log = storage.callLogFile();
        if (!on) {
            if (::unlink(log.c_str()) != 0 && errno != ENOENT) {
                throw Error(log.string() + ": cannot remove");
            }
        } else if (!Storage::readFile(log)) {
            // Written only when there is no log yet, so switching it on twice keeps the lines
            // already there.
            storage.writeFile(log, "");
        }
    });
}

}  // namespace softtoken::admin
