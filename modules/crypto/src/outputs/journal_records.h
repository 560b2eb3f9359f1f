#pragma once

#include "request_outputs.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The journal's written form, one step a line as a JSON object, and its reader. A journal is read at the next start
// from the data folder, which anything running as the user can change: the reader takes it as outside input.
namespace korvo::plugin::module::outputs {

// The step's record, ending with its line feed.
std::string journalLine(const OutputStep& step);

// The step of a record as journalLine writes it (without the line feed); none for anything else.
std::optional<OutputStep> stepOfLine(const std::string& line);

// The requests of a journal's text, each in the order of its first record. A torn last line is none; a line that is
// no record, or a step that does not fit its request (RequestOutputs::apply), is left out and counted in skipped.
std::vector<std::pair<std::uint64_t, RequestOutputs>> journalRequests(const std::string& text, std::size_t& skipped);

}  // namespace korvo::plugin::module::outputs
