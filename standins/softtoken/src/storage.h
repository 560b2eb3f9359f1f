#pragma once

#include "records.h"

#include <shared/file_io.h>

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace softtoken {

namespace fs = boost::filesystem;

// The storage root: one folder per slot with its token record and its token objects, the fault rules and the call
// log. Folders are 0700 and files 0600 whatever the umask; every file is replaced atomically and nothing below the
// root is opened through a symbolic link. Failures throw Failure (CKR_DEVICE_ERROR for malformed or unwritable
// files).
class Storage {
public:
    explicit Storage(fs::path root);

    // Whether the root is an existing folder that neither group nor others may change; the reason when not.
    static bool usableRoot(const fs::path& root, std::string& reason);

    const fs::path& root() const { return root_; }
    fs::path faultsFile() const { return root_ / "faults"; }
    fs::path callLogFile() const { return root_ / "calls.log"; }

    // The root's advisory lock (flock on <root>/.lock), held while the object lives. Other processes and other
    // Storage objects are kept out; callers of one Storage object serialise among themselves.
    class Lock {
    public:
        explicit Lock(std::shared_ptr<korvo::plugin::io::FileHandle> file);
        ~Lock();
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;

    private:
        std::shared_ptr<korvo::plugin::io::FileHandle> file_;
    };
    Lock lock() const;

    // Creates the root folder (0700) when it does not exist.
    void makeRoot() const;

    // Slot folders in ascending order of their ids.
    std::vector<CK_SLOT_ID> slots() const;
    bool hasSlot(CK_SLOT_ID slot) const;
    // Whether the slot holds its token (no "absent" mark).
    bool present(CK_SLOT_ID slot) const;

    TokenRecord readToken(CK_SLOT_ID slot) const;
    void writeToken(CK_SLOT_ID slot, const TokenRecord& token) const;

    // Token objects in ascending handle order.
    std::vector<CK_OBJECT_HANDLE> objectHandles(CK_SLOT_ID slot) const;
    // The object's attributes; nullopt when there is no such object.
    std::optional<Attributes> readObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const;
    void writeObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, const Attributes& attributes) const;
    void removeObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const;

    // Provisioning: a new slot with its token inserted, taking the token out or putting it back, removing the slot.
    void createSlot(CK_SLOT_ID slot, const TokenRecord& token) const;
    void setPresent(CK_SLOT_ID slot, bool present) const;
    void deleteSlot(CK_SLOT_ID slot) const;

    // Writes a file below the root atomically, 0600.
    void writeFile(const fs::path& file, const std::string& content) const;
    // A regular file's content, read without following a link; nullopt when it does not exist.
    static std::optional<std::string> readFile(const fs::path& file);

private:
    fs::path slotFolder(CK_SLOT_ID slot) const { return root_ / std::to_string(slot); }
    fs::path objectFile(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const;
    void makeFolder(const fs::path& folder) const;

    // A token record as last read, with the file's identity then: reused while the file is unchanged (every write
    // replaces the file, so a change always shows in these).
    struct CachedToken {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        TokenRecord token;
    };

    fs::path root_;
    mutable std::shared_ptr<korvo::plugin::io::FileHandle> lockFile_;
    mutable std::map<CK_SLOT_ID, CachedToken> tokens_;
};

}  // namespace softtoken
