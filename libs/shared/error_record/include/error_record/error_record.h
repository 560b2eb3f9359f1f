#pragma once

#include "error_record/export.h"

#include <functional>
#include <string>

// The process-wide last-error record in the environment variables "__ex_*". Every operation runs under
// one lock that all deliverables of the process share, so a record is never seen half written.
namespace korvo::plugin::exception::record {

// What the record holds at one moment; a variable that is absent reads as an empty text with its flag off.
struct Snapshot {
    bool present = false;  // "__ex_msg", "__ex_code" and "__ex_category" all set
    std::string message;
    std::string code;
    std::string category;
    std::string fileInfo;  // "__ex_fileinfo"
    std::string text;      // "__ex_string"
};

// Removes every "__ex_*" variable, then sets "__ex_msg", "__ex_code" and "__ex_category" in that order.
KORVO_ERROR_API void write(const std::string& message, const std::string& code, const std::string& category);

// Sets one variable of the record ("__ex_string" or "__ex_fileinfo").
KORVO_ERROR_API void attach(const char* name, const std::string& value);

KORVO_ERROR_API Snapshot read();

// Runs the action under the record's lock. A child program spawned inside it copies the process environment whole,
// never while another thread is rewriting the record's variables.
KORVO_ERROR_API void whileLocked(const std::function<void()>& action);

}  // namespace korvo::plugin::exception::record
