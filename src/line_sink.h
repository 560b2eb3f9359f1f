#pragma once

#include "console_backend.h"

#include <boost/log/expressions/keyword.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::plugin::logger {

// The log's one sink: formats each record once into its console line and its file line, hands the first to the
// console and keeps the second for the file. File lines below warning wait in the file's buffer; a warning or an
// error writes out everything that waits. A thread that finds another one writing the file leaves its lines to that
// one, which takes them in its next round, so no thread waits for another one's write.
class LineSink : public boost::log::sinks::sink {
public:
    using FileBackend = boost::log::sinks::text_file_backend;

    // Lines below `level` are dropped; without a console only the file gets them.
    LineSink(boost::log::trivial::severity_level level, std::unique_ptr<ConsoleBackend> console,
             boost::shared_ptr<FileBackend> file);

    bool will_consume(const boost::log::attribute_value_set& values) override;
    void consume(const boost::log::record_view& record) override;
    // Writes every waiting line to the file.
    void flush() override;
    // The same from a signal handler: waits for the lock of waiting lines no longer than `patience`, since the
    // interrupted code may hold it.
    void flushWithin(std::chrono::milliseconds patience);

private:
    void toFile(const std::string& line, bool flush);
    // Hands the waiting lines to the file back end and, when asked or when a line asked for it, writes the file out;
    // with `wait` false only writes the file out when the lines' lock is taken.
    void drain(bool wait, bool flush);

    const boost::log::trivial::severity_level level_;
    const std::unique_ptr<ConsoleBackend> console_;
    const boost::shared_ptr<FileBackend> file_;

    // Held while lines go to the file back end; recursive, so that a fault inside it can still flush.
    std::recursive_mutex fileMutex_;
    // Guards the waiting lines and the writer's flag; held only to add or take lines.
    std::mutex pendingMutex_;
    // Lines are kept in reused entries, so that their texts keep their room: the first `count` entries are in use.
    // Only the text is kept: the records stay with the threads that made them.
    struct Lines {
        std::vector<std::string> entries;
        std::size_t count = 0;
    };
    Lines pending_;
    bool flushWanted_ = false;
    bool writing_ = false;
    // The lines being handed to the file back end; only the holder of fileMutex_ touches them.
    Lines batch_;
};

}  // namespace korvo::plugin::logger
