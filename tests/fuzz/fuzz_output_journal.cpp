// The journals of the signature files' writer as the next start reads them from the data folder, which anything
// running as the user can change. Each line of the input is a record; a first line naming a file is the journal's
// identity. A step the reader takes in names, inside the folder it records, only plain entries of that folder (the
// output and a temporary file of its own name): recovery renames and removes those and nothing else. A record read is
// written back the same, the reader over the whole text takes in what the records one by one do, and any step the
// writer is given reads back equal.
#include "fuzz_support.h"

#include "outputs/journal_records.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace korvo::plugin;
using module::outputs::OutputStep;
using module::outputs::RequestOutputs;

bool namesFile(const OutputStep& step) {
    return step.kind != OutputStep::Kind::commit && step.kind != OutputStep::Kind::end &&
           step.kind != OutputStep::Kind::journal;
}

bool sameRecord(const OutputStep& a, const OutputStep& b) {
    if (a.kind != b.kind || a.request != b.request) {
        return false;
    }
    if (a.kind == OutputStep::Kind::journal) {
        return a.file.device == b.file.device && a.file.inode == b.file.inode;
    }
    return !namesFile(a) ||
           (a.folder == b.folder && a.folderDevice == b.folderDevice && a.folderInode == b.folderInode &&
            a.name == b.name && a.other == b.other && a.file.device == b.file.device && a.file.inode == b.file.inode &&
            a.file.size == b.file.size && a.file.modified == b.file.modified);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One entry of the folder: no way out of it, nor the folder itself.
bool entry(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// What recovery acts on for this step stays inside its folder: the output, and a temporary file named after it,
// never the output itself.
bool confined(const OutputStep& step) {
    return !step.folder.empty() && step.folder[0] == '/' && entry(step.name) && entry(step.other) &&
           step.other[0] == '.' && endsWith(step.other, ".tmp") && step.other != step.name;
}

std::optional<OutputStep> readBack(const OutputStep& step) {
    const std::string line = module::outputs::journalLine(step);
    KORVO_FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1);
    return module::outputs::stepOfLine(line.substr(0, line.size() - 1));
}

// A step made of the input's bytes, every field free, written and read back.
void checkWriter(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider bytes(data, size);
    OutputStep step;
    step.kind = static_cast<OutputStep::Kind>(bytes.ConsumeIntegralInRange(0, 5));
    step.request = bytes.ConsumeIntegral<std::uint64_t>();
    step.folderDevice = bytes.ConsumeIntegral<std::uint64_t>();
    step.folderInode = bytes.ConsumeIntegral<std::uint64_t>();
    step.file.device = bytes.ConsumeIntegral<std::uint64_t>();
    step.file.inode = bytes.ConsumeIntegral<std::uint64_t>();
    step.file.size = bytes.ConsumeIntegral<std::uint64_t>();
    step.file.modified = bytes.ConsumeIntegral<std::int64_t>();
    step.folder = bytes.ConsumeRandomLengthString(64);
    step.name = bytes.ConsumeRandomLengthString(64);
    step.other = bytes.ConsumeRemainingBytesAsString();
    const auto back = readBack(step);
    KORVO_FUZZ_CHECK(back && sameRecord(*back, step));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    std::map<std::uint64_t, RequestOutputs> requests;
    std::size_t lines = 0;
    std::size_t taken = 0;
    bool named = false;
    for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++lines;
        const auto step = module::outputs::stepOfLine(text.substr(start, end - start),
                                                      start == 0 ? json_dto::bom_t::skip : json_dto::bom_t::reject);
        if (start == 0 && step && step->kind == OutputStep::Kind::journal) {
            // The journal's identity: neither a request's step nor a line left out.
            named = true;
            --lines;
            continue;
        }
        if (!step) {
            continue;
        }
        const auto back = readBack(*step);
        KORVO_FUZZ_CHECK(back && sameRecord(*back, *step));
        if (requests[step->request].apply(*step)) {
            ++taken;
            KORVO_FUZZ_CHECK(!namesFile(*step) || confined(*step));
        }
    }

    module::outputs::JournalReader reader;
    reader.read(text.data(), text.size());
    const auto& read = reader.requests();
    KORVO_FUZZ_CHECK(taken + reader.skipped() == lines);
    KORVO_FUZZ_CHECK(named == reader.identity().has_value());
    KORVO_FUZZ_CHECK(read.size() == requests.size());
    for (const auto& [serial, request] : read) {
        const auto own = requests.find(serial);
        KORVO_FUZZ_CHECK(own != requests.end() && own->second.committed() == request.committed() &&
                         own->second.ended() == request.ended());
    }

    checkWriter(data, size);
    return 0;
}
