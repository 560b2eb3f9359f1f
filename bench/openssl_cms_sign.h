#pragma once

#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvo::bench {

// The other side of the CMS signing benchmarks: `openssl cms -sign` with the gost engine, detached, the GOST 2012-256
// digest, the certificate and the key (PEM files, relative to the folder or absolute) over the document once per
// iteration, writing theirs.p7s in the folder. Records the bytes signed and the openssl process's peak resident size,
// which it returns in MiB; a failed run ends the benchmark through `fail`.
inline double opensslCmsSign(benchmark::State& state, const boost::filesystem::path& document,
                             const std::string& certificate, const std::string& key,
                             const boost::filesystem::path& folder, std::uint64_t bytes,
                             void (*fail)(const std::string&)) {
    double peak = 0;
    for (auto _ : state) {
        const plugin::testsupport::OpensslRun run = plugin::testsupport::runOpenssl(
            {"cms", "-sign", "-binary", "-md", "md_gost12_256", "-in", document.string(), "-signer", certificate,
             "-inkey", key, "-outform", "DER", "-out", "theirs.p7s"},
            folder);
        if (run.exitCode != 0) {
            fail("openssl cms -sign: " + run.output);
        }
        peak = std::max(peak, static_cast<double>(run.peakResidentKib) / 1024.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_mib"] = peak;
    return peak;
}

}  // namespace korvo::bench
