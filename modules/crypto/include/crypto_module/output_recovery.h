#pragma once

#include <boost/filesystem/path.hpp>

// Signature files written beside documents are recorded in a journal of the host process before each step; a host
// killed during a request leaves that journal, and the next start puts back what the request displaced.
namespace korvo::plugin::module {

// The folder of the host processes' journals: "journal" in the data folder.
boost::filesystem::path journalFolder();

// At start, before any request: for every journal in the folder whose process has ended, read whole as outside input
// (a line that is no record is left out and counted in a warning), puts back each file that an unfinished request of
// it displaced and removes that request's signatures and temporary files, logging each file, then removes the journal
// and what an unfinished rewrite of it left. Journals of running processes (another host on the same home) are
// theirs. Errors are logged, never thrown.
void recoverOutputs(const boost::filesystem::path& folder) noexcept;
void recoverOutputs() noexcept;

}  // namespace korvo::plugin::module
