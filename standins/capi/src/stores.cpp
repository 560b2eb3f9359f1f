/*
 * Keeps certificates either in system stores, which are folders of files, or in memory stores,
 * which are lists. The folder methods open the root, take its lock and then work on the files, so
 * nothing is cached between calls. A StoreObject searches only its own list, so a system store
 * needs rescan() first to pick up what the folder now holds; add() does that itself. Searches rely
 * on the list being in ascending sort key. An empty folder_ is what marks a memory store.
 */
#include "stores.h"

#include "failure.h"
#include "openssl_util.h"
#include "root.h"

#include <algorithm>
#include <cstdio>

namespace capi_standin {
namespace {

// Spelled in lower case because systemStoreName compares them with the folded name; an entry with
// an upper-case letter could never match.
const char* const kStoreNames[] = {"addressbook",   "authroot",        "ca", "disallowed", "my", "root",
                                   "trustedpeople", "trustedpublisher"};

// Lower-case hex digits are refused, matching the upper-case names that write() produces.
bool isThumbprint(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string thumbprintOf(const Bytes& encoded) {
    return hexUpper(digestOf(*hashInfo(CALG_SHA1), encoded.data(), encoded.size()));
}

// The zero padding makes string order equal numeric order: 9 and 16 give keys ending in "09" and
// "10", while unpadded "10" would sort before "9". Sixteen digits hold any 64-bit value, and the
// buffer has room for them and the terminator.
std::string sequenceKey(std::uint64_t sequence) {
    char key[24];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(sequence));
    return key;
}

}  // namespace

// Returns the folded spelling, so "Root" and "ROOT" lead to one folder.
std::optional<std::string> systemStoreName(const std::string& name) {
    const std::string folded = asciiLower(name);
    if (folded == "certificateauthority") {
        return std::string("ca");
    }
    for (const char* known : kStoreNames) {
        if (folded == known) {
            return folded;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, Bytes>> SystemStoreFolder::certificates() const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    const Dir folder = root.subOrMake("stores").subOrMake(name_);
    std::vector<std::pair<std::string, Bytes>> found;
    for (const std::string& entry : folder.list()) {
        // 44 is the 40 thumbprint characters plus ".cer". The length is tested first because
        // compare() throws when its start lies beyond the end of the name. Property files are
        // passed over here.
        if (entry.size() != 44 || entry.compare(40, 4, ".cer") != 0 || !isThumbprint(entry.substr(0, 40))) {
            continue;
        }
        auto bytes = folder.read(entry);
        // A file whose name is not its thumbprint was not written here; it is no element.
        if (bytes && thumbprintOf(*bytes) == entry.substr(0, 40)) {
            found.emplace_back(entry.substr(0, 40), std::move(*bytes));
        }
    }
    // The order in which list() yields names is not relied on; rescan() takes the sorted order
    // over as its pass order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// Asks only whether the certificate file can be read; the digest is not recomputed as it is in
// certificates().
bool SystemStoreFolder::contains(const std::string& thumbprint) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    return root.subOrMake("stores").subOrMake(name_).read(thumbprint + ".cer").has_value();
}

void SystemStoreFolder::write(const Bytes& encoded, const PropertySet& properties) const {
    const std::string thumbprint = thumbprintOf(encoded);
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir folder = root.subOrMake("stores").subOrMake(name_);
    // Properties first: a properties file without its certificate is no element, the reverse would be one
    // without its properties.
    if (properties.empty()) {
        // An earlier write may have left properties for the same certificate; left in place, they
        // would become the properties of this one.
        folder.remove(thumbprint + ".props");
    } else {
        folder.write(thumbprint + ".props", properties.serialize());
    }
    folder.write(thumbprint + ".cer", encoded);
}

PropertySet SystemStoreFolder::properties(const std::string& thumbprint) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, false);
    const auto text = root.subOrMake("stores").subOrMake(name_).read(thumbprint + ".props");
    return text ? PropertySet::parse(std::string(text->begin(), text->end())) : PropertySet();
}

void SystemStoreFolder::updateProperties(const std::string& thumbprint,
                                         const std::function<void(PropertySet&)>& change) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir folder = root.subOrMake("stores").subOrMake(name_);
    // Checked under the same lock as the write below, so no properties file is made for a
    // certificate that another lock holder has removed.
    if (!folder.read(thumbprint + ".cer")) {
        fail(CRYPT_E_NOT_FOUND, "the certificate is gone from the store");
    }
    const auto text = folder.read(thumbprint + ".props");
    PropertySet properties = text ? PropertySet::parse(std::string(text->begin(), text->end())) : PropertySet();
    // Runs with the root lock held, which makes reading, changing and writing one step. If it
    // throws, the files stay as they were.
    change(properties);
    if (properties.empty()) {
        folder.remove(thumbprint + ".props");
    } else {
        folder.write(thumbprint + ".props", properties.serialize());
    }
}

