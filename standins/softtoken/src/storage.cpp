/*
 * Stores tokens and their objects as JSON files under one root folder. Each slot is a folder with
 * a decimal name holding token.json, an objects folder with one file per handle, and an "absent"
 * mark while the token is out. Writes go through serialise and writeFile; reads go through
 * readFile, parse and Reader, which turn bad content into a device error. The read and write
 * methods take no lock themselves, so a caller that reads, changes and writes back must hold a
 * Lock throughout. readToken keeps parsed tokens in tokens_ and checks them against the file's
 * stamp on each call.
 */
#include "storage.h"

#include "hex.h"

#include "shared/json/binding.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace softtoken {
namespace {

namespace io = korvo::plugin::io;

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// Object values are certificates and keys; anything far larger is no file of ours.
constexpr std::size_t largestFile = 16 * 1024 * 1024;

[[noreturn]] void deviceError(const std::string& what) {
    throw Failure(CKR_DEVICE_ERROR, what);
}

std::string errorText(int error) {
    return std::strerror(error);
}

// A folder itself, not a link to one.
bool isRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Accepts just the spelling that std::to_string produces, so a name and its number map one to one:
// "7" gives 7, while "07", "+7" and "" give nothing. The limit of 19 digits keeps the largest
// value, 9999999999999999999, below the 64-bit unsigned maximum, so stoul cannot overflow there.
std::optional<CK_ULONG> decimal(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (text.size() > 1 && text[0] == '0') {
        return std::nullopt;
    }
    return std::stoul(text);
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void writeBytes(Writer& writer, const char* key, const Bytes& bytes) {
    writer.Key(key);
    const std::string text = toHex(bytes);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void writePin(Writer& writer, const char* key, const PinRecord& pin) {
    writer.Key(key);
    writer.StartObject();
    writeBytes(writer, "salt", pin.salt);
    writeBytes(writer, "hash", pin.hash);
    writer.Key("limit");
    writer.Uint64(pin.limit);
    writer.Key("left");
    writer.Uint64(pin.left);
    writer.EndObject();
}

void writeVersion(Writer& writer, const char* key, const Version& version) {
    writer.Key(key);
    writer.StartArray();
    writer.Uint(version.major);
    writer.Uint(version.minor);
    writer.EndArray();
}

// Reads the members of a parsed record, turning every missing or mistyped member into one device error.
class Reader {
public:
    Reader(const rapidjson::Value& object, std::string what) : object_(object), what_(std::move(what)) {
        if (!object_.IsObject()) {
            fail();
        }
    }

    const rapidjson::Value& member(const char* key) const {
        const auto found = object_.FindMember(key);
        if (found == object_.MemberEnd()) {
            fail();
        }
        return found->value;
    }
    Bytes bytes(const char* key) const { return bytesOf(member(key)); }
    CK_ULONG number(const char* key) const { return numberOf(member(key)); }

    Bytes bytesOf(const rapidjson::Value& value) const {
        if (!value.IsString()) {
            fail();
        }
        // The length is passed along so that a NUL inside the JSON string does not cut the text
        // short before it is checked.
        std::optional<Bytes> bytes = fromHex({value.GetString(), value.GetStringLength()});
        if (!bytes) {
            fail();
        }
        return std::move(*bytes);
    }
    CK_ULONG numberOf(const rapidjson::Value& value) const {
        if (!value.IsUint64()) {
            fail();
        }
        return value.GetUint64();
    }
    Version version(const char* key) const {
        const rapidjson::Value& value = member(key);
        // The order matters: the type and size are tested before the elements are indexed.
        // numberOf fails by itself on an element that is no unsigned integer, and the bound of 255
        // keeps the casts to CK_BYTE from losing bits.
        if (!value.IsArray() || value.Size() != 2 || numberOf(value[0]) > 255 || numberOf(value[1]) > 255) {
            fail();
        }
        return Version{static_cast<CK_BYTE>(value[0].GetUint()), static_cast<CK_BYTE>(value[1].GetUint())};
    }
    PinRecord pin(const char* key) const {
        const Reader reader(member(key), what_);
        // The values are listed in the field order of PinRecord: salt, hash, limit, left.
        PinRecord pin{reader.bytes("salt"), reader.bytes("hash"), reader.number("limit"), reader.number("left")};
        // A count above the limit would grant more tries than the PIN allows, so limit 10 with 11
        // left is malformed, while 10 with 10 is a PIN with no failed tries.
        if (pin.left > pin.limit) {
            fail();
        }
        return pin;
    }
    [[noreturn]] void fail() const { deviceError("malformed " + what_); }

private:
    // A reference, not a copy: the parsed document has to outlive the reader.
    const rapidjson::Value& object_;
    std::string what_;
};

// Translates the JSON layer's exception into Failure, so callers see one error type for unparsable
// text and for wrong members.
rapidjson::Document parse(const std::string& text, const std::string& what) {
    rapidjson::Document document;
    try {
        korvo::plugin::json_dto::parse(document, text);
    } catch (const korvo::plugin::json_dto::ex_t&) {
        deviceError("malformed " + what);
    }
    return document;
}

std::string serialise(const TokenRecord& token) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writeBytes(writer, "label", token.label);
    writeBytes(writer, "manufacturer", token.manufacturer);
    writeBytes(writer, "model", token.model);
    writeBytes(writer, "serial", token.serial);
    writeVersion(writer, "hardware", token.hardware);
    writeVersion(writer, "firmware", token.firmware);
    writer.Key("mechanisms");
    writer.StartArray();
    for (const CK_MECHANISM_TYPE mechanism : token.mechanisms) {
        writer.Uint64(mechanism);
    }
    writer.EndArray();
    writePin(writer, "userPin", token.user);
    writePin(writer, "soPin", token.so);
    writer.Key("nextHandle");
    writer.Uint64(token.nextHandle);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

// Every member that serialise writes is required, while unknown extra members are ignored. Names
// and shapes here must stay in step with serialise, or stored tokens stop loading.
TokenRecord deserialiseToken(const std::string& text, const std::string& what) {
    const rapidjson::Document document = parse(text, what);
    const Reader reader(document, what);
    TokenRecord token;
    token.label = reader.bytes("label");
    token.manufacturer = reader.bytes("manufacturer");
    token.model = reader.bytes("model");
    token.serial = reader.bytes("serial");
    token.hardware = reader.version("hardware");
    token.firmware = reader.version("firmware");
    const rapidjson::Value& mechanisms = reader.member("mechanisms");
    if (!mechanisms.IsArray()) {
        reader.fail();
    }
    for (const rapidjson::Value& mechanism : mechanisms.GetArray()) {
        token.mechanisms.push_back(reader.numberOf(mechanism));
    }
    token.user = reader.pin("userPin");
    token.so = reader.pin("soPin");
    token.nextHandle = reader.number("nextHandle");
    return token;
}

std::string serialise(const Attributes& attributes) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("attributes");
    writer.StartArray();
    // The map is ordered, so the entries come out by ascending attribute type and equal attributes
    // give equal text.
    for (const auto& [type, value] : attributes) {
        writer.StartObject();
        writer.Key("type");
        writer.Uint64(type);
        writeBytes(writer, "value", value);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

Attributes deserialiseObject(const std::string& text, const std::string& what) {
    const rapidjson::Document document = parse(text, what);
    const Reader reader(document, what);
    const rapidjson::Value& list = reader.member("attributes");
    if (!list.IsArray()) {
        reader.fail();
    }
    Attributes attributes;
    for (const rapidjson::Value& entry : list.GetArray()) {
        const Reader item(entry, what);
        // If a type occurs twice in the file, the later entry replaces the earlier one.
        attributes[item.number("type")] = item.bytes("value");
    }
    return attributes;
}

}  // namespace

Storage::Storage(fs::path root) : root_(std::move(root)) {}

bool Storage::usableRoot(const fs::path& root, std::string& reason) {
    struct stat info {};
    // stat follows links, so the root itself may be a link to a folder, unlike the folders below
    // it, which isRealFolder checks.
    if (::stat(root.c_str(), &info) != 0) {
        reason = root.string() + ": " + errorText(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = root.string() + ": not a folder";
        return false;
    }
    // Mode 0755 passes; 0775 fails on the group's write bit. Others who could write here could
    // replace whole slot folders.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = root.string() + ": writable by group or others";
        return false;
    }
    return true;
}

// Waits until the lock is free, starting again when a signal interrupts the wait. Locks from one
// Storage share one open file, and flock belongs to the open file: they do not wait for each
// other, and the first to be destroyed releases it for all.
Storage::Lock::Lock(std::shared_ptr<io::FileHandle> file) : file_(std::move(file)) {
    int result;
    do {
        result = ::flock(file_->fd(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        deviceError("locking the storage root: " + errorText(errno));
    }
}

Storage::Lock::~Lock() {
    // The unlock is explicit because lockFile_ keeps the file open after this object is gone, so
    // no close would release it. An empty file_ holds nothing to release.
    if (file_) {
        ::flock(file_->fd(), LOCK_UN);
    }
}

Storage::Lock Storage::lock() const {
    // Opened at the first lock and then kept for later ones. O_NOFOLLOW makes the open fail if the
    // name is a link.
    if (!lockFile_) {
        const fs::path path = root_ / ".lock";
        auto file = std::make_shared<io::FileHandle>(io::openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, fileMode));
        if (file->empty()) {
            deviceError(path.string() + ": " + errorText(errno));
        }
        ::fchmod(file->fd(), fileMode);
        lockFile_ = std::move(file);
    }
    return Lock(lockFile_);
}

void Storage::makeRoot() const {
    // An existing root is left as it is; makeFolder would reset its mode.
    if (!fs::exists(root_)) {
        makeFolder(root_);
    }
}

// Can be repeated on an existing folder, which then gets the owner-only mode again.
void Storage::makeFolder(const fs::path& folder) const {
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) {
        deviceError(folder.string() + ": " + errorText(errno));
    }
    // EEXIST also covers a file or a link of that name. This has to be ruled out before chmod,
    // which would follow a link and change its target.
    if (!isRealFolder(folder)) {
        deviceError(folder.string() + ": not a folder");
    }
    // The umask may have taken bits away; never more than the owner's.
    if (::chmod(folder.c_str(), folderMode) != 0) {
        deviceError(folder.string() + ": " + errorText(errno));
    }
}

std::vector<CK_SLOT_ID> Storage::slots() const {
    std::vector<CK_SLOT_ID> slots;
    boost::system::error_code error;
    for (fs::directory_iterator entry(root_, error), end; !error && entry != end; entry.increment(error)) {
        // Other names under the root, such as ".lock", are no decimal number and are skipped.
        const std::optional<CK_ULONG> slot = decimal(entry->path().filename().string());
        if (slot && isRealFolder(entry->path())) {
            slots.push_back(*slot);
        }
    }
    // The order is numeric, with slot 2 before slot 10, whatever order the folder lists them in.
    std::sort(slots.begin(), slots.end());
    return slots;
}

bool Storage::hasSlot(CK_SLOT_ID slot) const {
    return isRealFolder(slotFolder(slot));
}

// The mark counts by its existence alone, whatever it contains. A missing slot is not present
// either.
bool Storage::present(CK_SLOT_ID slot) const {
    struct stat info {};
    return hasSlot(slot) && ::lstat((slotFolder(slot) / "absent").c_str(), &info) != 0;
}

// Returns nothing when the file does not exist, so callers can tell that from a file that is there
// but cannot be used, which throws.
std::optional<std::string> Storage::readFile(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check below then rejects.
    // O_NOFOLLOW refuses a link as the last part of the path.
    const io::FileHandle in = io::openFile(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (in.empty()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        deviceError(file.string() + ": " + errorText(errno));
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read. The
    // size bound comes before the allocation: exactly 16 MiB is accepted, one byte more is not.
    if (::fstat(in.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > largestFile) {
        deviceError(file.string() + ": not a regular file of a sensible size");
    }
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // One read may return less than asked, so a file of 100 bytes may arrive as 60 and then 40. If
    // the file shrank meanwhile, a read of 0 ends the loop and the resize drops the unfilled tail.
    while (done < content.size()) {
        const ssize_t got = io::readSome(in.fd(), content.data() + done, content.size() - done);
        if (got < 0) {
            deviceError(file.string() + ": " + errorText(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return content;
}

void Storage::writeFile(const fs::path& file, const std::string& content) const {
    if (!isRealFolder(file.parent_path())) {
        deviceError(file.parent_path().string() + ": not a folder");
    }
    io::ReplaceOptions options;
    options.mode = fileMode;
    const std::error_code error = io::replaceFile(file, content, options);
    if (error) {
        deviceError(file.string() + ": " + error.message());
    }
}

TokenRecord Storage::readToken(CK_SLOT_ID slot) const {
    const fs::path file = slotFolder(slot) / "token.json";
    if (!hasSlot(slot)) {
        throw Failure(CKR_SLOT_ID_INVALID, "no slot " + std::to_string(slot));
    }
    // The zeroed mode is no regular file, so when lstat finds nothing the check before caching
    // fails too.
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto cached = tokens_.find(slot);
        // The cached token is used while device, inode, size and modification time down to the
        // nanosecond all agree. A difference in any of them, as after a write by another process,
        // leads to a fresh read.
        if (cached != tokens_.end() && cached->second.device == info.st_dev && cached->second.inode == info.st_ino &&
            cached->second.size == info.st_size && cached->second.modified.tv_sec == info.st_mtim.tv_sec &&
            cached->second.modified.tv_nsec == info.st_mtim.tv_nsec) {
            return cached->second.token;
        }
    }
    // The old entry goes first, so a read or parse that throws leaves no outdated token behind.
    tokens_.erase(slot);
    const std::optional<std::string> text = readFile(file);
    if (!text) {
        deviceError(file.string() + ": missing");
    }
    TokenRecord token = deserialiseToken(*text, file.string());
    if (S_ISREG(info.st_mode)) {
        // The stamp was taken before the read. If the file is replaced in between, new content is
        // kept under the old stamp, which no longer fits the file, so the next call reads again.
        tokens_[slot] = CachedToken{info.st_dev, info.st_ino, info.st_size, info.st_mtim, token};
    }
    return token;
}

// Leaves tokens_ alone; the next readToken compares its entry with the file's stamp.
void Storage::writeToken(CK_SLOT_ID slot, const TokenRecord& token) const {
    writeFile(slotFolder(slot) / "token.json", serialise(token));
}

fs::path Storage::objectFile(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const {
    return slotFolder(slot) / "objects" / (std::to_string(handle) + ".json");
}

std::vector<CK_OBJECT_HANDLE> Storage::objectHandles(CK_SLOT_ID slot) const {
    std::vector<CK_OBJECT_HANDLE> handles;
    const fs::path folder = slotFolder(slot) / "objects";
    if (!isRealFolder(folder)) {
        return handles;
    }
    boost::system::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path name = entry->path().filename();
        if (name.extension() != ".json") {
            continue;
        }
        const std::optional<CK_ULONG> handle = decimal(name.stem().string());
        // Handle 0 is the invalid handle, and the session bit marks objects that are never stored.
        // So "12.json" gives 12, while "0.json", "012.json" and "2147483648.json" (the session bit
        // itself) are passed over.
        if (handle && *handle != 0 && (*handle & sessionObjectBit) == 0) {
            handles.push_back(*handle);
        }
    }
    // A listing that breaks off is an error, since a partial list would look like missing objects.
    if (error) {
        deviceError(folder.string() + ": " + error.message());
    }
    std::sort(handles.begin(), handles.end());
    return handles;
}

// A session handle, a missing folder and a missing file all give no object; a file that exists but
// is malformed throws.
std::optional<Attributes> Storage::readObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const {
    if ((handle & sessionObjectBit) != 0 || !isRealFolder(slotFolder(slot) / "objects")) {
        return std::nullopt;
    }
    const fs::path file = objectFile(slot, handle);
    const std::optional<std::string> text = readFile(file);
    if (!text) {
        return std::nullopt;
    }
    return deserialiseObject(*text, file.string());
}

void Storage::writeObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, const Attributes& attributes) const {
    // Creates the objects folder if it is missing, because writeFile refuses a parent that is no
    // real folder.
    makeFolder(slotFolder(slot) / "objects");
    writeFile(objectFile(slot, handle), serialise(attributes));
}

void Storage::removeObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle) const {
    const fs::path file = objectFile(slot, handle);
    // An object that is already gone counts as removed.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        deviceError(file.string() + ": " + errorText(errno));
    }
}

void Storage::createSlot(CK_SLOT_ID slot, const TokenRecord& token) const {
    const fs::path folder = slotFolder(slot);
    // mkdir is called directly because an existing folder must be an error here, where makeFolder
    // would accept it and the token in that slot would be overwritten.
    if (::mkdir(folder.c_str(), folderMode) != 0) {
        throw Failure(CKR_GENERAL_ERROR, folder.string() + ": " + errorText(errno));
    }
    makeFolder(folder);
    makeFolder(folder / "objects");
    // Written last, once its folder is in place. Until then the slot is already listed, but
    // readToken reports its token file as missing.
    writeToken(slot, token);
}

// Repeating a call is harmless: removing a mark that is not there succeeds, and setting it again
// writes the same empty file.
void Storage::setPresent(CK_SLOT_ID slot, bool present) const {
    if (!hasSlot(slot)) {
        throw Failure(CKR_SLOT_ID_INVALID, "no slot " + std::to_string(slot));
    }
    const fs::path mark = slotFolder(slot) / "absent";
    if (present) {
        if (::unlink(mark.c_str()) != 0 && errno != ENOENT) {
            deviceError(mark.string() + ": " + errorText(errno));
        }
    } else {
        writeFile(mark, "");
    }
}

void Storage::deleteSlot(CK_SLOT_ID slot) const {
    if (!hasSlot(slot)) {
        throw Failure(CKR_SLOT_ID_INVALID, "no slot " + std::to_string(slot));
    }
    // remove_all never follows a link below the folder.
    boost::system::error_code error;
    // A failure part way can leave some of the slot's files deleted. A token still in tokens_ does
    // no harm afterwards, since readToken looks for the slot folder before it uses the cache.
    fs::remove_all(slotFolder(slot), error);
    if (error) {
        deviceError(slotFolder(slot).string() + ": " + error.message());
    }
}

}  // namespace softtoken
