#pragma once

#include "process/exception.h"
#include "shared/file_io.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <optional>
#include <string>

// File access of the file record: only regular files are read, produced files are never written through a
// symbolic link or over their own input, and a failed write never leaves a file that looks complete.
namespace korvo::plugin::internal {

// tooManyOpen: the process has no descriptor left for it (each document a signing dialog shows keeps one).
enum class DocumentStatus { ok, missing, notRegular, unreadable, tooManyOpen };

struct OpenedDocument {
    DocumentStatus status = DocumentStatus::missing;
    std::uint64_t size = 0;
    std::unique_ptr<std::istream> stream;  // set when status is ok; a read error throws std::ios_base::failure
};

struct OpenedFile {
    DocumentStatus status = DocumentStatus::missing;
    std::uint64_t size = 0;
    io::FileHandle fd;  // open for reading when status is ok
};

// Opens a regular file for reading; FIFOs, devices and folders are refused at once, never waited on.
OpenedFile openRegularFile(const boost::filesystem::path& path);
// The same as a stream over the file.
OpenedDocument openDocument(const boost::filesystem::path& path);
// Returns for a document that opened; else throws what the request answers: fileNotFound naming the path as the
// request gave it (missing, or not a regular file), invalidDataFormat saying that too many documents are open and
// naming it (no descriptor left), or cancelledByUser (unreadable).
void requireOpened(DocumentStatus status, const std::string& shownPath);

// Copies the stream into `out`, a new private file (0600) that takes the place of an older one only once it is
// complete: success, fileCreationError (a link, a non-regular file or the input itself in its place, a failed
// write or a watch that stopped it; an older file stays as it was) or cancelledByUser (the folder takes no file).
// The watch, when given, is told of the temporary file's steps.
exception::ApplicationErrors writeDocument(const boost::filesystem::path& out, const boost::filesystem::path& input,
                                           std::istream& in, io::ReplaceWatch* watch = nullptr);

// Whether the desktop may be given the file: ok, missing, or notRegular for anything it would run.
DocumentStatus checkShowable(const boost::filesystem::path& path);

// Whether the desktop would run a file of that name rather than show it.
bool runnableName(const std::string& name);

// A single file-name element made from a display name: no separators, control characters or dot names.
std::string safeFileName(std::string name);

// Writes bytes to a new private file (mode 0600); false, with nothing left behind, when that fails.
bool writePrivateFile(const std::string& file, const std::string& bytes);

// The offset from the start that a seek of a buffer read from the start names; nothing for a seek of the output side.
// `length` is asked only for a seek from the end, which may cost a whole reading.
template <class Length>
std::optional<std::streamoff> inputSeekTarget(std::streamoff offset, std::ios_base::seekdir direction,
                                              std::ios_base::openmode which, std::streamoff position, Length length) {
    if ((which & std::ios_base::in) == 0) {
        return std::nullopt;
    }
    if (direction == std::ios_base::cur) {
        return offset + position;
    }
    if (direction == std::ios_base::end) {
        return offset + static_cast<std::streamoff>(length());
    }
    return offset;
}

}  // namespace korvo::plugin::internal