// The certificate file goes first, the reverse of write(): stopping halfway leaves only a
// properties file, which certificates() ignores. The result depends on the certificate file alone.
bool SystemStoreFolder::remove(const std::string& thumbprint) const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir folder = root.subOrMake("stores").subOrMake(name_);
    const bool present = folder.remove(thumbprint + ".cer");
    folder.remove(thumbprint + ".props");
    return present;
}

void SystemStoreFolder::clear() const {
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    const Dir folder = root.subOrMake("stores").subOrMake(name_);
    for (const std::string& entry : folder.list()) {
        // The length is not fixed at 44, so that the .props files go as well as the .cer files.
        // Names that do not begin with a thumbprint are left alone.
        if (entry.size() > 40 && isThumbprint(entry.substr(0, 40))) {
            folder.remove(entry);
        }
    }
}

// The folder name must not be empty, or isSystem() would take the result for a memory store. The
// list that certificates() returns is dropped here, so the handle has no elements until rescan()
// or an add.
std::shared_ptr<StoreObject> StoreObject::system(const std::string& folderName) {
    auto store = std::make_shared<StoreObject>();
    store->folder_ = folderName;
    // The folder is made on opening, so that an empty store exists as one.
    SystemStoreFolder(folderName).certificates();
    return store;
}

std::shared_ptr<StoreObject> StoreObject::memory() {
    return std::make_shared<StoreObject>();
}

// Only builds the element; the caller puts it into elements_. The sort key is the thumbprint for a
// system store and the next sequence number for a memory store. The certificate is constructed
// first, so bytes that fail there use up no number.
std::shared_ptr<Certificate> StoreObject::element(const Bytes& encoded, const PropertySet& properties) {
    auto certificate = std::make_shared<Certificate>(encoded.data(), encoded.size());
    const std::string key = isSystem() ? hexUpper(certificate->thumbprint()) : sequenceKey(++sequence_);
    certificate->attach(this, folder_, key, properties);
    return certificate;
}

void StoreObject::rescan() {
    if (!isSystem()) {
        return;
    }
    // Read before mutex_ is taken. add() takes the root lock while holding mutex_, so nesting the
    // two the other way round here could deadlock.
    const auto files = SystemStoreFolder(folder_).certificates();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Certificate>> fresh;
    for (const auto& file : files) {
        // An element already seen keeps its context, so that earlier results stay the same objects.
        const auto known = std::find_if(elements_.begin(), elements_.end(),
                                        [&](const auto& element) { return element->sortKey() == file.first; });
        fresh.push_back(known != elements_.end() ? *known : element(file.second, PropertySet()));
    }
    // Replaced in one go: elements whose file has gone drop out, and an exception while building
    // the new list leaves the old one untouched.
    elements_ = std::move(fresh);
}

