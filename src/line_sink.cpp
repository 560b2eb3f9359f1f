#include "line_sink.h"

#include "log_line.h"

#include <boost/log/attributes/value_extraction.hpp>

#include <cstdint>
#include <thread>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;

}  // namespace

LineSink::LineSink(logging::trivial::severity_level level, std::ostream* console, boost::shared_ptr<FileBackend> file)
    : sink(false), level_(level), console_(console), file_(std::move(file)), held_(logHeldAttribute) {}

bool LineSink::will_consume(const logging::attribute_value_set& values) {
    const auto severity = values[logging::trivial::severity];
    return severity && *severity >= level_;
}

void LineSink::consume(const logging::record_view& record) {
    // Not thread-local: records still come while the main thread's thread-local objects are destroyed at exit.
    std::string consoleLine;
    std::string fileLine;
    formatLines(record, console_ != nullptr ? &consoleLine : nullptr, fileLine);
    const auto severity = record[logging::trivial::severity];
    // The hold's ticket is on this thread, which made the record.
    const auto ticket = logging::extract<std::uintptr_t>(held_, record);
    if (ticket) {
        reinterpret_cast<LogHoldTicket*>(*ticket)->writer = weak_from_this();
    }
    add(consoleLine, fileLine, static_cast<bool>(ticket), !severity || *severity >= logging::trivial::warning);
}

void LineSink::add(const std::string& console, const std::string& file, bool held, bool flush) {
    std::unique_lock<std::mutex> lock(pendingMutex_);
    if (pending_.count == pending_.file.size()) {
        pending_.file.emplace_back();
    }
    pending_.file[pending_.count++].assign(file);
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
        drain(true, false);
        lock.lock();
    }
    writing_ = false;
}

void LineSink::drain(bool wait, bool flush) {
    const std::lock_guard<std::recursive_mutex> writeLock(writeMutex_);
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
    writeWanted_ = false;
    lock.unlock();
    if (console_ != nullptr && !batch_.console.empty()) {
        console_->write(batch_.console.data(), static_cast<std::streamsize>(batch_.console.size()));
        console_->flush();
    }
    batch_.console.clear();
    // The file back end asks nothing of the record but its text.
    const logging::record_view none;
    for (std::size_t i = 0; i < batch_.count; ++i) {
        file_->consume(none, batch_.file[i]);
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
