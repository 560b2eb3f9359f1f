/*
 * Turns a path into a short list of text keys, worked out once in the constructor from the file
 * system as it stands then. Comparing two paths later only looks for a shared string and touches
 * no disk, so a file made or replaced in between is not noticed.
 */
#include "output_path.h"

#include "shared/file_io.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace korvo::plugin::module::outputs {

namespace {

namespace fs = boost::filesystem;

std::string nodeText(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace

OutputPath::OutputPath(const fs::path& path, std::optional<platform::NameRule> rule) {
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const io::FileHandle folder = io::openFile(parent, O_RDONLY | O_DIRECTORY);
    struct stat info {};
    if (!folder.empty() && ::fstat(folder.fd(), &info) == 0) {
        const platform::NameRule names = rule ? *rule : platform::nameRule(folder.fd());
        keys_.push_back("entry " + nodeText(info) + "/" + platform::nameKey(path.filename().string(), names));
    } else {
        // No folder to write in: the writing fails, and the path as written stands for it until then.
        boost::system::error_code error;
        const fs::path resolved = fs::weakly_canonical(path, error);
        keys_.push_back("path " + (error ? path.lexically_normal() : resolved).string());
    }
    // stat follows links, so a symbolic link gets the key of its target. With nothing there yet,
    // the folder key stands alone: a new a.sig has "entry 5:12/a.sig", an existing one also "file
    // 5:99".
    if (::stat(path.c_str(), &info) == 0) {
        keys_.push_back("file " + nodeText(info));
    }
}

bool OutputPath::sameAs(const OutputPath& other) const {
    return std::any_of(keys_.begin(), keys_.end(), [&other](const std::string& key) {
        return std::find(other.keys_.begin(), other.keys_.end(), key) != other.keys_.end();
    });
}

}  // namespace korvo::plugin::module::outputs
