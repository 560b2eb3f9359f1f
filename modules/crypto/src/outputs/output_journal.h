#pragma once

#include "request_outputs.h"

#include "shared/file_io.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvo::plugin::module::outputs {

// The end of a journal's file name in the journal folder.
inline constexpr char journalSuffix[] = ".journal";

// The folder of the host processes' journals: "journal" in the data folder.
boost::filesystem::path journalFolder();

// Takes the lock of a journal open as `fd`, which its process holds for as long as it lives: true when it is taken,
// and the file is regular and still has a name (another start may have recovered and removed it meanwhile).
bool lockJournal(int fd);

// The journal of one host process: every step of writing an output beside a document, recorded before it is taken,
// one JSON object a line, after a first line that names the journal's own file (its device and inode), so that a copy
// of it is known for one. The process holds a lock on its file for as long as it lives, so that the next start, of
// this host or another one on the same home, knows a journal whose process has ended by taking the lock, and finishes
// or undoes what that process's unfinished requests did (recoverOutputs). The journal holds what the requests still
// running need: emptied to its first line when none runs, and rewritten with only their records once those of ended
// requests outweigh them, so that it stays within about twice what the running requests recorded and a start reads
// all of it. The file a rewrite replaced is emptied before the process lets it go: a second name of it keeps nothing.
class OutputJournal {
public:
    struct Options {
        // The most the ended requests' records may take of the journal beyond as much as the running ones' take.
        std::size_t slack = 64 << 10;
        // Called after each step of a rewrite (the new file made and locked; complete and flushed; renamed over the
        // journal): a test stops the process there, as a kill would.
        std::function<void()> afterEachStep;
    };

    // The journal of this process, in the folder given (made when missing); opened on the first record.
    explicit OutputJournal(boost::filesystem::path folder);
    OutputJournal(boost::filesystem::path folder, Options options);
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;

    // The process's journal, in journalFolder().
    static OutputJournal& instance();

    // A serial for a new request's steps.
    std::uint64_t newRequest();
    // Appends the step, flushed to the disk with the records before it when it is the last one before a rename
    // (complete, commit); ApplicationException 20024 naming the journal when it cannot, and the step must then not be
    // taken. A request's end lets its records go, even when the end cannot be written: its writer has undone or
    // released all of it.
    void record(const OutputStep& step);

private:
    void open();
    // Writes the journal's first line, naming the file open as fd; its length, 0 when it cannot be written.
    static std::uint64_t writeHeader(int fd);
    // Appends the line, flushed when asked; 20024 when it cannot, the journal then cut back to its last whole line.
    void append(const std::string& line, bool flush);
    // Cuts the file to its first `size` bytes and writes on from there.
    bool cutTo(std::uint64_t size);
    // Puts the running requests' records alone in place of the journal; false, the journal left as it was, when it
    // cannot.
    bool rewrite();
    void stepTaken() const;

    boost::filesystem::path folder_;
    Options options_;
    std::mutex mutex_;
    io::FileHandle file_;
    boost::filesystem::path path_;
    // Bytes in the file, and of its first line.
    std::uint64_t size_ = 0;
    std::uint64_t header_ = 0;
    // A write failed and its part could not be cut off: the file is rewritten before the next record.
    bool torn_ = false;
    std::uint64_t lastRequest_ = 0;
    // The records of the requests with steps and no end yet, as written.
    std::map<std::uint64_t, std::string> running_;
    std::uint64_t runningBytes_ = 0;
};

}  // namespace korvo::plugin::module::outputs
