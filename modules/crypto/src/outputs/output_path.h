#pragma once

#include "shared/platform.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::module::outputs {

// A path as the file system tells the file it names apart: the entry of its folder, however the path reaches that
// folder (".", "//", a link to it), with its name as the folder's volume compares names (platform::nameRule: another
// case or another Unicode spelling is the same entry on macOS); and the file there now, by device and inode (a hard
// link, a link to it). The one rule of which paths are one output, within a request (no output is an input or another
// output of it) and across requests (one writer a path).
class OutputPath {
public:
    // The path with its name under the rule of its folder's volume, or under the rule given (each OS's rule can be
    // tried on any OS).
    explicit OutputPath(const boost::filesystem::path& path, std::optional<platform::NameRule> rule = std::nullopt);

    // What tells it apart: the entry's key, and the file's where one is there now. Two paths are one output exactly
    // when they share a key.
    const std::vector<std::string>& keys() const { return keys_; }
    bool sameAs(const OutputPath& other) const;

private:
    std::vector<std::string> keys_;
};

}  // namespace korvo::plugin::module::outputs