// The caller must hold mutex_. The position is found by sort key, not by index or pointer, so a
// pass goes on even when its previous element has been removed: after key 2 is taken out of 1, 2,
// 3, the search from 2 still yields 3.
std::shared_ptr<Certificate> StoreObject::findLocked(const std::function<bool(const Certificate&)>& match,
                                                     const Certificate* previous) {
    for (const auto& candidate : elements_) {
        if (previous != nullptr && candidate->sortKey() <= previous->sortKey()) {
            continue;
        }
        if (match(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

std::shared_ptr<Certificate> StoreObject::after(const Certificate* previous) {
    return find([](const Certificate&) { return true; }, previous);
}

// The match function runs while mutex_ is held and must not call a method of this store that locks
// it, since std::mutex cannot be locked twice by one thread.
std::shared_ptr<Certificate> StoreObject::find(const std::function<bool(const Certificate&)>& match,
                                               const Certificate* previous) {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(match, previous);
}

std::shared_ptr<Certificate> StoreObject::add(const Certificate& source, DWORD disposition) {
    // The range test relies on the dispositions being consecutive numbers; the "newer" ones lie
    // above the range and are refused.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        fail(E_INVALIDARG, "unknown disposition");
    }
    // Copied first: the source may be the very element that a replacement removes.
    const Bytes encoded = source.encoded();
    PropertySet properties = source.properties();
    // Must come before the lock below, because rescan() locks mutex_ itself.
    rescan();
    const auto sameBytes = [&](const Certificate& element) { return element.encoded() == encoded; };
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Certificate> present = findLocked(sameBytes, nullptr);
    if (present && disposition == CERT_STORE_ADD_NEW) {
        fail(CRYPT_E_EXISTS, "the certificate is in the store");
    }
    if (present && disposition == CERT_STORE_ADD_USE_EXISTING) {
        return present;
    }
    if (present && disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        // The present element's properties are the base and the source's win where both have one.
        // With ids 2 and 11 present and 11 in the source, 2 is kept and 11 is taken from the
        // source.
        PropertySet inherited = present->properties();
        if (properties.keyProv) {
            inherited.keyProv = properties.keyProv;
        }
        for (const auto& [id, bytes] : properties.values) {
            inherited.values[id] = bytes;
        }
        properties = std::move(inherited);
    }
    if (isSystem()) {
        // The folder holds one element per thumbprint: "always" replaces too.
        SystemStoreFolder(folder_).write(encoded, properties);
        // The object already handed out stays the element; only its files have been rewritten.
        if (present) {
            return present;
        }
        auto added = element(encoded, properties);
        elements_.push_back(added);
        // A new thumbprint can belong anywhere in the list, and findLocked needs ascending keys.
        std::sort(elements_.begin(), elements_.end(),
                  [](const auto& a, const auto& b) { return a->sortKey() < b->sortKey(); });
        return added;
    }
    // Only the two replacing dispositions remove anything here, as the others have returned or
    // failed by now. The replacement gets a new sequence number and so moves to the end of the
    // pass. "Always" keeps both copies.
    if (present && disposition != CERT_STORE_ADD_ALWAYS) {
        elements_.erase(std::find(elements_.begin(), elements_.end(), present));
    }
    auto added = element(encoded, properties);
    elements_.push_back(added);
    return added;
}

// Makes no search for equal bytes, so adding the same certificate twice gives two elements.
void StoreObject::addEncoded(const Bytes& encoded) {
    try {
        auto added = element(encoded, PropertySet());
        std::lock_guard<std::mutex> lock(mutex_);
        elements_.push_back(std::move(added));
    } catch (const Failure&) {
        // A certificate that does not parse is left out.
    }
}

void StoreObject::remove(const Certificate& element) {
    if (isSystem()) {
        const bool present = SystemStoreFolder(folder_).remove(hexUpper(element.thumbprint()));
        std::lock_guard<std::mutex> lock(mutex_);
        // The element leaves the list even when its file was already gone; the failure is reported
        // only afterwards.
        elements_.erase(std::remove_if(elements_.begin(), elements_.end(),
                                       [&](const auto& candidate) { return candidate.get() == &element; }),
                        elements_.end());
        if (!present) {
            fail(CRYPT_E_NOT_FOUND, "the certificate is gone from the store");
        }
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared by address, not by bytes, so that of two equal certificates only the one passed in
    // is removed.
    const auto found = std::find_if(elements_.begin(), elements_.end(),
                                    [&](const auto& candidate) { return candidate.get() == &element; });
    if (found == elements_.end()) {
        fail(CRYPT_E_NOT_FOUND, "the certificate is gone from the store");
    }
    elements_.erase(found);
}

}  // namespace capi_standin
