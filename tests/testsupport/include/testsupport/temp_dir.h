#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::plugin::testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the object dies.
class TempDir {
public:
    // The folder's name is the prefix followed by random characters.
    explicit TempDir(const std::string& prefix = "korvo-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

}  // namespace korvo::plugin::testsupport
