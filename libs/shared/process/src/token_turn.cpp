#include "process/token_turn.h"

#include "process/process_lock.h"

#include <algorithm>
#include <utility>

namespace korvo::plugin::process {
namespace {

// The device locks the calling thread holds through its turns, in the order it took them.
thread_local std::vector<std::mutex*> held;

}  // namespace

TokenTurn::TokenTurn(const std::string& name) : mutex_(&namedMutex(name)) {
    mutex_->lock();
    held.push_back(mutex_);
}

TokenTurn::~TokenTurn() {
    release();
}

TokenTurn::TokenTurn(TokenTurn&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

TokenTurn& TokenTurn::operator=(TokenTurn&& other) noexcept {
    if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void TokenTurn::release() noexcept {
    if (mutex_ == nullptr) {
        return;
    }
    const auto found = std::find(held.rbegin(), held.rend(), mutex_);
    if (found != held.rend()) {
        held.erase(std::next(found).base());
    }
    mutex_->unlock();
    mutex_ = nullptr;
}

YieldedTokenTurns::YieldedTokenTurns() : yielded_(std::move(held)) {
    held.clear();
    for (auto lock = yielded_.rbegin(); lock != yielded_.rend(); ++lock) {
        (*lock)->unlock();
    }
}

YieldedTokenTurns::~YieldedTokenTurns() {
    for (std::mutex* lock : yielded_) {
        lock->lock();
    }
    held.insert(held.begin(), yielded_.begin(), yielded_.end());
}

}  // namespace korvo::plugin::process
