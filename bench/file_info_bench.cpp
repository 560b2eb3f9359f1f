/*
 * Times encoding detection over a 16 MiB text and the reading of a 16 MiB document through
 * FileInfo::toRaw, once from a file path and once from inline base64. Inputs are prepared before
 * the timed loops, and both reading benchmarks empty the returned stream through the same drain,
 * so its cost is common to them.
 */
#include "shared/base64.h"
#include "shared/encoding_detector.h"
#include "shared/file_info.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <string>

namespace {

using korvo::plugin::EncodingDetector;
using korvo::plugin::FileInfo;

constexpr std::size_t documentSize = 16u << 20;

// UTF-16LE text without line breaks: the detector has to count zero bytes over the whole buffer.
void DetectUtf16WithoutBreaks(benchmark::State& state) {
    std::string text;
    text.reserve(documentSize);
    // Two bytes go in per pass and the target is even, so the text ends at exactly 16 MiB on a
    // whole UTF-16 unit.
    while (text.size() < documentSize) {
        text += static_cast<char>('\xC1');
        text += '\0';
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodingDetector::detect(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DetectUtf16WithoutBreaks)->Unit(benchmark::kMillisecond);

void drain(std::istream& in) {
    char block[4096];
    // The last read usually comes up short and fails, so gcount keeps that partial block in the
    // loop; an empty read ends it.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        benchmark::DoNotOptimize(block[0]);
    }
}

// Reading a document by path streams the file; inline base64 is decoded whole in memory.
void ToRawFile(benchmark::State& state) {
    const auto path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("bench-%%%%%%.bin");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first read.
    std::ofstream(path.string(), std::ios::binary) << std::string(documentSize, 'x');
    const FileInfo info("", path.string(), "binary");
    for (auto _ : state) {
        drain(*FileInfo::toRaw(info));
    }
    boost::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentSize));
}
BENCHMARK(ToRawFile)->Unit(benchmark::kMillisecond);

void ToRawInlineBase64(benchmark::State& state) {
    const FileInfo info(korvo::plugin::base64::encode(std::string(documentSize, 'x')), "", "base64");
    for (auto _ : state) {
        drain(*FileInfo::toRaw(info));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentSize));
}
BENCHMARK(ToRawInlineBase64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
