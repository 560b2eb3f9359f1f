#pragma once

#include "shared/log_hold.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/expressions/keyword.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::plugin::logger {

// The log's one sink: formats each record once into its console line and its file line, and writes them in the
// order they came. A console line is written at once, a file line waits in the file's buffer until a warning or an
// error comes, or a flush. One thread writes at a time: a thread that finds another one writing leaves its lines to
// that one, which takes them in its next round, so no thread waits for another one's write. Lines of a thread
// under a hold (LogHold) below error only wait: they are written when the hold ends, with other lines, or by the
// flush timer. A log call never throws: a file that cannot be opened or written is reported once on the console,
// its lines stay on the console, and the next lines try the file again.
class LineSink : public boost::log::sinks::sink,
                 public HeldLineWriter,
                 public boost::enable_shared_from_this<LineSink> {
public:
    using FileBackend = boost::log::sinks::text_file_backend;

    // Lines below `level` are dropped; without a console only the file gets them.
    LineSink(boost::log::trivial::severity_level level, std::ostream* console, boost::shared_ptr<FileBackend> file);

    bool will_consume(const boost::log::attribute_value_set& values) override;
    void consume(const boost::log::record_view& record) override;
    // Writes every waiting line and the file out.
    void flush() override;
    // The same from the handler of a fault, which may have cut off any thread anywhere: waits for the sink's locks
    // no longer than `patience` in all, and touches nothing when the fault came on this thread inside the sink, since
    // the write or the taking of lines it cut off left the back ends and the lines as they were.
    void flushWithin(std::chrono::milliseconds patience) noexcept;
    void writeHeld() override;

private:
    // Lines are kept in reused entries, so that their texts keep their room: the first `count` entries are in use.
    // Only the texts are kept: the records stay with the threads that made them.
    struct Lines {
        std::vector<std::string> file;
        std::size_t count = 0;
        std::string console;
    };

    // Takes a line; unless it is held, writes what waits, or leaves that to the thread writing.
    void add(const std::string& console, const std::string& file, bool held, bool flush);
    // As the writer: writes what waits until nothing does.
    void writeAll(std::unique_lock<std::mutex>& lock);
    // Writes the waiting lines; when asked or when a line asked for it, writes the file out as well.
    void drain(bool flush) noexcept;
    // Under the write lock: takes the waiting lines, whose lock `lines` holds and gives back; whether a line asked
    // for the file to be written out.
    bool take(std::unique_lock<std::mutex>& lines);
    // Under the write lock: writes the lines taken, the file's first, so that a console nobody reads holds up no
    // line of the file.
    void write(bool flush) noexcept;
    void reportFileFailure(const char* what) noexcept;

    const boost::log::trivial::severity_level level_;
    std::ostream* const console_;
    const boost::shared_ptr<FileBackend> file_;
    const boost::log::attribute_name held_;

    // Held while lines are written.
    std::mutex writeMutex_;
    // Guards the waiting lines and the flags; held only to add or take lines.
    std::mutex pendingMutex_;
    Lines pending_;
    // A line that is not held, or a hold's end, waits to be written.
    bool writeWanted_ = false;
    bool flushWanted_ = false;
    bool writing_ = false;
    // The lines being written and whether the file has failed once; only the holder of writeMutex_ touches them.
    Lines batch_;
    bool fileFailed_ = false;
};

}  // namespace korvo::plugin::logger
