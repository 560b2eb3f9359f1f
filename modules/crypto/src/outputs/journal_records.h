#pragma once

#include "request_outputs.h"

#include "shared/json/binding.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The journal's written form, one step a line as a JSON object, and its reader. A journal is read at the next start
// from the data folder, which anything running as the user can change: the reader takes it as outside input.
namespace korvo::plugin::module::outputs {

// The step's record, ending with its line feed.
std::string journalLine(const OutputStep& step);

// The step of a record as journalLine writes it (without the line feed); none for anything else. The journal's first
// line is read as any JSON file's start is, a byte-order mark skipped.
std::optional<OutputStep> stepOfLine(const std::string& line, json_dto::bom_t bom = json_dto::bom_t::reject);

// The requests of a journal read a block at a time, whatever its size, each in the order of its first record, and the
// identity of the file the journal was written in, which its first line names. A line that is no record (one longer
// than any record is, too), or a step that does not fit its request (RequestOutputs::apply), is left out and counted;
// a torn last line is none. It holds the requests, never the text.
class JournalReader {
public:
    // Takes the journal's next bytes in.
    void read(const char* data, std::size_t size);

    const std::vector<std::pair<std::uint64_t, RequestOutputs>>& requests() const { return requests_; }
    std::size_t skipped() const { return skipped_; }
    // The device and inode the first line names; none where the first line names none.
    const std::optional<FileMark>& identity() const { return identity_; }

private:
    void take(const std::string& line);

    // The line read so far, unless it has grown longer than a record.
    std::string line_;
    bool firstLine_ = true;
    bool overlong_ = false;
    std::optional<FileMark> identity_;
    std::vector<std::pair<std::uint64_t, RequestOutputs>> requests_;
    // Each request's place in requests_.
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::size_t skipped_ = 0;
};

}  // namespace korvo::plugin::module::outputs
