/*
 * Prepares a libFuzzer process before its first input: logging goes off, HOME moves to a fresh
 * folder, then the target's own set-up runs. A failed check prints its place and aborts.
 */
#include "fuzz_support.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace korvo::plugin::fuzz {
namespace {

namespace fs = boost::filesystem;

fs::path makePrivateFolder() {
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvo-fuzz-%%%%-%%%%-%%%%");
    fs::create_directories(folder);
    fs::permissions(folder, fs::owner_all);
    return folder;
}

void removePrivateFolder() {
    boost::system::error_code ignored;
    fs::remove_all(privateFolder(), ignored);
}

}  // namespace

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

const fs::path& privateFolder() {
    static const fs::path folder = makePrivateFolder();
    return folder;
}

// Weak, so a target's own definition replaces this empty one at link time.
__attribute__((weak)) void setUpTarget() {}

}  // namespace korvo::plugin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    boost::log::core::get()->set_logging_enabled(false);
    if (::setenv("HOME", korvo::plugin::fuzz::privateFolder().c_str(), 1) != 0) {
        throw std::runtime_error("cannot set HOME");
    }
    // Registered after the folder's static was built, so it runs before that static is destroyed
    // and can still read the path.
    std::atexit(korvo::plugin::fuzz::removePrivateFolder);
    korvo::plugin::fuzz::setUpTarget();
    return 0;
}
