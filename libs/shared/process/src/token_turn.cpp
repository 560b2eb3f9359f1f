#include "process/token_turn.h"

#include "process/exception.h"

#include "client_watch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace korvo::plugin::process {

struct TokenDevice {
    bool taken = false;
};

namespace {

struct Devices {
    std::mutex mutex;
    // Told whenever a device becomes free.
    std::condition_variable freed;
    std::map<std::string, TokenDevice> byName;
};

// Never destroyed: plug-ins may still end a turn while static destructors run.
Devices& devices() {
    static auto* instance = new Devices;
    return *instance;
}

// The turns the calling thread holds, in the order it took them.
thread_local std::vector<YieldedTokenTurns::Held> held;

std::uint64_t newSerial() {
    thread_local std::uint64_t last = 0;
    return ++last;
}

// Waits, under the lock, until the device is free and takes it; false when `gone` answered true first.
bool take(std::unique_lock<std::mutex>& lock, TokenDevice& device, const std::function<bool()>& gone,
          std::chrono::milliseconds poll) {
    Devices& all = devices();
    auto nextLook = std::chrono::steady_clock::now() + poll;
    while (device.taken) {
        if (!gone) {
            all.freed.wait(lock);
            continue;
        }
        // Other devices becoming free wake this wait too: the time to look comes whatever they do.
        if (std::chrono::steady_clock::now() < nextLook) {
            all.freed.wait_until(lock, nextLook);
            continue;
        }
        const bool leave = clientGone(lock, gone);
        nextLook = std::chrono::steady_clock::now() + poll;
        if (leave && device.taken) {
            return false;
        }
    }
    device.taken = true;
    return true;
}

void setFree(TokenDevice& device) {
    Devices& all = devices();
    {
        const std::lock_guard<std::mutex> lock(all.mutex);
        device.taken = false;
    }
    all.freed.notify_all();
}

}  // namespace

TokenTurn::TokenTurn(const std::string& name) : TokenTurn(name, {}, std::chrono::milliseconds(0)) {}

TokenTurn::TokenTurn(const std::string& name, const std::function<bool()>& gone, std::chrono::milliseconds poll) {
    Devices& all = devices();
    std::unique_lock<std::mutex> lock(all.mutex);
    TokenDevice& device = all.byName[name];
    if (!take(lock, device, gone, poll)) {
        lock.unlock();
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    lock.unlock();
    device_ = &device;
    serial_ = newSerial();
    held.push_back({device_, serial_});
}

TokenTurn::~TokenTurn() {
    release();
}

TokenTurn::TokenTurn(TokenTurn&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}

TokenTurn& TokenTurn::operator=(TokenTurn&& other) noexcept {
    if (this != &other) {
        release();
        device_ = std::exchange(other.device_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
    }
    return *this;
}

bool TokenTurn::owns() const noexcept {
    return device_ != nullptr && std::any_of(held.begin(), held.end(), [this](const YieldedTokenTurns::Held& turn) {
               return turn.serial == serial_;
           });
}

void TokenTurn::release() noexcept {
    if (device_ == nullptr) {
        return;
    }
    const auto found = std::find_if(held.begin(), held.end(),
                                    [this](const YieldedTokenTurns::Held& turn) { return turn.serial == serial_; });
    // A turn given up for good is another's by now, or nobody's.
    if (found != held.end()) {
        held.erase(found);
        setFree(*device_);
    }
    device_ = nullptr;
}

YieldedTokenTurns::YieldedTokenTurns() : yielded_(std::move(held)) {
    held.clear();
    for (auto turn = yielded_.rbegin(); turn != yielded_.rend(); ++turn) {
        setFree(*turn->device);
    }
}

YieldedTokenTurns::~YieldedTokenTurns() = default;

void YieldedTokenTurns::takeBack() {
    Devices& all = devices();
    std::unique_lock<std::mutex> lock(all.mutex);
    for (const Held& turn : yielded_) {
        take(lock, *turn.device, {}, std::chrono::milliseconds(0));
    }
    lock.unlock();
    held.insert(held.begin(), yielded_.begin(), yielded_.end());
    yielded_.clear();
}

}  // namespace korvo::plugin::process
