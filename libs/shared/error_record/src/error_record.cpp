/*
 * Keeps an error record in process environment variables that share a prefix, guarded by one
 * mutex. write() drops every variable with the prefix before it sets the three main ones, so
 * attach() has to come after it, and read() copies the record into a Snapshot.
 */
#include "error_record/error_record.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

extern "C" char** environ;

namespace korvo::plugin::exception::record {
namespace {

constexpr char prefix[] = "__ex_";

std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

void set(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0) {
        throw std::system_error(errno, std::system_category());
    }
}

std::string get(const char* name, bool& found) {
    const char* value = ::getenv(name);
    found = value != nullptr;
    return value ? value : std::string();
}

}  // namespace

void write(const std::string& message, const std::string& code, const std::string& category) {
    std::lock_guard<std::mutex> guard(recordMutex());
    std::vector<std::string> names;
    // Names are collected first because unsetenv() rearranges environ, which would upset a walk
    // still in progress.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, prefix, sizeof(prefix) - 1) == 0) {
            const char* eq = std::strchr(*entry, '=');
            names.emplace_back(*entry, eq ? static_cast<size_t>(eq - *entry) : std::strlen(*entry));
        }
    }
    for (const auto& name : names) {
        if (::unsetenv(name.c_str()) != 0) {
            throw std::system_error(errno, std::system_category());
        }
    }
    set("__ex_msg", message);
    set("__ex_code", code);
    set("__ex_category", category);
}

// A name without the prefix would survive the next write().
void attach(const char* name, const std::string& value) {
    std::lock_guard<std::mutex> guard(recordMutex());
    set(name, value);
}

Snapshot read() {
    std::lock_guard<std::mutex> guard(recordMutex());
    Snapshot result;
    bool hasMessage = false, hasCode = false, hasCategory = false, unused = false;
    result.message = get("__ex_msg", hasMessage);
    result.code = get("__ex_code", hasCode);
    result.category = get("__ex_category", hasCategory);
    // All three must exist, though each may be empty; file info and text are optional.
    result.present = hasMessage && hasCode && hasCategory;
    result.fileInfo = get("__ex_fileinfo", unused);
    result.text = get("__ex_string", unused);
    return result;
}

// The mutex is not recursive, so the action must not call write(), attach() or read(), which lock
// it again.
void whileLocked(const std::function<void()>& action) {
    std::lock_guard<std::mutex> guard(recordMutex());
    action();
}

}  // namespace korvo::plugin::exception::record
