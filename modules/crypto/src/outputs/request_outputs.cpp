/*
 * Keeps the state of one request's outputs, fed step by step through apply, and carries out its
 * two endings. For an output, a named step opens the entry, a temporary step marks its file as
 * made, and a complete step makes it ready to place. When a request has committed, place must run
 * before discard, which would otherwise remove the files still waiting. Neither checks the
 * committed flag, so that choice is the caller's.
 */
#include "request_outputs.h"

#include "shared/platform.h"

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

namespace korvo::plugin::module::outputs {

namespace {

namespace fs = boost::filesystem;

// One entry of a folder, never a path: a journal must not lead anywhere else.
bool plainName(const std::string& name) {
    // A zero byte is refused because c_str() ends there: "a\0b" would reach renameat as "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The same file as the request completed it: a later file that reuses the inode differs in size or time.
bool sameFile(const std::optional<platform::FileIdentity>& found, const FileMark& mark) {
    return sameNode(found, mark) && found->size == mark.size && found->modified == mark.modified;
}

std::string pathOf(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

void tell(const RequestOutputs::Report& report, const std::string& line) {
    // The report defaults to an empty function, and calling one would throw.
    if (report) {
        report(line);
    }
}

}  // namespace

FileMark markOf(const platform::FileIdentity& identity) {
    return {static_cast<std::uint64_t>(identity.device), static_cast<std::uint64_t>(identity.inode), identity.size,
            identity.modified};
}

bool sameNode(const std::optional<platform::FileIdentity>& found, const FileMark& mark) {
    return found && found->regular && static_cast<std::uint64_t>(found->device) == mark.device &&
           static_cast<std::uint64_t>(found->inode) == mark.inode;
}

// Matches the folder by device and inode, not by its text, so two spellings of one folder lead to
// the same output. The pointer goes stale once outputs_ grows.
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
        case OutputStep::Kind::journal:
            return false;
        default:
            break;
    }
    // Commit and end have returned above since they carry no place; each remaining kind names
    // files that are later renamed or removed, so it is checked first.
    if (!plainName(step.name) || !fs::path(step.folder).is_absolute() || !plainName(step.other) ||
        !io::isTemporaryOf(step.other, step.name)) {
        return false;
    }
    Output* output = find(step);
    if (step.kind == OutputStep::Kind::named) {
        if (output == nullptr) {
            output = &outputs_.emplace_back();
            static_cast<OutputPlace&>(*output) = step;
        }
        // Naming an output again starts it over, so that the mark of an earlier temporary file
        // cannot vouch for the new one.
        output->temporary = step.other;
        output->made = false;
        output->complete = false;
        output->file = FileMark();
        return true;
    }
    if (output == nullptr || output->temporary != step.other) {
        return false;
    }
    if (step.kind == OutputStep::Kind::temporary) {
        output->made = true;
        output->file = step.file;
        return true;
    }
    // The node must be the one recorded at creation: made as 5:99, a complete step for 5:100 is
    // refused. The mark is then replaced, because size and time were still changing when the first
    // was taken.
    if (!output->made || output->file.device != step.file.device || output->file.inode != step.file.inode) {
        return false;
    }
    output->complete = true;
    output->file = step.file;
    return true;
}

std::vector<std::string> RequestOutputs::place(const Folders& folders, const Report& report) const {
    std::vector<std::string> unplaced;
    for (const Output& output : outputs_) {
        const std::string path = pathOf(output.folder, output.name);
        const io::FileHandle folder = output.complete ? folders(output) : io::FileHandle();
        // The identity is checked before the rename, which would replace the output with whatever
        // holds the temporary name. An output renamed by an earlier run has no temporary file left
        // and so counts as unplaced.
        if (folder.empty() || !sameFile(platform::fileIdentityAt(folder.fd(), output.temporary), output.file) ||
            ::renameat(folder.fd(), output.temporary.c_str(), folder.fd(), output.name.c_str()) != 0) {
            unplaced.push_back(path);
            continue;
        }
        tell(report, "put " + path + " in place, the signature of a request that had succeeded");
    }
    return unplaced;
}

void RequestOutputs::discard(const Folders& folders, const Report& report) const {
    for (auto output = outputs_.rbegin(); output != outputs_.rend(); ++output) {
        const std::string path = pathOf(output->folder, output->temporary);
        const io::FileHandle folder = folders(*output);
        if (folder.empty()) {
            tell(report, "left " + path + ", a temporary file of the request: its folder is not found");
            continue;
        }
        // Only the node is compared for a made file, since a write cut short leaves a size and
        // time that no step recorded. A file already placed is no longer found under this name and
        // stays untouched.
        const auto found = platform::fileIdentityAt(folder.fd(), output->temporary);
        // Named but not known to be made: only an empty file of that name can be what the kill left.
        const bool ours = output->made ? sameNode(found, output->file) : found && found->regular && found->size == 0;
        if (ours && ::unlinkat(folder.fd(), output->temporary.c_str(), 0) == 0) {
            tell(report, "removed " + path + ", a temporary file of the request");
        }
    }
}

}  // namespace korvo::plugin::module::outputs
