#pragma once

#include "bench_table.h"
#include "standin_key.h"
#include "timing_reporter.h"

#include "crypto_host.h"

#include "shared/json/binding.h"

#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace korvo::bench {

// The staged host with the demonstration identity (its CSP asks for no password), one client of it, and the
// identity's key as "key.pem" in the host's work folder for openssl. `stop` reports and ends the benchmark. The
// options give the host token modules and a display.
struct HostSigning {
    using Fail = void (*)(const std::string&);

    explicit HostSigning(Fail onFailure, const plugin::e2e::CryptoHost::Options& options = {})
        : stop(onFailure), host(std::make_unique<plugin::e2e::CryptoHost>(options)) {
        const plugin::testsupport::OpensslRun key =
            standinKeyPem(host->run().capiRoot(), "signalcom", host->demo().container, folder, "key.pem");
        if (key.exitCode != 0) {
            stop("openssl pkcs8: " + key.output);
        }
    }

    // Sends the "signature" request once per iteration, each time after removing `output`, which the host must
    // write. Returns the host's peak resident size while it signed and its growth over its size before, in MiB.
    std::pair<double, double> sign(benchmark::State& state, const std::string& data,
                                   const boost::filesystem::path& output) {
        namespace testsupport = plugin::testsupport;
        double growth = 0;
        double peak = 0;
        for (auto _ : state) {
            boost::filesystem::remove(output);
            if (!testsupport::resetPeakResident(hostPid)) {
                stop("no peak-memory reset for the host here");
            }
            const long before = testsupport::residentKib(hostPid);
            const std::string id = "bench-" + std::to_string(++calls);
            client->send(plugin::json_dto::to_json(plugin::e2e::CryptoHost::request(id, "signature", data)));
            const auto reply = plugin::json_dto::from_json<plugin::format::Message>(
                client->receiveText(std::chrono::milliseconds(600000)));
            if (reply.code != "0" || !boost::filesystem::exists(output)) {
                stop("the host did not sign: " + reply.code + " " + reply.errorMessage);
            }
            const long after = testsupport::peakResidentKib(hostPid);
            growth = std::max(growth, static_cast<double>(after - before) / 1024.0);
            peak = std::max(peak, static_cast<double>(after) / 1024.0);
        }
        return {peak, growth};
    }

    Fail stop;
    std::unique_ptr<plugin::e2e::CryptoHost> host;
    std::unique_ptr<plugin::testsupport::WsClient> client = host->connect();
    boost::filesystem::path folder = host->work();
    long hostPid = host->run().pid();
    unsigned calls = 0;
};

// The summary of a host's detached CMS signature of `bytes` (the benchmark `ours`) beside "opensslCmsSign", both run
// twice: the time ratio against the aim, the peak sizes (`peakMib` "host", "hostGrowth" and "openssl") and the row of
// the table. `what` says how the host signed.
inline void printCmsSummary(const TimingReporter& reporter, const std::string& ours, const std::string& what,
                            std::uint64_t bytes, double aim, const std::string& row,
                            std::map<std::string, double>& peakMib) {
    const auto ratio = reporter.ratio(ours + "/iterations:2/real_time", "opensslCmsSign/iterations:2/real_time");
    if (!ratio) {
        return;
    }
    std::printf("detached CMS signature of %llu bytes %s: host time / openssl time = %.2f (aim %.2f)\n",
                static_cast<unsigned long long>(bytes), what.c_str(), *ratio, aim);
    std::printf(
        "peak RSS: the host peaked at %.1f MiB while signing (%.1f MiB above its size before); openssl cms "
        "-sign peaked at %.1f MiB\n",
        peakMib["host"], peakMib["hostGrowth"], peakMib["openssl"]);
    char memory[96];
    std::snprintf(memory, sizeof memory, "host +%.1f MiB, openssl %.1f MiB", peakMib["hostGrowth"], peakMib["openssl"]);
    tableRow(row, "openssl cms -sign", *ratio, aim, memory);
}

}  // namespace korvo::bench
