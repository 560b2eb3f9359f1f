#pragma once

#include "output_journal.h"
#include "request_outputs.h"

#include "shared/file_info.h"
#include "shared/file_io.h"
#include "shared/platform.h"

#include <boost/filesystem/path.hpp>

#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::module::outputs {

// The signature files one request writes beside its documents. The request writes its output paths alone in the
// process from before its first signature to its end; each earlier file at an output is kept under a hidden name in
// its folder (the same file) and every step is recorded in the journal before it is taken. A request that succeeds
// lets the earlier files go; one that fails, or a writer dropped without commit, puts every output back as it was.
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

    // The signature file of `file`: written beside it, or inline (FileInfo::fromRaw).
    std::unique_ptr<FileInfo> write(const FileInfo& file, std::istream& signature, const std::string& extension);
    // The request succeeded: the earlier files go.
    void commit();

private:
    class Watch;

    // Records the step, flushed, and takes it into the request's outputs.
    void record(const OutputStep& step);
    void stepTaken() const;
    // The output's place (folder, its identity, the name) for the request's steps; open as `folder`.
    OutputStep placeOf(const boost::filesystem::path& target, io::FileHandle& folder);
    // Keeps the regular file at the output under a hidden name, recording each step.
    void keepEarlier(const OutputStep& place, const boost::filesystem::path& target,
                     const platform::FileIdentity& earlier);

    std::vector<std::string> reserved_;
    std::function<void()> afterEachStep_;
    OutputJournal* journal_ = nullptr;
    // Whether the request has recorded a step; its serial in the journal then.
    bool recording_ = false;
    std::uint64_t request_ = 0;
    RequestOutputs outputs_;
    bool committed_ = false;
};

}  // namespace korvo::plugin::module::outputs
