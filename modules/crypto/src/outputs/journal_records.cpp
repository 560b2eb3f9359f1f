/*
 * Converts output steps to one-line JSON records and back, and rebuilds the state of each request
 * from a journal fed in blocks of any size. Both directions share the kind table and the member
 * visitor. The reader cuts its input at line feeds, carries an unfinished line over to the next
 * call, and parses and applies whole lines in order. Bad lines are counted, not thrown.
 */
#include "journal_records.h"

#include "shared/json/binding.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace korvo::plugin::module::outputs {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// A record names a folder and two entries of it, escaped: far less than this. A longer line is read past, never held.
constexpr std::size_t maxRecordBytes = 1 << 20;

// These texts stand in the journal files: with one renamed, lines already written with the old
// text no longer parse.
const std::pair<OutputStep::Kind, const char*> kindNames[] = {
    {OutputStep::Kind::journal, "journal"},     {OutputStep::Kind::named, "named"},
    {OutputStep::Kind::temporary, "temporary"}, {OutputStep::Kind::complete, "complete"},
    {OutputStep::Kind::commit, "commit"},       {OutputStep::Kind::end, "end"},
};

// The members of a step beside its request and kind, in the order written: one list for the writer and the reader, so
// that they cannot drift apart. Stops at the first member visit refuses.
template <class Step, class Visit>
bool visitMembers(Step& step, Visit&& visit) {
    // The kind alone decides which members a record has, so it must be set before the visit.
    switch (step.kind) {
        case OutputStep::Kind::commit:
        case OutputStep::Kind::end:
            return true;
        case OutputStep::Kind::journal:
            return visit("device", step.file.device) && visit("inode", step.file.inode);
        default:
            return visit("folder", step.folder) && visit("folderDevice", step.folderDevice) &&
                   visit("folderInode", step.folderInode) && visit("name", step.name) && visit("other", step.other) &&
                   visit("device", step.file.device) && visit("inode", step.file.inode) &&
                   visit("size", step.file.size) && visit("modified", step.file.modified);
    }
}

template <class T>
void writeValue(Writer& writer, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
        // Tested ahead of the integers: bool is not a signed type, so it would otherwise be
        // written as the number 0 or 1, which readValue refuses for a bool.
        writer.Bool(value);
    } else if constexpr (std::is_signed_v<T>) {
        writer.Int64(value);
    } else {
        writer.Uint64(value);
    }
}

// The member's value when it is of the type asked for (a text whole, NUL bytes included).
template <class T>
bool readValue(const rapidjson::Value& object, const char* key, T& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd()) {
        return false;
    }
    const rapidjson::Value& value = member->value;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.IsString()) {
            return false;
        }
        out.assign(value.GetString(), value.GetStringLength());
    } else {
        // For an integer this checks the range too: a negative number is refused for an unsigned
        // member, not wrapped.
        if (!value.Is<T>()) {
            return false;
        }
        out = value.Get<T>();
    }
    return true;
}

}  // namespace

std::string journalLine(const OutputStep& step) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("request");
    writer.Uint64(step.request);
    writer.Key("step");
    for (const auto& [kind, name] : kindNames) {
        if (kind == step.kind) {
            writer.String(name);
        }
    }
    visitMembers(step, [&writer](const char* key, const auto& value) {
        writer.Key(key);
        writeValue(writer, value);
        return true;
    });
    writer.EndObject();
    // Line feeds inside strings are escaped by the writer, so this one is the record's only one
    // and the reader can split on it.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::optional<OutputStep> stepOfLine(const std::string& line, json_dto::bom_t bom) {
    rapidjson::Document document;
    try {
        json_dto::parse(document, line, bom);
    } catch (const json_dto::ex_t&) {
        return std::nullopt;
    }
    if (!document.IsObject()) {
        return std::nullopt;
    }
    OutputStep step;
    std::string kind;
    if (!readValue(document, "request", step.request) || !readValue(document, "step", kind)) {
        return std::nullopt;
    }
    const auto* found = std::find_if(std::begin(kindNames), std::end(kindNames),
                                     [&kind](const auto& entry) { return kind == entry.second; });
    if (found == std::end(kindNames)) {
        return std::nullopt;
    }
    step.kind = found->first;
    const auto read = [&document](const char* key, auto& value) { return readValue(document, key, value); };
    if (!visitMembers(step, read)) {
        return std::nullopt;
    }
    return step;
}

void JournalReader::read(const char* data, std::size_t size) {
    const char* const end = data + size;
    while (data != end) {
        const auto* feed = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* const stop = feed != nullptr ? feed : end;
        const auto length = static_cast<std::size_t>(stop - data);
        // The subtraction cannot wrap, as line_ never exceeds the limit of 1048576 bytes. With
        // 1048000 held, 576 more still fit and 577 make the line overlong.
        if (!overlong_ && length > maxRecordBytes - line_.size()) {
            overlong_ = true;
            // The swap gives up the buffer's memory, which clear() would usually keep.
            std::string().swap(line_);
        } else if (!overlong_) {
            line_.append(data, length);
        }
        // The line goes on in the next block; line_ and overlong_ keep its state until then.
        if (feed == nullptr) {
            return;
        }
        if (overlong_) {
            ++skipped_;
        } else {
            take(line_);
        }
        line_.clear();
        overlong_ = false;
        // Cleared after a skipped line as well, so a header further down cannot become the
        // identity.
        firstLine_ = false;
        data = feed + 1;
    }
}

void JournalReader::take(const std::string& line) {
    const auto step = stepOfLine(line, firstLine_ ? json_dto::bom_t::skip : json_dto::bom_t::reject);
    // A journal step on a later line is not taken as the identity and goes on to apply like the
    // other kinds.
    if (step && step->kind == OutputStep::Kind::journal && firstLine_) {
        identity_ = step->file;
        return;
    }
    if (!step) {
        ++skipped_;
        return;
    }
    // An existing entry is left alone, so a request keeps the place of its first step: requests 7,
    // 9, 7 get places 0, 1, 0. The places hold because requests_ is only appended to.
    const auto [found, added] = index_.try_emplace(step->request, requests_.size());
    if (added) {
        requests_.emplace_back(step->request, RequestOutputs());
    }
    if (!requests_[found->second].second.apply(*step)) {
        ++skipped_;
    }
}

}  // namespace korvo::plugin::module::outputs
