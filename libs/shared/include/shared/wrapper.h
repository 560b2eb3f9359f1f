#pragma once

#include "shared/config.h"
#include "shared/file_info.h"

#include <cstdint>
#include <string>

namespace korvo::plugin {

// A flat value of texts describing one object for display, sorting and filtering; one specialisation per type.
template <class T>
class Wrapper;

// A document as the signing dialog lists it.
template <>
class Wrapper<FileInfo> {
public:
    // Reads the file's existence and size; raises what FileInfo::size raises.
    explicit Wrapper(const FileInfo& info);
    // With the size as the caller measured it (a kept document's).
    Wrapper(const FileInfo& info, std::uint64_t size);

    FileInfo info;          // the record, its path in the form that exists on disk
    std::string fileName;   // path's file name, else name, else up to 48 content bytes and "~"
    std::string sizeText;   // size with Russian unit names
    std::string title;      // "Файл" and the upper-case extension in quotes
    std::string extension;  // from the last dot of fileName, lower case

    // By the record's order first, then by the texts.
    friend bool operator<(const Wrapper& a, const Wrapper& b);
};

// A configuration by its format's type and version.
template <>
class Wrapper<format::Config> {
public:
    explicit Wrapper(const format::Config& config);

    std::string type;
    std::string version;

    friend bool operator<(const Wrapper& a, const Wrapper& b);
};

}  // namespace korvo::plugin
