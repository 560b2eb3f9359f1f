#include "process/error_record.h"

#include <map>
#include <mutex>

namespace korvo::plugin::exception::record {
namespace {

// The record itself. It lives here, in the one copy of this library that the process loads, and never in the
// process environment: other threads read the environment without any lock (the C library's time zone, OpenSSL's
// engines, Qt), and rewriting it beside them crashed the host.
struct Record {
    std::mutex mutex;
    std::map<std::string, std::string> values;
};

// Never destroyed: a detached thread may still raise an error while the process exits.
Record& theRecord() {
    static Record* const record = new Record;
    return *record;
}

std::string valueOf(const std::map<std::string, std::string>& values, const char* name, bool& found) {
    const auto it = values.find(name);
    found = it != values.end();
    return found ? it->second : std::string();
}

}  // namespace

void write(const std::string& message, const std::string& code, const std::string& category) {
    Record& record = theRecord();
    std::lock_guard<std::mutex> guard(record.mutex);
    // Every request that succeeds writes the same record again: an equal one is left as it is, without rebuilding it.
    const auto equals = [&record](const char* name, const std::string& value) {
        const auto it = record.values.find(name);
        return it != record.values.end() && it->second == value;
    };
    if (record.values.size() == 3 && equals("__ex_msg", message) && equals("__ex_code", code) &&
        equals("__ex_category", category)) {
        return;
    }
    record.values = {{"__ex_msg", message}, {"__ex_code", code}, {"__ex_category", category}};
}

void attach(const char* name, const std::string& value) {
    Record& record = theRecord();
    std::lock_guard<std::mutex> guard(record.mutex);
    record.values[name] = value;
}

Snapshot read() {
    Record& record = theRecord();
    std::lock_guard<std::mutex> guard(record.mutex);
    Snapshot result;
    bool hasMessage = false, hasCode = false, hasCategory = false, unused = false;
    result.message = valueOf(record.values, "__ex_msg", hasMessage);
    result.code = valueOf(record.values, "__ex_code", hasCode);
    result.category = valueOf(record.values, "__ex_category", hasCategory);
    result.present = hasMessage && hasCode && hasCategory;
    result.fileInfo = valueOf(record.values, "__ex_fileinfo", unused);
    result.text = valueOf(record.values, "__ex_string", unused);
    return result;
}

}  // namespace korvo::plugin::exception::record
