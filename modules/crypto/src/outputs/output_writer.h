#pragma once

#include "output_journal.h"
#include "request_outputs.h"

#include "shared/file_info.h"
#include "shared/file_io.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::module::outputs {

// The signature files one request writes beside its documents. The request writes its output paths alone in the
// process from before its first signature to its end. Each signature is written complete under a temporary name in
// its output's folder, held open from then on, so that the request writes and undoes in that folder wherever it is
// moved; nothing of the user's is touched before the commit, when each temporary file takes its output's place in one
// rename. Every step is recorded in the journal before it is taken. A writer dropped without commit removes its
// temporary files and leaves every output as it was.
class OutputWriter {
public:
    // Takes the output paths for this request: a path that is one output (OutputPath) with a path another request of
    // the process is writing fails it with ApplicationException 20024 naming that path, before anything is signed.
    // `afterEachStep`, when set, is called after each step is recorded or taken. The steps go to the journal given,
    // else to the process's.
    OutputWriter(const std::vector<boost::filesystem::path>& targets, std::function<void()> afterEachStep,
                 OutputJournal* journal = nullptr);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The signature file of `file`: written complete beside it under a temporary name, or inline
    // (FileInfo::fromRaw).
    std::unique_ptr<FileInfo> write(const FileInfo& file, std::istream& signature, const std::string& extension);
    // The request succeeded: each signature takes its output's place. An output that cannot take it (its folder
    // gone, a folder now at its name) fails with ApplicationException 20024 naming it, the others placed.
    void commit();

private:
    class Watch;
    struct HeldFolder {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        io::FileHandle fd;
    };

    // Records the step, flushed where the journal flushes it, and takes it into the request's outputs.
    void record(const OutputStep& step);
    void stepTaken() const;
    // The output's place (folder, its identity, the name) for the request's steps; its folder held open from then on.
    OutputStep placeOf(const boost::filesystem::path& target);
    // The held folder of an output, open anew for the caller.
    io::FileHandle folderOf(const OutputPlace& output) const;
    int heldFolder(const OutputPlace& output) const;

    std::vector<std::string> reserved_;
    std::function<void()> afterEachStep_;
    OutputJournal* journal_ = nullptr;
    // Whether the request has recorded a step; its serial in the journal then.
    bool recording_ = false;
    std::uint64_t request_ = 0;
    std::vector<HeldFolder> folders_;
    RequestOutputs outputs_;
    bool committed_ = false;
};

}  // namespace korvo::plugin::module::outputs
