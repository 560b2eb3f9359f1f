#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const boost::filesystem::path& file);
// Replaces the file's content, creating its parent folders first.
void writeFile(const boost::filesystem::path& file, const std::string& content);
// The text's lines without their line ends.
std::vector<std::string> splitLines(const std::string& text);
// The file name of the plug-in library with that name on this platform ("lib<name><suffix>").
std::string pluginFileName(const std::string& name);

}  // namespace korvo::plugin::testsupport
