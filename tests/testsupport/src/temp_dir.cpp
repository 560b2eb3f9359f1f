/*
 * Creates a randomly named folder under the system's temporary directory and removes it with its
 * contents on destruction.
 */
#include "testsupport/temp_dir.h"

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::testsupport {

TempDir::TempDir(const std::string& prefix)
    : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(prefix + "%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    boost::system::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor ends the
    // program.
    boost::filesystem::remove_all(path_, ignored);
}

}  // namespace korvo::plugin::testsupport
