#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What a target sets up once before its first input; nothing unless the target defines it. Before it, the support's
// LLVMFuzzerInitialize has sent the product's log lines nowhere (a line per input would cost more than the input)
// and made HOME a private folder of this run, removed at exit, so nothing of the user's is read or written.
void setUpTarget();

// Owns a C library's object and frees it with its own function.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* value) const { Free(value); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// The private folder of this run.
const boost::filesystem::path& privateFolder();

}  // namespace korvo::plugin::fuzz

#define KORVO_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::korvo::plugin::fuzz::fail(#condition, __FILE__, __LINE__))
