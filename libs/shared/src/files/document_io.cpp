/*
 * Opens input documents, writes output documents and judges file names. Opening reports a
 * DocumentStatus, which requireOpened turns into the exception for the user; writing returns an
 * ApplicationErrors value. File types are checked on the open descriptor, so the answer holds for
 * the very file that is read or written. Output goes through io::replaceFile, while
 * writePrivateFile writes in place.
 */
#include "document_io.h"

#include "shared/file_info.h"
#include "shared/file_io.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

namespace korvo::plugin::internal {

namespace fs = boost::filesystem;
using exception::ApplicationErrors;

namespace {

constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t maxKeptExtension = 32;
constexpr mode_t anyExecute = S_IXUSR | S_IXGRP | S_IXOTH;
constexpr mode_t privateMode = 0600;

// Regular files only; O_NONBLOCK keeps the open itself from waiting on a FIFO.
io::FileHandle openNonBlocking(const fs::path& path, int flags, mode_t mode = 0) {
    // O_NOCTTY keeps a terminal opened by this path from becoming the process's controlling
    // terminal.
    return io::openFile(path, flags | O_NONBLOCK | O_NOCTTY, mode);
}

// Once the file is known to be regular, clearing the flags ends the non-blocking mode that only
// the open needed.
bool isRegular(int fd, struct stat& info) {
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fcntl(fd, F_SETFL, 0) == 0;
}

// Compares device and inode, so another path, a symbolic link or a hard link to the same file is
// recognised. An empty path matches nothing.
bool sameFile(const struct stat& info, const fs::path& other) {
    struct stat otherInfo {};
    return !other.empty() && ::stat(other.c_str(), &otherInfo) == 0 && otherInfo.st_dev == info.st_dev &&
           otherInfo.st_ino == info.st_ino;
}

std::string lowerExtension(const std::string& name) {
    return boost::algorithm::to_lower_copy(fs::path(name).extension().string());
}

}  // namespace

OpenedFile openRegularFile(const fs::path& path) {
    OpenedFile opened;
    io::FileHandle fd = openNonBlocking(path, O_RDONLY);
    if (fd.empty()) {
        // errno must be read before another call can change it. ENXIO is what opening a socket
        // gives; EMFILE and ENFILE are the limits of the process and of the system.
        opened.status = errno == ENOENT || errno == ENOTDIR  ? DocumentStatus::missing
                        : errno == ENXIO                     ? DocumentStatus::notRegular
                        : errno == EMFILE || errno == ENFILE ? DocumentStatus::tooManyOpen
                                                             : DocumentStatus::unreadable;
        return opened;
    }
    struct stat info {};
    if (!isRegular(fd.fd(), info)) {
        opened.status = DocumentStatus::notRegular;
        return opened;
    }
    opened.status = DocumentStatus::ok;
    // The size at the time of opening; the file may still change while it is read.
    opened.size = static_cast<std::uint64_t>(info.st_size);
    opened.fd = std::move(fd);
    return opened;
}

OpenedDocument openDocument(const fs::path& path) {
    OpenedDocument document;
    OpenedFile opened = openRegularFile(path);
    document.status = opened.status;
    if (opened.status != DocumentStatus::ok) {
        return document;
    }
    namespace bio = boost::iostreams;
    bio::file_descriptor_source source(opened.fd.fd(), bio::close_handle);
    // The source closes the descriptor from here on, so the handle must let go of it or it would
    // be closed twice.
    opened.fd.release();
    auto stream = std::make_unique<bio::stream<bio::file_descriptor_source>>(source, io::copyBlockSize);
    // A read error throws, so that it cannot pass for the end of the document.
    stream->exceptions(std::ios::badbit);
    document.status = DocumentStatus::ok;
    document.size = opened.size;
    document.stream = std::move(stream);
    return document;
}

ApplicationErrors writeDocument(const fs::path& out, const fs::path& input, std::istream& in, io::ReplaceWatch* watch) {
    struct stat existing {};
    // A watch that holds the output's folder open has it written there, wherever the folder is now.
    const int folder = watch != nullptr ? watch->folder() : -1;
    // Neither call follows a link in the last part of the path, so a link is seen as a link and
    // refused below.
    const int found = folder >= 0 ? ::fstatat(folder, out.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW)
                                  : ::lstat(out.c_str(), &existing);
    if (found == 0) {
        // Only a regular file of its own is replaced: never a link, a special file or the input itself.
        if (!S_ISREG(existing.st_mode) || sameFile(existing, input)) {
            // Writing over the input is refused, since it is still being read.
            return ApplicationErrors::fileCreationError;
        }
    } else if (errno != ENOENT) {
        return ApplicationErrors::cancelledByUser;
    }
    io::ReplaceOptions options;
    // Private whatever the umask: a signature may carry its whole document.
    options.mode = privateMode;
    options.watch = watch;
    const std::error_code error = io::replaceFile(
        out,
        [&in](int fd) {
            std::vector<char> block(io::copyBlockSize);
            try {
                // The last read usually fails for being short, yet gcount still holds its bytes:
                // two and a half blocks take three writes, and the next read, with nothing left,
                // ends the loop.
                while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
                    if (!io::writeAll(fd, block.data(), static_cast<std::size_t>(in.gcount()))) {
                        return false;
                    }
                }
            } catch (const std::ios_base::failure&) {
                // Only stream failures become a plain false; an exception of another type leaves
                // the lambda as itself.
                return false;
            }
            // Catches a read error on a stream that does not throw.
            return !in.bad();
        },
        options);
    if (!error) {
        return ApplicationErrors::success;
    }
    // The folder cannot take a file at all: the output cannot be opened.
    const int code = error.value();
    return code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM || code == EROFS
               ? ApplicationErrors::cancelledByUser
               : ApplicationErrors::fileCreationError;
}

