#pragma once

#include "shared/file_io.h"
#include "shared/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a request did to the paths it writes, step by step as its journal records it, and the rules that finish or undo
// it: the request itself, and the next start of the host for a request that a kill ended. A request writes each
// signature complete under a temporary name beside its output and touches nothing of the user's until it has
// succeeded; then the temporary files take their outputs' places, each in one rename.
namespace korvo::plugin::module::outputs {

// A file as the journal knows it: its device and inode; for a temporary file once complete, also its size and
// modification time (nanoseconds), which no later file that reuses the inode has alike.
struct FileMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

// The mark of a file as found.
FileMark markOf(const platform::FileIdentity& identity);
// The same file: device and inode of a regular file, where the entry itself is one (a link is not).
bool sameNode(const std::optional<platform::FileIdentity>& found, const FileMark& mark);

// An output: the folder's path and identity when the request first recorded it, and the name in it.
struct OutputPlace {
    std::string folder;
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    std::string name;
};

// One step of writing a request's outputs (at its place), recorded before it is taken (complete: before the commit).
struct OutputStep : OutputPlace {
    enum class Kind {
        journal,    // a journal's first record: the journal file's own device and inode (`file`), no request's
        named,      // the temporary file `other` is about to be made beside the output
        temporary,  // the temporary file `other` (`file`: device and inode) was made
        complete,   // the temporary file `other` is complete (`file` whole) and waits for the commit
        commit,     // the request succeeded: its temporary files take their outputs' places
        end,        // nothing of the request is left to do
    };
    Kind kind = Kind::end;
    std::uint64_t request = 0;
    std::string other;
    FileMark file;
};

// The outputs of one request, built from its steps in their order.
class RequestOutputs {
public:
    // Told of each file that place and discard act on, in a line for the log.
    using Report = std::function<void(const std::string& line)>;
    // The folder of an output, open, where it is now; empty where it cannot be found.
    using Folders = std::function<io::FileHandle(const OutputPlace& output)>;

    // Takes a recorded step in; false for one that does not fit (of an output never named, a name that is not a plain
    // entry or not one of the request's own names, a folder that is not absolute), which is left out.
    bool apply(const OutputStep& step);

    bool committed() const { return committed_; }
    bool ended() const { return ended_; }

    // Puts each complete temporary file that is still the request's own (the identity it was completed with) in its
    // output's place, in one rename; the report hears of each. The outputs it could not place are returned.
    std::vector<std::string> place(const Folders& folders, const Report& report = {}) const;
    // Removes the request's temporary files: each one still the request's own, known by the identity recorded when it
    // was made, or where only its name was recorded, an empty file of that name. Nothing else is ever removed, and
    // nothing of the user's was displaced: a request that never committed leaves every output as it was.
    void discard(const Folders& folders, const Report& report = {}) const;

private:
    struct Output : OutputPlace {
        std::string temporary;
        bool made = false;
        bool complete = false;
        FileMark file;
    };

    Output* find(const OutputStep& step);

    std::vector<Output> outputs_;
    bool committed_ = false;
    bool ended_ = false;
};

}  // namespace korvo::plugin::module::outputs
