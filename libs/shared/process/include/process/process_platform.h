#pragma once

#include "process/export.h"

#include <functional>
#include <string>

// Start-up and shut-down of third-party platforms that must happen once per process (Xerces-C and Xalan-C count
// nothing and lock nothing) although every deliverable, and every copy of a plug-in, carries its own user of them.
// The count lives in this one shared library, so all copies in the process see it.
namespace korvo::plugin::process {

// Adds a user of the named platform; the first one runs `start` under the platform's lock. When `start` throws, the
// platform stays unstarted, no user is added and the exception propagates, so a later call tries again.
KORVO_PROCESS_API void acquirePlatform(const std::string& name, const std::function<void()>& start);

// Removes a user; the last one runs `stop` under the same lock. Exceptions of `stop` are swallowed: it runs in
// destructors at exit.
KORVO_PROCESS_API void releasePlatform(const std::string& name, const std::function<void()>& stop) noexcept;

}  // namespace korvo::plugin::process
