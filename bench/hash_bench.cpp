// A 100 MB document hashed with GOST R 34.11-2012 (256) through the staged host (a "hash" request over a real
// WebSocket connection, the document named by its path) beside `openssl dgst -engine gost -md_gost12_256` on the same
// file, twice: the digest made by the CryptoAPI stand-in, and made on a token (the soft token behind the Rutoken
// token module) in 4096-byte blocks. Prints the time ratios, each host's peak resident size while it hashed (it must
// stay flat, far below the document's size) and the openssl process's peak.
#include "bench_document.h"
#include "bench_table.h"
#include "crypto_host.h"
#include "timing_reporter.h"

#include "crypto_core/format/records.h"
#include "shared/json/binding.h"
#include "softtoken/admin.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace e2e = korvo::plugin::e2e;

constexpr std::uint64_t kDocument = 100ull * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "hash_bench: %s\n", what.c_str());
    std::exit(1);
}

constexpr const char* capiProvider = "Crypto-Pro GOST R 34.10-2012";
// The model and serial of the token added in Fixture, joined by a space; a change to either must
// be made in both places.
constexpr const char* tokenProvider = "Rutoken ECP R0000001";

// A started host and its resident size after a first small request loaded the crypto module's providers.
struct Host {
    // The process that the memory readings follow, reached through its pid.
    std::unique_ptr<e2e::CryptoHost> run;
    long baseKib = 0;
};

// Starts both hosts, adds the token, writes the document and warms the hosts up, in that order.
// The benchmarks share this one object, and opensslDgst leaves its digest in it for the host
// benchmarks to compare with.
struct Fixture {
    Host capi;
    Host token;
    fs::path document;
    std::string expected;  // openssl's digest, upper case

    Fixture() {
        try {
            capi.run = std::make_unique<e2e::CryptoHost>();
            e2e::CryptoHost::Options options;
            options.demo = false;
            options.tokenModules = {"rutoken"};
            token.run = std::make_unique<e2e::CryptoHost>(options);
            softtoken::admin::TokenSpec spec;
            spec.model = "Rutoken ECP";
            spec.serial = "R0000001";
            spec.label = "Bench token";
            spec.pin = "12345678";
            // The token goes into the root of the host that is already running, before the warm-up
            // request names it.
            softtoken::admin::Root(token.run->run().softtokenRoot()).addToken(spec);
        } catch (const std::exception& e) {
            fail(std::string("the hosts did not start: ") + e.what());
        }
        // It lies in the first host's work folder, but the token host and openssl are given the
        // same path, so all three hash one file.
        document = capi.run->work() / "document.bin";
        if (!korvo::bench::writeDocument(document, kDocument)) {
            fail("cannot write the document");
        }
        // A small file is hashed on each host first, so one-time loading is over before the
        // baseline is read and falls outside the timed rounds.
        for (auto* host : {&capi, &token}) {
            const fs::path warmUp = host->run->work() / "warm-up.bin";
            testsupport::writeFile(warmUp, "warm up");
            hash(*host, warmUp);
            host->baseKib = testsupport::residentKib(host->run->run().pid());
        }
    }

    // Tells the hosts apart by address, so it must be given a reference to a member of this
    // fixture; a copy of the token host would get the CryptoAPI provider.
    const char* provider(const Host& host) const { return &host == &token ? tokenProvider : capiProvider; }

    // The digest the host answers for the file.
    std::string hash(Host& host, const fs::path& file) {
        // Blocks until the host replies, so the caller's timing covers the whole request. The long
        // limit leaves room for a slow round on the large document.
        const auto reply =
            host.run->call("hash",
                           R"({"file":{"path":")" + file.string() +
                               R"("},"algorithm":"1.2.643.7.1.1.2.2","provider":")" + provider(host) + R"("})",
                           std::chrono::minutes(10));
        // The code is text, and "0" means success; any other ends the program with the host's own
        // message.
        if (reply.code != "0") {
            fail(std::string("hash on ") + provider(host) + ": " + reply.code + " " + reply.errorMessage);
        }
        return korvo::plugin::json_dto::from_json<korvo::plugin::crypto::format::HashResponse>(reply.method.result)
            .hash;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Peaks by plain benchmark name, without the suffixes the library adds; the benchmarks fill it and
// printRow reads it.
std::map<std::string, double> peakMib;

