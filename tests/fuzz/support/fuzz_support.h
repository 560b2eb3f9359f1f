#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// What the fuzz targets share. A target checks properties of the product's answers, not only that nothing crashed:
// a broken property ends the run like a crash, and libFuzzer keeps the input as the finding.
namespace korvo::plugin::fuzz {

// Reports the broken property with its place and aborts.
[[noreturn]] void fail(const char* what, const char* file, int line);

// The fuzzer's bytes as a text.
inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Sets up a process for fuzzing: the product's log lines go nowhere (a line per input would cost more than the
// input), and HOME is a private folder of this run, removed at exit, so nothing of the user's is read or written.
void setUpProcess();

// The private folder of this run.
const boost::filesystem::path& privateFolder();

}  // namespace korvo::plugin::fuzz

#define KORVO_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::korvo::plugin::fuzz::fail(#condition, __FILE__, __LINE__))
