#pragma once

#include "request_outputs.h"

#include "shared/file_io.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <mutex>
#include <set>

namespace korvo::plugin::module::outputs {

// The journal of one host process: every step of writing an output beside a document, recorded before it is taken,
// one JSON object a line. The process holds a lock on its file for as long as it lives, so that the next
// start, of this host or another one on the same home, knows a journal whose process has ended by taking the lock,
// and undoes what that process's unfinished requests did (recover).
class OutputJournal {
public:
    // The journal of this process, in the folder given (made when missing); opened on the first record.
    explicit OutputJournal(boost::filesystem::path folder);
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;

    // The process's journal, in module::journalFolder().
    static OutputJournal& instance();

    // A serial for a new request's steps.
    std::uint64_t newRequest();
    // Appends the step, flushed to the disk with the records before it when it is the last one before a rename
    // (complete, commit); ApplicationException 20024 naming the journal when it cannot, and the step must then not be
    // taken. Once no request has a step left to end, the journal is emptied.
    void record(const OutputStep& step);

    // Undoes, for every journal in the folder whose process has ended, what its unfinished requests did (a request
    // that committed only has its earlier files and temporary files removed), logging each file it acts on, and
    // removes that journal. Reads the journals as outside input: a torn or unreadable record is left out, files are
    // known by the identity recorded, and nothing is followed through a link.
    static void recover(const boost::filesystem::path& folder);

private:
    void open();

    boost::filesystem::path folder_;
    std::mutex mutex_;
    io::FileHandle file_;
    boost::filesystem::path path_;
    std::uint64_t lastRequest_ = 0;
    // Requests with steps and no end yet.
    std::set<std::uint64_t> open_;
};

}  // namespace korvo::plugin::module::outputs
