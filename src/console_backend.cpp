/*
 * Lets one thread write for all, with two strings that trade places so that the stream is written
 * outside the lock.
 */
#include "console_backend.h"

namespace korvo::plugin::logger {

void ConsoleBackend::consume(const boost::log::record_view&, const string_type& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_.append(line).push_back('\n');
    if (writing_) {
        return;
    }
    writing_ = true;
    while (!pending_.empty()) {
        batch_.swap(pending_);
        lock.unlock();
        stream_.write(batch_.data(), static_cast<std::streamsize>(batch_.size()));
        stream_.flush();
        // Must be empty before the next swap, or lines already written would return to pending_
        // and be written again.
        batch_.clear();
        lock.lock();
    }
    writing_ = false;
}

}  // namespace korvo::plugin::logger
