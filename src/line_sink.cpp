#include "line_sink.h"

#include "log_line.h"

#include <boost/log/attributes/value_extraction.hpp>

#include <cstdint>
#include <iostream>
#include <thread>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;

// Set while this thread takes or writes lines, so that the handler of a fault on it leaves the sink alone. No
// destructor: records still come while the main thread's thread-local objects are destroyed at exit.
thread_local bool insideSink = false;

class InsideSink {
public:
    InsideSink() : outer_(insideSink) { insideSink = true; }
    ~InsideSink() { insideSink = outer_; }
    InsideSink(const InsideSink&) = delete;
    InsideSink& operator=(const InsideSink&) = delete;

private:
    const bool outer_;
};

// Takes the lock unless it is still taken by `until`.
bool lockBy(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

LineSink::LineSink(logging::trivial::severity_level level, std::ostream* console, boost::shared_ptr<FileBackend> file)
    : sink(false), level_(level), console_(console), file_(std::move(file)), held_(logHeldAttribute) {}

bool LineSink::will_consume(const logging::attribute_value_set& values) {
    const auto severity = values[logging::trivial::severity];
    return severity && *severity >= level_;
}

void LineSink::consume(const logging::record_view& record) {
    // A line that cannot be made or taken (no memory) is lost; the code that logs it goes on.
    try {
        // Not thread-local: records still come while the main thread's thread-local objects are destroyed at exit.
        std::string consoleLine;
        std::string fileLine;
        formatLines(record, console_ != nullptr ? &consoleLine : nullptr, fileLine);
        const auto severity = record[logging::trivial::severity];
        // The hold's ticket is on this thread, which made the record. Errors are never held: they are what is
        // read after a crash or a hang.
        const auto ticket = logging::extract<std::uintptr_t>(held_, record);
        const bool held = ticket && severity && *severity < logging::trivial::error;
        if (held) {
            reinterpret_cast<LogHoldTicket*>(*ticket)->writer = weak_from_this();
        }
        add(consoleLine, fileLine, held, !severity || *severity >= logging::trivial::warning);
    } catch (...) {
    }
}

void LineSink::add(const std::string& console, const std::string& file, bool held, bool flush) {
    const InsideSink inside;
    std::unique_lock<std::mutex> lock(pendingMutex_);
    if (pending_.count == pending_.file.size()) {
        pending_.file.emplace_back();
    }
    pending_.file[pending_.count].assign(file);
    ++pending_.count;
    if (console_ != nullptr) {
        pending_.console.append(console).push_back('\n');
    }
    flushWanted_ = flushWanted_ || flush;
    if (held) {
        return;
    }
    writeWanted_ = true;
    if (!writing_) {
        writeAll(lock);
    }
}

void LineSink::writeHeld() {
    const InsideSink inside;
    std::unique_lock<std::mutex> lock(pendingMutex_);
    writeWanted_ = true;
    if (!writing_) {
        writeAll(lock);
    }
}

void LineSink::writeAll(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    // Held lines that came meanwhile go along with a round, but do not make one.
    while (writeWanted_) {
        lock.unlock();
        drain(false);
        lock.lock();
    }
    writing_ = false;
}

void LineSink::drain(bool flush) noexcept {
    const InsideSink inside;
    const std::lock_guard<std::mutex> writeLock(writeMutex_);
    std::unique_lock<std::mutex> lines(pendingMutex_);
    flush = take(lines) || flush;
    write(flush);
}

bool LineSink::take(std::unique_lock<std::mutex>& lines) {
    std::swap(pending_, batch_);
    const bool flush = flushWanted_;
    flushWanted_ = false;
    writeWanted_ = false;
    lines.unlock();
    return flush;
}

void LineSink::write(bool flush) noexcept {
    try {
        // The file back end asks nothing of the record but its text.
        const logging::record_view none;
        for (std::size_t i = 0; i < batch_.count; ++i) {
            file_->consume(none, batch_.file[i]);
        }
        if (flush) {
            file_->flush();
        }
    } catch (const std::exception& e) {
        reportFileFailure(e.what());
    } catch (...) {
        reportFileFailure("unknown error");
    }
    // The lines of a failed write are on the console; the next lines try the file again.
    batch_.count = 0;
    if (console_ != nullptr && !batch_.console.empty()) {
        console_->write(batch_.console.data(), static_cast<std::streamsize>(batch_.console.size()));
        console_->flush();
    }
    batch_.console.clear();
}

void LineSink::reportFileFailure(const char* what) noexcept {
    if (fileFailed_) {
        return;
    }
    fileFailed_ = true;
    std::ostream& console = console_ != nullptr ? *console_ : std::cerr;
    console << "logger: the log file cannot be written: " << what << std::endl;
}

void LineSink::flush() {
    drain(true);
}

void LineSink::flushWithin(std::chrono::milliseconds patience) noexcept {
    if (insideSink) {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    // A writer that does not finish in time (a console nobody reads) keeps the back ends.
    std::unique_lock<std::mutex> writeLock(writeMutex_, std::defer_lock);
    if (!lockBy(writeLock, until)) {
        return;
    }
    const InsideSink inside;
    std::unique_lock<std::mutex> lines(pendingMutex_, std::defer_lock);
    if (lockBy(lines, until)) {
        take(lines);
    }
    write(true);
}

}  // namespace korvo::plugin::logger
