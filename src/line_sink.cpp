#include "line_sink.h"

#include "log_line.h"

#include <thread>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;

}  // namespace

LineSink::LineSink(logging::trivial::severity_level level, std::unique_ptr<ConsoleBackend> console,
                   boost::shared_ptr<FileBackend> file)
    : sink(false), level_(level), console_(std::move(console)), file_(std::move(file)) {}

bool LineSink::will_consume(const logging::attribute_value_set& values) {
    const auto severity = values[logging::trivial::severity];
    return severity && *severity >= level_;
}

void LineSink::consume(const logging::record_view& record) {
    // Not thread-local: records still come while the main thread's thread-local objects are destroyed at exit.
    std::string consoleLine;
    std::string fileLine;
    formatLines(record, console_ ? &consoleLine : nullptr, fileLine);
    if (console_) {
        console_->consume(record, consoleLine);
    }
    const auto severity = record[logging::trivial::severity];
    toFile(fileLine, !severity || *severity >= logging::trivial::warning);
}

void LineSink::toFile(const std::string& line, bool flush) {
    std::unique_lock<std::mutex> lock(pendingMutex_);
    if (pending_.count == pending_.entries.size()) {
        pending_.entries.emplace_back();
    }
    pending_.entries[pending_.count++].assign(line);
    flushWanted_ = flushWanted_ || flush;
    if (writing_) {
        return;
    }
    writing_ = true;
    while (pending_.count > 0 || flushWanted_) {
        lock.unlock();
        drain(true, false);
        lock.lock();
    }
    writing_ = false;
}

void LineSink::drain(bool wait, bool flush) {
    const std::lock_guard<std::recursive_mutex> fileLock(fileMutex_);
    std::unique_lock<std::mutex> lock(pendingMutex_, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        file_->flush();
        return;
    }
    std::swap(pending_, batch_);
    flush = flush || flushWanted_;
    flushWanted_ = false;
    lock.unlock();
    // The file back end asks nothing of the record but its text.
    const logging::record_view none;
    for (std::size_t i = 0; i < batch_.count; ++i) {
        file_->consume(none, batch_.entries[i]);
    }
    batch_.count = 0;
    if (flush) {
        file_->flush();
    }
}

void LineSink::flush() {
    drain(true, true);
}

void LineSink::flushWithin(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    std::unique_lock<std::mutex> lock(pendingMutex_, std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        lock.try_lock();
    }
    const bool free = lock.owns_lock();
    if (free) {
        lock.unlock();
    }
    drain(free, true);
}

}  // namespace korvo::plugin::logger
