#pragma once

#include "shared/base64.h"
#include "shared/file_io.h"

#include <boost/filesystem/path.hpp>
#include <boost/utility/string_view.hpp>

#include <optional>
#include <string>
#include <utility>

// File-system work of the chunk store: names checked before they become paths, private folders and files that
// never follow a symbolic link, per-store folder locks and removal in the background.
namespace korvo::plugin::chunk_files {

// A single path element that stays inside its folder: not empty, ".", "..", and free of separators and NUL.
bool validName(boost::string_view name);
// Throws ApplicationException 20015 naming `what` when the name is not valid.
void checkName(boost::string_view name, const char* what);
// The last element of a document name (after any '/' or '\'), checked like a name.
std::string baseName(boost::string_view name);

// Creates the catalogue root (0700) when it is missing.
void prepareRoot(const boost::filesystem::path& root);
// Removes in the background every entry of the root that no living store holds locked.
void sweep(const boost::filesystem::path& root);
// A new folder (0700) under the root with a random name, locked for as long as the returned handle is open.
std::pair<boost::filesystem::path, io::FileHandle> makeLockedFolder(const boost::filesystem::path& root);

// Moves the path aside under the root and removes it on a background thread; errors are ignored.
void remove(const boost::filesystem::path& path, const boost::filesystem::path& root) noexcept;
// Waits until every background removal begun so far has finished and its thread has ended.
void awaitRemovals();

// Creates one folder (0700); an existing folder is fine, anything else there (a link, a file) is an error (20024).
void makeFolder(const boost::filesystem::path& path);
// Creates or truncates a file (0600) and writes the bytes; failures are errors (20024).
void writeFile(const boost::filesystem::path& path, const std::string& bytes);
// Appends the bytes of a file; a file that cannot be opened adds nothing, a failing read is an error (20024).
void appendFile(const boost::filesystem::path& path, std::string& output);
// The number a chunk file's name begins with; 0 when it begins with none.
long long index(const boost::filesystem::path& path);

// A content file (0600) filled from chunk files in blocks, as bytes or decoded from base64: the chunk files hold one
// text between them, cut anywhere, or each its own text ending in its padding or its line end, each read whole
// (base64::WholeDecoder).
class ContentFile {
public:
    ContentFile(const boost::filesystem::path& path, bool base64);
    ~ContentFile();
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    // Adds the next chunk file; base64::DecodeError for text that is no base64.
    void append(const boost::filesystem::path& chunk);
    // Ends the text and closes the file; base64::DecodeError for a text that ends wrong, 20024 for a failing close.
    void close();

private:
    boost::filesystem::path path_;
    io::FileHandle file_;
    std::optional<base64::WholeDecoder> decoder_;
};

}  // namespace korvo::plugin::chunk_files