// Returns for ok alone. The other cases have no break because each ends in a throw, and missing
// and notRegular share one error.
void requireOpened(DocumentStatus status, const std::string& shownPath) {
    switch (status) {
        case DocumentStatus::missing:
        case DocumentStatus::notRegular: {
            exception::ApplicationException e(ApplicationErrors::fileNotFound);
            exception::setValue(e, shownPath);
            KORVO_THROW(e << exception::Path_(shownPath));
        }
        case DocumentStatus::tooManyOpen: {
            const std::string text = "too many documents open at once: " + shownPath;
            exception::ApplicationException e(ApplicationErrors::invalidDataFormat);
            exception::setValue(e, text);
            KORVO_THROW(e << exception::Message_(text) << exception::Path_(shownPath));
        }
        case DocumentStatus::unreadable:
            KORVO_THROW(exception::ApplicationException(ApplicationErrors::cancelledByUser));
        case DocumentStatus::ok:
            break;
    }
}

DocumentStatus checkShowable(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? DocumentStatus::missing : DocumentStatus::unreadable;
    }
    // stat has followed links, so type and execute bits are those of the target.
    if (!S_ISREG(info.st_mode) || (info.st_mode & anyExecute) != 0) {
        return DocumentStatus::notRegular;
    }
    boost::system::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    // Both names count: a link report.pdf that leads to run.sh is refused for its target. A path
    // that cannot be resolved is refused too.
    if (ec || runnableName(path.filename().string()) || runnableName(target.filename().string())) {
        return DocumentStatus::notRegular;
    }
    return DocumentStatus::ok;
}

// Looks at the last extension only, in any letter case: "a.pdf.EXE" is runnable, "a.exe.pdf" is
// not.
bool runnableName(const std::string& name) {
    static const std::set<std::string> runnable = {
        ".action",  ".app",      ".appimage", ".applescript", ".bash", ".bat",  ".bin",    ".cmd", ".com",
        ".command", ".cpl",      ".csh",      ".desktop",     ".exe",  ".fish", ".gadget", ".hta", ".jar",
        ".jnlp",    ".js",       ".jse",      ".ksh",         ".lnk",  ".msc",  ".msi",    ".msp", ".pif",
        ".pkg",     ".pl",       ".ps1",      ".py",          ".pyc",  ".pyw",  ".rb",     ".reg", ".run",
        ".scpt",    ".scr",      ".sh",       ".terminal",    ".tool", ".url",  ".vb",     ".vbe", ".vbs",
        ".webloc",  ".workflow", ".ws",       ".wsf",         ".wsh",  ".zsh",
    };
    return runnable.count(lowerExtension(name)) != 0;
}

// Makes one usable file name: separators and control characters become '_', so "a/b" gives "a_b",
// and the result has at most 255 bytes.
std::string safeFileName(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '_';
        }
    }
    if (name.size() > maxNameBytes) {
        std::string extension = fs::path(name).extension().string();
        // An overlong extension is dropped, so that it cannot take up the space of the name.
        if (extension.size() > maxKeptExtension) {
            extension.clear();
        }
        // A 300-byte name ending in ".pdf" keeps 251 bytes before the extension.
        std::size_t keep = maxNameBytes - extension.size();
        // name[keep] is the first byte cut off. If it continues a character, the cut moves back to
        // that character's first byte: with a letter in bytes 250 and 251, keep goes from 251 to
        // 250.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
            --keep;  // never cut a UTF-8 character in two
        }
        name = name.substr(0, keep) + extension;
    }
    // These would name no file or a folder.
    if (name.empty() || name == "." || name == "..") {
        name = "document";
    }
    return name;
}

bool writePrivateFile(const std::string& file, const std::string& bytes) {
    // O_TRUNC is left out so that nothing is emptied before the type check; O_NOFOLLOW makes a
    // link as the last part fail.
    io::FileHandle fd = openNonBlocking(file, O_WRONLY | O_CREAT | O_NOFOLLOW, privateMode);
    if (fd.empty()) {
        return false;
    }
    struct stat info {};
    // The mode given to open applies only to a new file, so an existing one is made private here,
    // before any bytes are written.
    if (!isRegular(fd.fd(), info) || ::fchmod(fd.fd(), privateMode) != 0) {
        return false;
    }
    // close is checked as well, because a write error may surface only there. After a failure the
    // file is removed, even if it existed before, so no partial content stays.
    if (::ftruncate(fd.fd(), 0) != 0 || !io::writeAll(fd.fd(), bytes.data(), bytes.size()) || !fd.close()) {
        fd.close();
        ::unlink(file.c_str());
        return false;
    }
    return true;
}

}  // namespace korvo::plugin::internal
