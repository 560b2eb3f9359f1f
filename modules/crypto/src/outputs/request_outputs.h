#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a request did to the paths it wrote, step by step as its journal records it, and the one rule that undoes it:
// the request itself when it fails, and the next start of the host for a request that a kill ended.
namespace korvo::plugin::module::outputs {

// A file as the journal knows it: its device and inode; for a file the request made, once complete, also its size
// and modification time (nanoseconds), which no later file that reuses the inode has alike.
struct FileMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

// An output: the folder's path and identity when the request first recorded it, and the name in it.
struct OutputPlace {
    std::string folder;
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    std::string name;
};

// One step of writing a request's outputs (at its place), recorded before it is taken (complete: before the rename).
struct OutputStep : OutputPlace {
    enum class Kind {
        keep,       // the file at the output (`file`) is about to get the hidden name `other`
        fresh,      // nothing is at the output
        temporary,  // the temporary file `other` (`file`: device and inode) was made beside the output
        complete,   // the temporary file `other` is complete (`file` whole) and about to take its place
        commit,     // the request succeeded: what it replaced goes
        end,        // nothing of the request is left to undo
    };
    Kind kind = Kind::end;
    std::uint64_t request = 0;
    std::string other;
    FileMark file;
    // complete: the temporary file is the copy of the earlier file (where no hard link can be made), not the signature.
    bool keptCopy = false;
};

// The hidden name under which an output's earlier file is kept: ".<name>.kept-" and a random part.
std::string keptPrefix(const std::string& name);

// The outputs of one request, built from its steps in their order.
class RequestOutputs {
public:
    // Told of each file restore and release act on, in a line for the log.
    using Report = std::function<void(const std::string& line)>;

    // Takes a recorded step in; false for one that does not fit (of an output never introduced by keep or fresh, a
    // name that is not a plain entry or not one of the request's own names, a folder that is not absolute), which is
    // left out.
    bool apply(const OutputStep& step);

    bool committed() const { return committed_; }
    bool ended() const { return ended_; }

    // Undoes a request that failed or never ended, the last output first: each output holds again the file it held
    // before (the same file, put back under its name) or nothing, and the request's temporary files go. Only the
    // request's own files are removed, known by their identity: a file of another request or of the user found at an
    // output stays, and so does the earlier file then, under its hidden name (reported), never losing its last name.
    // A folder that is no longer the one written, a link or a folder where a file was, are left as they are.
    void restore(const Report& report = {}) const;
    // After the request succeeded: the earlier files it replaced and its temporary files go.
    void release(const Report& report = {}) const;

private:
    struct Temporary {
        std::string name;
        FileMark file;
    };
    struct Output : OutputPlace {
        // keep: the hidden name and the earlier file; empty: nothing was there.
        std::string kept;
        FileMark earlier;
        // The kept copy of the earlier file, where it is no hard link.
        bool keptIsCopy = false;
        FileMark keptCopy;
        // The signature, once complete.
        bool written = false;
        FileMark signature;
        std::vector<Temporary> temporaries;
    };

    Output* find(const OutputStep& step);
    // Whether the hidden name in the open folder still names the earlier file (or its copy).
    static bool keptHere(int folder, const Output& output);
    // Removes the request's temporary files that are still its own.
    static void removeTemporaries(int folder, const Output& output, const Report& report);

    std::vector<Output> outputs_;
    bool committed_ = false;
    bool ended_ = false;
};

}  // namespace korvo::plugin::module::outputs
