#include "request_outputs.h"

#include "shared/file_io.h"
#include "shared/platform.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace korvo::plugin::module::outputs {

namespace {

namespace fs = boost::filesystem;
using boost::algorithm::starts_with;

// One entry of a folder, never a path: a journal must not lead anywhere else.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The same file: device and inode of a regular file, where the entry itself is one (a link is not).
bool sameNode(const std::optional<platform::FileIdentity>& found, const FileMark& mark) {
    return found && found->regular && static_cast<std::uint64_t>(found->device) == mark.device &&
           static_cast<std::uint64_t>(found->inode) == mark.inode;
}

// The same file as the request completed it: a later file that reuses the inode differs in size or time.
bool sameFile(const std::optional<platform::FileIdentity>& found, const FileMark& mark) {
    return sameNode(found, mark) && found->size == mark.size && found->modified == mark.modified;
}

std::string pathOf(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

// The output's folder, open, while it is the folder the request wrote in; empty otherwise.
io::FileHandle openFolder(const OutputPlace& output) {
    io::FileHandle folder = io::openFile(output.folder, O_RDONLY | O_DIRECTORY);
    struct stat info {};
    if (folder.empty() || ::fstat(folder.fd(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_dev) != output.folderDevice ||
        static_cast<std::uint64_t>(info.st_ino) != output.folderInode) {
        return io::FileHandle();
    }
    return folder;
}

void tell(const RequestOutputs::Report& report, const std::string& line) {
    if (report) {
        report(line);
    }
}

}  // namespace

std::string keptPrefix(const std::string& name) {
    return "." + name + ".kept-";
}

RequestOutputs::Output* RequestOutputs::find(const OutputStep& step) {
    for (Output& output : outputs_) {
        if (output.folderDevice == step.folderDevice && output.folderInode == step.folderInode &&
            output.name == step.name) {
            return &output;
        }
    }
    return nullptr;
}

bool RequestOutputs::apply(const OutputStep& step) {
    switch (step.kind) {
        case OutputStep::Kind::commit:
            committed_ = true;
            return true;
        case OutputStep::Kind::end:
            ended_ = true;
            return true;
        default:
            break;
    }
    if (!plainName(step.name) || !fs::path(step.folder).is_absolute()) {
        return false;
    }
    Output* output = find(step);
    if (step.kind == OutputStep::Kind::keep || step.kind == OutputStep::Kind::fresh) {
        const bool keep = step.kind == OutputStep::Kind::keep;
        if (keep && (!plainName(step.other) || !starts_with(step.other, keptPrefix(step.name)))) {
            return false;
        }
        if (output == nullptr) {
            output = &outputs_.emplace_back();
            static_cast<OutputPlace&>(*output) = step;
        }
        // A second keep of one output: the first hidden name was taken, and nothing was kept under it.
        output->kept = keep ? step.other : std::string();
        output->earlier = keep ? step.file : FileMark();
        return true;
    }
    if (output == nullptr || !plainName(step.other) ||
        !(io::isTemporaryOf(step.other, output->name) || io::isTemporaryOf(step.other, output->kept))) {
        return false;
    }
    if (step.kind == OutputStep::Kind::temporary) {
        output->temporaries.push_back({step.other, step.file});
        return true;
    }
    for (const Temporary& temporary : output->temporaries) {
        if (temporary.name == step.other && temporary.file.device == step.file.device &&
            temporary.file.inode == step.file.inode) {
            if (step.keptCopy) {
                output->keptIsCopy = true;
                output->keptCopy = step.file;
            } else {
                output->written = true;
                output->signature = step.file;
            }
            return true;
        }
    }
    return false;
}

bool RequestOutputs::keptHere(int folder, const Output& output) {
    const auto kept = platform::fileIdentityAt(folder, output.kept);
    return output.keptIsCopy ? sameFile(kept, output.keptCopy) : sameNode(kept, output.earlier);
}

void RequestOutputs::removeTemporaries(int folder, const Output& output, const Report& report) {
    for (const Temporary& temporary : output.temporaries) {
        if (sameNode(platform::fileIdentityAt(folder, temporary.name), temporary.file) &&
            ::unlinkat(folder, temporary.name.c_str(), 0) == 0) {
            tell(report, "removed " + pathOf(output.folder, temporary.name) + ", a temporary file of the request");
        }
    }
}

void RequestOutputs::restore(const Report& report) const {
    for (auto output = outputs_.rbegin(); output != outputs_.rend(); ++output) {
        const std::string path = pathOf(output->folder, output->name);
        const io::FileHandle folder = openFolder(*output);
        if (folder.empty()) {
            tell(report, "left " + path + " as it is: its folder is no longer the one the request wrote in");
            continue;
        }
        const auto now = platform::fileIdentityAt(folder.fd(), output->name);
        const bool ours = output->written && sameFile(now, output->signature);
        if (!output->kept.empty()) {
            const std::string keptPath = pathOf(output->folder, output->kept);
            const bool kept = keptHere(folder.fd(), *output);
            if (kept && (!now || ours)) {
                if (::renameat(folder.fd(), output->kept.c_str(), folder.fd(), output->name.c_str()) == 0) {
                    tell(report, "put back " + path + " as it was before the request");
                }
            } else if (kept && sameNode(now, output->earlier)) {
                // The earlier file never left its place: the hidden name is a second one of it, or a copy.
                ::unlinkat(folder.fd(), output->kept.c_str(), 0);
            } else if (kept) {
                tell(report,
                     "left " + keptPath + ", the file " + path + " held before the request: another file is there now");
            } else if (ours) {
                tell(report, "left " + path + ", the signature of the request: the file it replaced is gone");
            }
        } else if (ours && ::unlinkat(folder.fd(), output->name.c_str(), 0) == 0) {
            tell(report, "removed " + path + ", the signature of the request");
        }
        removeTemporaries(folder.fd(), *output, report);
    }
}

void RequestOutputs::release(const Report& report) const {
    for (const Output& output : outputs_) {
        const io::FileHandle folder = openFolder(output);
        if (folder.empty()) {
            continue;
        }
        if (!output.kept.empty()) {
            if (keptHere(folder.fd(), output) && ::unlinkat(folder.fd(), output.kept.c_str(), 0) == 0) {
                tell(report, "removed " + pathOf(output.folder, output.kept) + ", the file " +
                                 pathOf(output.folder, output.name) + " held before the request, which replaced it");
            }
        }
        removeTemporaries(folder.fd(), output, report);
    }
}

}  // namespace korvo::plugin::module::outputs
