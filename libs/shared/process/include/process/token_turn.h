#pragma once

#include "process/export.h"

#include <mutex>
#include <string>
#include <vector>

// Turns on a device (one of the process's named locks, process_lock.h) that the calling thread records as its own,
// so that a wait for a dialog's turn can give them up meanwhile: a request that held a token while it waited behind
// another request's signing dialog, whose signature needs that token, would wait for ever.
namespace korvo::plugin::process {

// The calling thread's turn on the named device, held until it ends; empty when made without a name.
class KORVO_PROCESS_API TokenTurn {
public:
    TokenTurn() noexcept = default;
    explicit TokenTurn(const std::string& name);
    ~TokenTurn();
    TokenTurn(TokenTurn&& other) noexcept;
    TokenTurn& operator=(TokenTurn&& other) noexcept;
    TokenTurn(const TokenTurn&) = delete;
    TokenTurn& operator=(const TokenTurn&) = delete;

    bool owns() const noexcept { return mutex_ != nullptr; }

private:
    void release() noexcept;

    std::mutex* mutex_ = nullptr;
};

// Gives up every token turn the calling thread holds for as long as it lives, and takes them back, in the order they
// were first taken, when it ends. Another thread may use the devices meanwhile: whoever yields must hold no login on
// them (a wait for a dialog comes before the login it asks for).
class KORVO_PROCESS_API YieldedTokenTurns {
public:
    YieldedTokenTurns();
    ~YieldedTokenTurns();
    YieldedTokenTurns(const YieldedTokenTurns&) = delete;
    YieldedTokenTurns& operator=(const YieldedTokenTurns&) = delete;

private:
    std::vector<std::mutex*> yielded_;
};

}  // namespace korvo::plugin::process
