#pragma once

#include "process/export.h"

#include <string>

// The process-wide last-error record: its five named texts ("__ex_msg", "__ex_code", "__ex_category",
// "__ex_string", "__ex_fileinfo") live in this library, which the process loads once, so every deliverable reads
// the same record. Every operation runs under one lock, so a record is never seen half written.
namespace korvo::plugin::exception::record {

// What the record holds at one moment; a text that is absent reads as empty.
struct Snapshot {
    bool present = false;  // "__ex_msg", "__ex_code" and "__ex_category" all set
    std::string message;
    std::string code;
    std::string category;
    std::string fileInfo;  // "__ex_fileinfo"
    std::string text;      // "__ex_string"
};

// Replaces the whole record by the three texts, with nothing attached.
KORVO_PROCESS_API void write(const std::string& message, const std::string& code, const std::string& category);

// Sets one attached text of the record ("__ex_string" or "__ex_fileinfo").
KORVO_PROCESS_API void attach(const char* name, const std::string& value);

KORVO_PROCESS_API Snapshot read();

}  // namespace korvo::plugin::exception::record
