#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/utility/string_view.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Shared helpers: text, comparison and system utilities. Configuration files and meta look-ups are in
// shared/config_tools.h.
namespace korvo::plugin::tools {

// Each byte with its two 4-bit halves exchanged.
std::string invert(boost::string_view text);

// Equal ignoring letter case (global locale); one trailing zero character of either view is left out.
bool iequal(boost::wstring_view a, boost::wstring_view b);

// One view contains the other ignoring letter case (global locale); an empty view is contained in any.
bool icontains(boost::wstring_view a, boost::wstring_view b);

// Letters folded to lower case (global locale: the system installs none, so these are the classic rules).
std::string lowered(boost::string_view text);
std::wstring lowered(boost::wstring_view text);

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
