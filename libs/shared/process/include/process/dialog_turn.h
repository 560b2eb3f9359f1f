#pragma once

#include "process/export.h"

#include <chrono>
#include <cstdint>
#include <functional>

// One dialog at a time for the whole process. Every dialog a request opens (a signing dialog, a PIN dialog, a
// container password prompt), whichever deliverable's copy of the dialog code opens it, waits here for its turn, in
// the order the requests came: no dialog opens over another request's, or runs inside its loop, and none takes the
// keyboard from one the user is answering.
namespace korvo::plugin::process {

// The dialog turn of the calling thread's request (currentRequest()), held until it ends. The request that holds the
// turn has it again at once: a prompt of its own opens over its dialog. Any other waits until every request that came
// before has had its turn. While it waits, the thread gives up its token turns (token_turn.h) and takes them back once
// its turn has come, before the constructor returns; a request that leaves the queue keeps them given up.
class KORVO_PROCESS_API DialogTurn {
public:
    // `gone` is asked every `poll` while the thread waits; once it answers true the request leaves the queue without
    // the turn (held() is false) and without its token turns: its client has gone and nobody waits for its dialog
    // any more.
    DialogTurn(const std::function<bool()>& gone, std::chrono::milliseconds poll);
    ~DialogTurn();
    DialogTurn(const DialogTurn&) = delete;
    DialogTurn& operator=(const DialogTurn&) = delete;

    bool held() const noexcept { return held_; }

private:
    std::uint64_t request_ = 0;
    bool held_ = false;
};

}  // namespace korvo::plugin::process
