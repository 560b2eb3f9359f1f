#include "process/dialog_turn.h"

#include "process/request_client.h"
#include "process/token_turn.h"

#include "client_watch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace korvo::plugin::process {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    // The request whose dialogs are open (0: none) and how many of its turns are held.
    std::uint64_t holder = 0;
    int depth = 0;
    // The waiters' tickets, first come first.
    std::deque<std::uint64_t> waiting;
    std::uint64_t lastTicket = 0;
};

// Never destroyed: a plug-in's thread may still end a turn while static destructors run.
Queue& queue() {
    static auto* instance = new Queue;
    return *instance;
}

}  // namespace

DialogTurn::DialogTurn(const std::function<bool()>& gone, std::chrono::milliseconds poll)
    : request_(currentRequest().request) {
    Queue& all = queue();
    std::unique_lock<std::mutex> lock(all.mutex);
    const auto take = [&] {
        all.holder = request_;
        ++all.depth;
        held_ = true;
    };
    if (all.holder == request_ || (all.holder == 0 && all.waiting.empty())) {
        take();
        return;
    }
    const std::uint64_t ticket = ++all.lastTicket;
    all.waiting.push_back(ticket);
    lock.unlock();
    // Taken back once the turn has come, outside the queue's lock (whoever uses a token meanwhile keeps it until done).
    // A waiter that leaves ends without them: it never logged in, so its cleanup has nothing to log out, and taking a
    // token back could keep it behind the very PIN dialog its client no longer waits for.
    YieldedTokenTurns yielded;
    auto nextLook = std::chrono::steady_clock::now() + poll;
    lock.lock();
    for (;;) {
        if (all.holder == request_ || (all.holder == 0 && all.waiting.front() == ticket)) {
            all.waiting.erase(std::find(all.waiting.begin(), all.waiting.end(), ticket));
            take();
            break;
        }
        if (all.changed.wait_until(lock, nextLook) == std::cv_status::no_timeout) {
            continue;
        }
        const bool leave = clientGone(lock, gone);
        nextLook = std::chrono::steady_clock::now() + poll;
        if (leave) {
            all.waiting.erase(std::find(all.waiting.begin(), all.waiting.end(), ticket));
            all.changed.notify_all();
            break;
        }
    }
    lock.unlock();
    if (held_) {
        yielded.takeBack();
    }
}

DialogTurn::~DialogTurn() {
    if (!held_) {
        return;
    }
    Queue& all = queue();
    const std::lock_guard<std::mutex> lock(all.mutex);
    if (--all.depth == 0) {
        all.holder = 0;
        all.changed.notify_all();
    }
}

}  // namespace korvo::plugin::process
