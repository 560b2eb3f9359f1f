#pragma once

#include "certificates.h"
#include "properties.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// The folder name of a known system store name in any letter case ("CertificateAuthority" is "ca"); nullopt for
// any other name, which never reaches the file system.
std::optional<std::string> systemStoreName(const std::string& name);

// A system store's folder under the root: <THUMB>.cer (the DER as added) and <THUMB>.props, read afresh at each
// call and written under the root's lock, so that every handle and process sees the same store.
class SystemStoreFolder {
public:
    explicit SystemStoreFolder(std::string name) : name_(std::move(name)) {}

    // Thumbprint (upper-case hex) and DER of each certificate, in thumbprint order.
    std::vector<std::pair<std::string, Bytes>> certificates() const;
    bool contains(const std::string& thumbprint) const;
    // Writes a certificate with its properties (none: no properties file).
    void write(const Bytes& encoded, const PropertySet& properties) const;
    PropertySet properties(const std::string& thumbprint) const;
    // Reads, changes and writes the properties under the root's lock; CRYPT_E_NOT_FOUND when the certificate is
    // gone from the store.
    void updateProperties(const std::string& thumbprint, const std::function<void(PropertySet&)>& change) const;
    // Both files; false when the certificate was not there.
    bool remove(const std::string& thumbprint) const;
    void clear() const;

private:
    std::string name_;
};

// A store handle: a system store (its folder rescanned at each pass and search) or a memory store (elements
// and properties in memory, in insertion order).
class StoreObject : public std::enable_shared_from_this<StoreObject> {
public:
    static std::shared_ptr<StoreObject> system(const std::string& folderName);
    static std::shared_ptr<StoreObject> memory();

    bool isSystem() const { return !folder_.empty(); }
    // Reads a system store's folder again; memory stores keep their list.
    void rescan();
    // The first element after `previous` in pass order (the first of all for null); null at the end.
    std::shared_ptr<Certificate> after(const Certificate* previous);
    // The first element after `previous` that matches.
    std::shared_ptr<Certificate> find(const std::function<bool(const Certificate&)>& match,
                                      const Certificate* previous);
    // Adds a copy of the certificate with a copy of its properties, as the disposition says; the element.
    std::shared_ptr<Certificate> add(const Certificate& source, DWORD disposition);
    // Adds certificate bytes without properties (a message's certificates); unparsable ones are skipped.
    void addEncoded(const Bytes& encoded);
    // Removes the element; CRYPT_E_NOT_FOUND when it is gone already.
    void remove(const Certificate& element);

private:
    std::shared_ptr<Certificate> element(const Bytes& encoded, const PropertySet& properties);
    std::shared_ptr<Certificate> findLocked(const std::function<bool(const Certificate&)>& match,
                                            const Certificate* previous);

    std::mutex mutex_;
    std::string folder_;
    std::vector<std::shared_ptr<Certificate>> elements_;  // in pass order
    std::uint64_t sequence_ = 0;
};

}  // namespace capi_standin
