#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::plugin::testsupport {

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const boost::filesystem::path& file);
// Replaces the file's content, creating its parent folders first.
void writeFile(const boost::filesystem::path& file, const std::string& content);
// Rewrites the file in place with other bytes of the same length and sets its modification time back, as one who
// wants a changed file to pass for the one shown would.
void rewriteKeepingTime(const boost::filesystem::path& file, const std::string& bytes);
// Replaces the fault rules in a CryptoAPI stand-in root (its `faults` file, whole at once) and waits until the
// stand-in of any process on that root holds to them in every call that begins afterwards.
void writeCapiFaults(const boost::filesystem::path& capiRoot, const std::string& rules);
// The text's lines without their line ends.
std::vector<std::string> splitLines(const std::string& text);
// `piece` `times` over: documents and expressions of a given shape and size.
std::string repeat(std::string_view piece, std::size_t times);
std::wstring repeat(std::wstring_view piece, std::size_t times);
// The file name of the plug-in library with that name on this platform ("lib<name><suffix>").
std::string pluginFileName(const std::string& name);

}  // namespace korvo::plugin::testsupport
