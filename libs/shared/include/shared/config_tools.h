#pragma once

#include "shared/config.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

// Helpers over configuration files and the meta entries of configurations and messages.
namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace tools {

// The configuration read from the file, as json_dto::from_file reads it; null when nothing exists at the path. Parse
// errors and file-system errors other than a missing entry are thrown.
boost::shared_ptr<format::Config> tryConfigFile(const boost::filesystem::path& path);

// Writes the compact JSON of the configuration over the file; false when it could not be written. The old file
// stays whole until the new content is complete.
bool saveConfigFile(const format::Config& config, const boost::filesystem::path& path);

// Replaces the target file by the bytes of a Qt resource (or of a file, given by its path). A resource that
// cannot be read or a target that cannot be written leaves the target as it was, logs a warning and gives false.
bool copyResourceFile(const boost::filesystem::path& resource, const boost::filesystem::path& target);

// Replaces the user's style sheet (target) by a copy of the default one (source). A default that cannot be read,
// missing or not a file, gives an empty copy: the host then starts without a style sheet instead of not at all.
// False when the target cannot be written; it then stays as it was.
bool copyStyleFile(const boost::filesystem::path& source, const boost::filesystem::path& target);

// A copy of the first meta entry of the category: own meta first, then the dependencies' meta; null if none.
boost::shared_ptr<format::Config::Meta> tryConfigMeta(const format::Config& config, const std::string& category);

// The category of the current configuration file; empty when there is none or it cannot be read.
std::string tryCurrentCategory();

// The profile flag of that name in the message's meta; false when absent.
bool tryProfileMeta(const format::Message& message, const std::string& name);

// Replaces the value of a meta data key that the message already holds by the producer's result.
void setMetaDataIf(format::Message& message, const std::string& key, const std::function<std::string()>& producer);

}  // namespace tools
}  // namespace korvo::plugin
