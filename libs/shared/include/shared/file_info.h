#pragma once

#include "process/exception.h"
#include "shared/json/binding.h"

#include <boost/exception/info.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

namespace korvo::plugin {

class KeptDocument;

namespace io {
class ReplaceWatch;
}  // namespace io

namespace constant {
inline const std::string encoding_base64 = "base64";
inline const std::string encoding_binary = "binary";
inline const std::string encoding_temp = "temp";
inline const std::string format_ucs2le = "ucs2le";
}  // namespace constant

// A document named by a path on the local disk or carried inline in a transfer encoding.
struct FileInfo {
    std::string id;
    std::string name;
    std::string path;
    std::string content;
    std::string contentEncoding;
    std::string contentFormat;

    FileInfo() = default;
    FileInfo(std::string content, std::string path, std::string contentEncoding = {}, std::string id = {},
             std::string name = {})
        : id(std::move(id)),
          name(std::move(name)),
          path(std::move(path)),
          content(std::move(content)),
          contentEncoding(std::move(contentEncoding)) {}

    // The path unchanged when something exists there, else its CP1251 form. A path holding a NUL names no file:
    // ApplicationException 20009.
    static boost::filesystem::path tryPath(const std::string& path);
    // The folder part of the record's path; empty when the record has no path.
    static std::string tryPath(const FileInfo& info);

    // Byte count of the content as stored, else of the file (0 when there is none).
    static std::uint64_t size(const std::string& path, const std::string& content);
    static std::uint64_t size(const FileInfo& info);

    // The document's bytes: decoded from base64 and turned into UCS-2LE as the record asks, while they are read, so
    // that a document of any size is never held whole.
    static std::unique_ptr<std::istream> toRaw(const FileInfo& info);
    // The same, failing with 20021 once more than `limit` bytes come: a file that grew after it was measured never
    // gives more than its limit.
    static std::unique_ptr<std::istream> toRaw(const FileInfo& info, std::uint64_t limit);
    // The same from the record's file as it was kept (KeptDocument), not from its path: a block that differs from
    // the one kept fails the read with 20022.
    static std::unique_ptr<std::istream> toRaw(const FileInfo& info, const KeptDocument& kept);
    static std::unique_ptr<std::istream> toRaw(const FileInfo& info, const KeptDocument& kept, std::uint64_t limit);
    // All bytes that toRaw delivers when they are no more than `limit`; none when there are more (no more than
    // limit + 1 are read).
    static boost::optional<std::string> readAtMost(const FileInfo& info, std::uint64_t limit);
    static boost::optional<std::string> readAtMost(const FileInfo& info, const KeptDocument& kept, std::uint64_t limit);

    // Where fromRaw writes the document made after the record: its file's path with the extension replaced; empty
    // when that document goes inline (no path, or "temp").
    static boost::filesystem::path outputPath(const FileInfo& templ, const std::string& extension);

    // A produced document after the request's record: written next to its file, or inline. The watch, when given,
    // is told of the steps of a file written next to its document (io::replaceFile).
    static std::unique_ptr<FileInfo> fromRaw(const FileInfo& templ, std::istream& raw, const std::string& extension,
                                             io::ReplaceWatch* watch = nullptr);
    static std::unique_ptr<FileInfo> fromRaw(const FileInfo& templ, boost::string_view raw,
                                             const std::string& extension);

    // Shows the document in the desktop's default application.
    static void open(const FileInfo& info);

    // All bytes that toRaw delivers.
    explicit operator std::string() const;

    // Order by id, then content, then path.
    friend bool operator<(const FileInfo& a, const FileInfo& b);
};

// A document with the digest that its sender computed.
struct FileInfoEx : FileInfo {
    // Digest algorithm name and value as the sender wrote them.
    struct Hash {
        std::string algorithm;
        std::string value;
    };

    Hash hash;

    FileInfoEx() = default;
    explicit FileInfoEx(FileInfo info) : FileInfo(std::move(info)) {}
};

// Writes all bytes that toRaw delivers.
std::ostream& operator<<(std::ostream& out, const FileInfo& info);

// What an error context shows for a record: its bytes, or its description when they cannot be read.
std::string to_string(const FileInfo& info);

// " path: \"...\"" and " name: \"...\"" for the non-empty fields, quotes and backslashes escaped.
std::string describe(const FileInfo& info);

// The name a record is shown under: the path's file name, else the name, else up to 48 content bytes and "~".
std::string displayFileName(const FileInfo& info);

template <class Io>
void json_io(Io& io, FileInfo& f) {
    io& json_dto::optional("id", f.id) & json_dto::optional("name", f.name) & json_dto::optional("path", f.path) &
        json_dto::optional("content", f.content) & json_dto::optional("contentEncoding", f.contentEncoding) &
        json_dto::optional("contentFormat", f.contentFormat);
}

template <class Io>
void json_io(Io& io, FileInfoEx::Hash& h) {
    io& json_dto::optional("algorithm", h.algorithm) & json_dto::optional("value", h.value);
}

template <class Io>
void json_io(Io& io, FileInfoEx& f) {
    io& json_dto::optional("id", f.id) & json_dto::optional("name", f.name) & json_dto::optional("path", f.path) &
        json_dto::optional("content", f.content) & json_dto::optional("contentEncoding", f.contentEncoding) &
        json_dto::optional("hash", f.hash) & json_dto::optional("contentFormat", f.contentFormat);
}

namespace exception {

// The file record that an error concerns.
using Info_ = boost::error_info<struct InfoTag, FileInfo>;

// Attaches the record's description to the error being prepared ("__ex_fileinfo").
void setValue(const Exception& e, const FileInfo& info);

}  // namespace exception

}  // namespace korvo::plugin
