// Base64 throughput on one 64 MiB buffer: our codec beside OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock.
// Each side produces a new output buffer per run ("fresh"); OpenSSL also writes into one reused buffer ("reused"),
// which leaves out the cost of fresh memory. The closing lines give our time over OpenSSL's.
#include "shared/base64.h"

#include "bench_table.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace base64 = korvo::plugin::base64;

namespace {

// 67,108,864 bytes leave one byte over after groups of three, so the text is 89,478,488 characters
// long and ends in two padding signs. Both lengths fit the int that OpenSSL takes.
constexpr std::size_t bufferSize = std::size_t{64} << 20;

// The fixed seed gives the same bytes in every run, which keeps runs comparable.
const std::string& bytes() {
    static const std::string data = [] {
        std::string result(bufferSize, '\0');
        std::mt19937_64 generator(20261213);
        // The size is a multiple of 8, so whole words fill the buffer to its end.
        for (std::size_t i = 0; i + 8 <= result.size(); i += 8) {
            const auto word = generator();
            for (int k = 0; k < 8; ++k) {
                // Taking the low byte first by shifting makes the data independent of the
                // machine's byte order.
                result[i + static_cast<std::size_t>(k)] = static_cast<char>(word >> (8 * k));
            }
        }
        return result;
    }();
    return data;
}

// Our encoder makes the input for both decoders. The round trip in main builds this and the raw
// data before any timing starts.
const std::string& text() {
    static const std::string encoded = base64::encode(bytes());
    return encoded;
}

const unsigned char* u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Counts the raw bytes in both directions, never the longer text, so encode and decode rates can
// be compared.
void count(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bufferSize));
}

void ourEncode(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = base64::encode(bytes());
        benchmark::DoNotOptimize(out.data());
    }
    count(state);
}

void opensslEncodeFresh(benchmark::State& state) {
    for (auto _ : state) {
        // The extra byte is for the terminating NUL that EVP_EncodeBlock writes after the text.
        std::string out(text().size() + 1, '\0');
        const int n =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), u(bytes()), static_cast<int>(bytes().size()));
        // The returned length leaves out the NUL, so this trims the string to the text itself.
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out.data());
    }
    count(state);
}

void opensslEncodeReused(benchmark::State& state) {
    std::string out(text().size() + 1, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), u(bytes()), static_cast<int>(bytes().size()));
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the buffer's contents as read, so the repeated writes into the
        // same memory are not dropped.
        benchmark::ClobberMemory();
    }
    count(state);
}

void ourDecode(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = base64::decode(text());
        benchmark::DoNotOptimize(out.data());
    }
    count(state);
}

void opensslDecodeFresh(benchmark::State& state) {
    for (auto _ : state) {
        // Three bytes for each four characters, padding included: 89,478,488 / 4 * 3 = 67,108,866.
        std::string out(text().size() / 4 * 3, '\0');
        const int n =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), u(text()), static_cast<int>(text().size()));
        // EVP_DecodeBlock counts padding as output, so the result keeps two zero bytes beyond the
        // data. It is timed here and not compared with the source.
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out.data());
    }
    count(state);
}

void opensslDecodeReused(benchmark::State& state) {
    std::string out(text().size() / 4 * 3, '\0');
    for (auto _ : state) {
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), u(text()), static_cast<int>(text().size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count(state);
}

// printRatios looks results up by these names. Options that add a suffix to the reported name,
// such as a fixed iteration count, would have to be repeated there.
BENCHMARK(ourEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslEncodeFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslEncodeReused)->Unit(benchmark::kMillisecond);
BENCHMARK(ourDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslDecodeFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslDecodeReused)->Unit(benchmark::kMillisecond);

// Our time over OpenSSL's for each direction, against a fresh output buffer and one OpenSSL reuses.
void printRatios(const korvo::bench::TimingReporter& reporter) {
    const auto line = [&reporter](const char* what, const char* ours, const char* theirs) {
        // Without a ratio for the pair, neither the line nor the table row is printed.
        if (const auto ratio = reporter.ratio(ours, theirs)) {
            std::printf("%-28s our time / OpenSSL time = %.2f (limit 2.00)\n", (std::string(what) + ":").c_str(),
                        *ratio);
            korvo::bench::tableRow(std::string("base64 64 MiB ") + what, "OpenSSL EVP", *ratio, 2.0);
        }
    };
    // Our encoder has one measurement, set against both OpenSSL variants; the decoder is treated
    // the same way below.
    line("encode, fresh output", "ourEncode", "opensslEncodeFresh");
    line("encode, OpenSSL reused", "ourEncode", "opensslEncodeReused");
    line("decode, fresh output", "ourDecode", "opensslDecodeFresh");
    line("decode, OpenSSL reused", "ourDecode", "opensslDecodeReused");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // A codec that does not restore its input ends the program with 1 before any speed is
    // reported. This also fills both cached buffers, so their making falls outside the timed
    // loops.
    if (base64::decode(text()) != bytes()) {
        std::fprintf(stderr, "base64 round trip failed\n");
        return 1;
    }
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    return 0;
}
