#pragma once

#include <boost/filesystem/path.hpp>

// Signature files written beside documents are recorded in a journal of the host process before each step; a host
// killed during a request leaves that journal, and the next start finishes or undoes what the request left.
namespace korvo::plugin::module {

// At start, before any request: for every journal in the folder whose process has ended and that names its own file,
// read whole as outside input (a line that is no record is left out and counted in a warning), puts the complete
// signatures of a request that had committed in their places and removes the temporary files of every unfinished
// request (wherever their folder was renamed to beside its path), logging each file, then removes the journal and
// what an unfinished rewrite of it left. Nothing else is ever removed: a request displaces nothing of the user's before
// it commits. Journals of running processes (another host on the same home) are theirs, and a copy of a journal, or
// anything else that does not name its own file, is left as it is. Errors are logged, never thrown.
void recoverOutputs(const boost::filesystem::path& folder) noexcept;
void recoverOutputs() noexcept;

}  // namespace korvo::plugin::module
