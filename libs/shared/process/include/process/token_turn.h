#pragma once

#include "process/export.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Turns on a device, one at a time per name for the whole process (every deliverable and every copy of a plug-in
// finds the same one here), that the calling thread records as its own, so that a wait for a dialog's turn can give
// them up meanwhile: a request that held a token while it waited behind another request's signing dialog, whose
// signature needs that token, would wait for ever.
namespace korvo::plugin::process {

struct TokenDevice;

// The calling thread's turn on the named device, held until it ends; empty when made without a name.
class KORVO_PROCESS_API TokenTurn {
public:
    TokenTurn() noexcept = default;
    // Waits for the turn as long as it takes.
    explicit TokenTurn(const std::string& name);
    // Waits for the turn, asking `gone` every `poll` while the device is another's: once it answers true, the
    // request's client has gone and nobody waits for the answer, and the wait ends in ApplicationException 20003
    // without the turn. A turn on a token is held while its PIN dialog is open, for as long as the user takes.
    TokenTurn(const std::string& name, const std::function<bool()>& gone, std::chrono::milliseconds poll);
    ~TokenTurn();
    TokenTurn(TokenTurn&& other) noexcept;
    TokenTurn& operator=(TokenTurn&& other) noexcept;
    TokenTurn(const TokenTurn&) = delete;
    TokenTurn& operator=(const TokenTurn&) = delete;

    // The calling thread holds the turn: false when empty, and once a wait for a dialog that ended without its dialog
    // gave the turn up (YieldedTokenTurns). A turn given up ends nothing of whoever holds the device now.
    bool owns() const noexcept;

private:
    void release() noexcept;

    TokenDevice* device_ = nullptr;
    // Tells this turn from another one of the thread on the same device.
    std::uint64_t serial_ = 0;
};

// Gives up every token turn the calling thread holds for as long as it lives. Another thread may use the devices
// meanwhile: whoever yields must hold no login on them (a wait for a dialog comes before the login it asks for).
// takeBack() takes them back, in the order they were first taken; without it they stay given up for good: the thread
// ends its work without them (its client has gone), and needs no turn to do so, since it never logged in.
class KORVO_PROCESS_API YieldedTokenTurns {
public:
    YieldedTokenTurns();
    ~YieldedTokenTurns();
    YieldedTokenTurns(const YieldedTokenTurns&) = delete;
    YieldedTokenTurns& operator=(const YieldedTokenTurns&) = delete;

    // Waits until each device is free and takes it again, as long as it takes: whoever holds one meanwhile is not
    // waiting for a dialog (that waiter would have given it up) and keeps it only until done.
    void takeBack();

    struct Held {
        TokenDevice* device;
        std::uint64_t serial;
    };

private:
    std::vector<Held> yielded_;
};

}  // namespace korvo::plugin::process
