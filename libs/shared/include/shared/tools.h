#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shared/config.h"
#include "shared/message.h"

// Shared helpers: configuration files, meta look-ups, text, comparison and system utilities.
namespace korvo::plugin::tools {

// The configuration read from the file; null when nothing exists at the path. Parse errors and file-system
// errors other than a missing entry are thrown.
boost::shared_ptr<format::Config> tryConfigFile(const boost::filesystem::path& path);

// Writes the compact JSON of the configuration over the file; false when it could not be written. The old file
// stays whole until the new content is complete.
bool saveConfigFile(const format::Config& config, const boost::filesystem::path& path);

// Replaces the target file by the bytes of a Qt resource (or of a file, given by its path). A resource that
// cannot be read or a target that cannot be written leaves the target as it was.
void copyResourceFile(const boost::filesystem::path& resource, const boost::filesystem::path& target);

// A copy of the first meta entry of the category: own meta first, then the dependencies' meta; null if none.
boost::shared_ptr<format::Config::Meta> tryConfigMeta(const format::Config& config, const std::string& category);

// The category of the current configuration file; empty when there is none or it cannot be read.
std::string tryCurrentCategory();

// The profile flag of that name in the message's meta; false when absent.
bool tryProfileMeta(const format::Message& message, const std::string& name);

// Replaces the value of a meta data key that the message already holds by the producer's result.
void setMetaDataIf(format::Message& message, const std::string& key, const std::function<std::string()>& producer);

// Each byte with its two 4-bit halves exchanged.
std::string invert(boost::string_view text);

// Equal ignoring letter case (global locale); one trailing zero character of either view is left out.
bool iequal(boost::wstring_view a, boost::wstring_view b);

// One view contains the other ignoring letter case (global locale); an empty view is contained in any.
bool icontains(boost::wstring_view a, boost::wstring_view b);

// minimum <= value <= maximum.
bool check_bounds(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum);

// The volume of the path has more free space than the byte count; true when the space cannot be queried.
bool enableDiskFreeSpace(const boost::filesystem::path& path, std::uint64_t bytes);

// The text before and after the first of the separator characters.
std::pair<std::string, std::string> split_first_of(boost::string_view text, boost::string_view separators);

// The pieces between separator characters, each without its leading white space.
std::vector<std::string> split(boost::string_view text, boost::string_view separators);

// The key-value pairs of the pieces of split(text, separators); pieces with an empty key are dropped.
std::vector<std::pair<std::string, std::string>> split(boost::string_view text, boost::string_view separators,
                                                       boost::string_view pairSeparators);

// That many bytes from the cryptographic random generator.
std::string makeNonce(std::uint64_t count);

}  // namespace korvo::plugin::tools
