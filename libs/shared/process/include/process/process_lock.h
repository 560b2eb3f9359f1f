#pragma once

#include "process/export.h"

#include <mutex>
#include <string>

// Locks that every deliverable, and every copy of a plug-in, finds under the same name: each links its own copy of
// the core, so a lock kept there would be one per copy. The locks live in this one shared library.
namespace korvo::plugin::process {

// The process's mutex of that name, made on first use and kept for the life of the process.
KORVO_PROCESS_API std::mutex& namedMutex(const std::string& name);

}  // namespace korvo::plugin::process
