#include "slot_watch.h"

#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"

#include "session/session.h"
#include "shared/cache.h"

#include <boost/log/trivial.hpp>

#include <exception>

namespace korvo::plugin::cryptoki::internal {
namespace {

// Between passes without an event: a token plugged in shows within this time, and an idle watch costs next to
// nothing.
constexpr std::chrono::milliseconds passPause(250);

// Any slot, until the first event names one.
constexpr CK_SLOT_ID noSlot = 0xFFFFFFFFUL;

// What one pass saw.
struct Pass {
    bool event = false;
    std::string failure;  // the warning's text after the prefix; empty when the pass went well
};

Pass poll(const Token& token, const std::string& prefix, CK_SLOT_ID& slot) {
    Pass pass;
    try {
        CK_RV rv = CKR_NO_EVENT;
        if (const auto library = token.cryptoki()) {
            rv = library->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        }
        if (rv == CKR_NO_EVENT) {
            return pass;
        }
        if (rv != CKR_OK) {
            pass.failure = " detect event failed, code: " + std::to_string(rv);
            return pass;
        }
        pass.event = true;
        BOOST_LOG_TRIVIAL(info) << prefix << " detect event in slot: " << slot;
        // An event while the session is gone changes nothing: there is no one left to list the tokens. Modules that
        // share a library see each event once in the process, so this watch speaks for every token module.
        const auto session = token.session();
        if (const auto locked = session.lock()) {
            token.setCache(locked->cache().enabled, true);
            Token::resetCache(session);
        }
    } catch (const std::exception& e) {
        pass.failure = std::string(" detect event failed, reason: ") + e.what();
    } catch (...) {
        pass.failure = " detect event failed, unknown reason";
    }
    return pass;
}

}  // namespace

bool WatchStop::pause(std::chrono::milliseconds length) {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, length, [this] { return stopped_; });
    return !stopped_;
}

void WatchStop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    woken_.notify_all();
}

void detectConnection(const Token* token, const std::string& name, WatchStop& stop) {
    const std::string prefix = "plugin." + name;
    BOOST_LOG_TRIVIAL(info) << prefix << " detect event start";
    CK_SLOT_ID slot = noSlot;
    std::string lastFailure;
    while (true) {
        const Pass pass = poll(*token, prefix, slot);
        if (!pass.failure.empty() && pass.failure != lastFailure) {
            BOOST_LOG_TRIVIAL(warning) << prefix << pass.failure;
        }
        lastFailure = pass.failure;
        // After an event the next one may already wait (several slots changed): ask again at once.
        if (!(pass.event ? stop.pause(std::chrono::milliseconds(0)) : stop.pause(passPause))) {
            return;
        }
    }
}

}  // namespace korvo::plugin::cryptoki::internal