// Shared body of both host benchmarks. The member pointer picks the host, and the name serves as
// the key for the peak and in the error text.
void hashThrough(benchmark::State& state, Host Fixture::*which, const std::string& name) {
    Fixture& f = fixture();
    Host& host = f.*which;
    const int pid = host.run->run().pid();
    double peak = 0;
    std::string digest;
    for (auto _ : state) {
        // The kernel's mark only rises, so it is reset before each round; otherwise the warm-up or
        // an earlier round could set the figure.
        if (!testsupport::resetPeakResident(pid)) {
            fail("no peak-memory reset for the host here");
        }
        digest = f.hash(host, f.document);
        // Keeps the highest of the rounds, turned from KiB into MiB.
        peak = std::max(peak, static_cast<double>(testsupport::peakResidentKib(pid)) / 1024.0);
    }
    // The expected digest is empty when opensslDgst has not run, for example under a benchmark
    // filter, and then the comparison is skipped. It uses the last round's digest and stays
    // outside the timed loop.
    if (!f.expected.empty() && digest != f.expected) {
        fail(name + ": the host's digest " + digest + " differs from openssl's " + f.expected);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["host_peak_rss_mib"] = peak;
    peakMib[name] = peak;
}

void hostHash(benchmark::State& state) {
    hashThrough(state, &Fixture::capi, "hostHash");
}

void tokenHash(benchmark::State& state) {
    hashThrough(state, &Fixture::token, "tokenHash");
}

// Each round starts a new openssl process, so its start-up and the loading of the engine are part
// of the time.
void opensslDgst(benchmark::State& state) {
    Fixture& f = fixture();
    double peak = 0;
    std::string output;
    for (auto _ : state) {
        const testsupport::OpensslRun run =
            testsupport::runOpenssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", f.document.string()});
        if (run.exitCode != 0) {
            fail("openssl dgst: " + run.output);
        }
        output = run.output;
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    for (const std::string& line : testsupport::splitLines(output)) {
        if (line.find(" *") != std::string::npos) {
            f.expected = boost::algorithm::to_upper_copy(line.substr(0, line.find(' ')));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["peak_rss_mib"] = peak;
    peakMib["opensslDgst"] = peak;
}

// openssl first: its digest is what the host's answer is checked against.
BENCHMARK(opensslDgst)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered, so both host runs have to stay below
// opensslDgst.
BENCHMARK(hostHash)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tokenHash)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRow(const korvo::bench::TimingReporter& reporter, const std::string& name, const Host& host,
              const char* measured, const char* through, double aim) {
    // The library appends these suffixes for Iterations(2) and UseRealTime, so "hostHash" is
    // reported as "hostHash/iterations:2/real_time". Changing either option above means changing
    // them here too.
    const auto ratio = reporter.ratio(name + "/iterations:2/real_time", "opensslDgst/iterations:2/real_time");
    if (!ratio) {
        return;
    }
    // The size after the warm-up, so the difference below shows what the large document added.
    const double base = static_cast<double>(host.baseKib) / 1024.0;
    std::printf("GOST R 34.11-2012 (256) hash of %llu bytes %s: host time / openssl dgst time = %.2f (aim %.2f)\n",
                static_cast<unsigned long long>(kDocument), through, *ratio, aim);
    std::printf(
        "peak RSS: the host peaked at %.1f MiB while hashing (%.1f MiB before); openssl dgst peaked at "
        "%.1f MiB\n",
        peakMib[name], base, peakMib["opensslDgst"]);
    char memory[96];
    // The plus flag prints the sign either way: a peak of 42.5 over a base of 40.0 gives "host
    // +2.5 MiB", and a peak below the base shows a minus.
    std::snprintf(memory, sizeof memory, "host %+.1f MiB, openssl %.1f MiB", peakMib[name] - base,
                  peakMib["opensslDgst"]);
    korvo::bench::tableRow(measured, "openssl dgst -md_gost12_256", *ratio, aim, memory);
}

void printSummary(const korvo::bench::TimingReporter& reporter) {
    printRow(reporter, "hostHash", fixture().capi, "crypto module: hash 100 MB through the host",
             "by the CryptoAPI stand-in", 1.1);
    printRow(reporter, "tokenHash", fixture().token, "token back end: hash 100 MB on a token through the host",
             "on the soft token", 1.3);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Starts the hosts and writes the document now, so that this work is not done inside the first
    // benchmark.
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
