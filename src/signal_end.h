#pragma once

namespace korvo::plugin::logger {

// How the signals that end the process end it once the log is set up, so that the log's last lines are written.
// A fault or an abort cannot wait: its handler writes the log out through `flushInHandler`. A request to stop
// (SIGTERM, SIGINT, SIGHUP) may come on a thread in the middle of a log write, so its handler only passes it on to the
// application's event loop, which writes the log out through `flush` outside any log call. Either way the process
// then ends as the signal would have ended it, and within seconds even when the writing cannot finish. Without an
// application, and once it is gone, requests to stop keep their former handling. Calling again installs what is not
// installed yet.
void endOnSignals(void (*flushInHandler)() noexcept, void (*flush)());

}  // namespace korvo::plugin::logger
