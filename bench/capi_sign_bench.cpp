// A 100 MB document signed detached through the CryptoAPI back end (the private key of a certificate in a stand-in
// container, the message streamed through the library in 4096-byte blocks) beside `openssl cms -sign` with the gost
// engine, the same key and certificate, on the same file. Prints the time ratio and the peak resident size of each:
// the growth of this process's peak while it signs, and the peak of the openssl process.
#include "capi_fixture.h"
#include "crypto_select/container_password_prompt.h"

#include "session/session.h"
#include "shared/cache.h"
#include "wincrypt/certificate.h"
#include "wincrypt/private_key.h"
#include "wincrypt/provider.h"

#include <testsupport/files.h>
#include <testsupport/memory.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/temp_dir.h>

#include "bench_document.h"
#include "bench_table.h"
#include "openssl_cms_sign.h"
#include "standin_key.h"
#include "timing_reporter.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace capi_test = korvo::plugin::capi_test;
namespace wincrypt = korvo::plugin::wincrypt;
using Format = korvo::plugin::crypto::ICertificate::Format;

constexpr std::uint64_t kDocument = 100ull * 1000 * 1000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "capi_sign_bench: %s\n", what.c_str());
    std::exit(1);
}

testsupport::OpensslRun opensslOk(const std::vector<std::string>& args, const fs::path& folder) {
    testsupport::OpensslRun run = testsupport::runOpenssl(args, folder);
    if (run.exitCode != 0) {
        fail("openssl " + args.front() + ": " + run.output);
    }
    return run;
}

// The document, a stand-in container with a GOST R 34.10-2012 256-bit key and its self-signed certificate linked
// as installation links one, and the same key and certificate as PEM files for openssl.
struct Fixture {
    testsupport::TempDir folder;
    fs::path document = folder.path() / "document.bin";
    boost::shared_ptr<wincrypt::Certificate> certificate;
    std::unique_ptr<wincrypt::PrivateKey> key;

    Fixture() {
        ::setenv("CAPI_STANDIN_ROOT", (folder.path() / "root").c_str(), 1);
        const auto controlOk = [](const std::string& command) {
            const capi_test::ControlResult result = capi_test::control(command);
            if (result.code != 0) {
                fail(command + " failed with " + std::to_string(result.code));
            }
            return result.output;
        };
        controlOk("reset");
        controlOk("container.create type=80 name=Bench keyspec=1");
        certificate = boost::make_shared<wincrypt::Certificate>(
            controlOk("container.issue type=80 name=Bench keyspec=1 self=1 store=1 subject=CN=Bench"),
            &korvo::plugin::crypto::containerPasswordPrompt());
        const wincrypt::Provider provider(80ul, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
        if (!certificate->link(provider, L"\\\\.\\STANDIN\\Bench")) {
            fail("cannot link the certificate to its container");
        }
        // The container keeps no password: the session's remembered one keeps the product's prompt closed.
        korvo::plugin::Session::instance()->cache().store(
            korvo::plugin::Cache::key("category_csp", certificate->serialNumber()), "any");
        key = std::make_unique<wincrypt::PrivateKey>(certificate);

        // The same key for openssl: the container's PKCS#8 file opens with the root's secret.
        const testsupport::OpensslRun pem =
            korvo::bench::standinKeyPem(folder.path() / "root", "cryptopro", "Bench", folder.path(), "key.pem");
        if (pem.exitCode != 0) {
            fail("openssl pkcs8: " + pem.output);
        }
        testsupport::writeFile(folder.path() / "cert.der", certificate->raw());
        opensslOk({"x509", "-inform", "DER", "-in", "cert.der", "-out", "cert.pem"}, folder.path());

        if (!korvo::bench::writeDocument(document, kDocument)) {
            fail("cannot write the document");
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::map<std::string, double> peakMib;

void wincryptSignDetached(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path signature = f.folder.path() / "ours.p7s";
    double growth = 0;
    for (auto _ : state) {
        if (!testsupport::resetPeakResident()) {
            fail("no peak-memory reset here");
        }
        const long before = testsupport::residentKib();
        std::ifstream in(f.document.string(), std::ios::binary);
        std::ofstream out(signature.string(), std::ios::binary | std::ios::trunc);
        if (!f.key->sign(in, out, CMSG_DETACHED_FLAG, Format::Der, {})) {
            fail("the back end wrote no signature");
        }
        growth = std::max(growth, static_cast<double>(testsupport::peakResidentKib() - before) / 1024.0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocument));
    state.counters["peak_rss_growth_mib"] = growth;
    peakMib["wincryptSignDetached"] = growth;
}

void opensslCmsSign(benchmark::State& state) {
    Fixture& f = fixture();
    peakMib["opensslCmsSign"] =
        korvo::bench::opensslCmsSign(state, f.document, "cert.pem", "key.pem", f.folder.path(), kDocument, fail);
}

BENCHMARK(wincryptSignDetached)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(opensslCmsSign)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary(const korvo::bench::TimingReporter& reporter) {
    const auto ratio =
        reporter.ratio("wincryptSignDetached/iterations:2/real_time", "opensslCmsSign/iterations:2/real_time");
    if (!ratio) {
        return;
    }
    std::printf("detached CMS signature of %llu bytes: our time / openssl time = %.2f (aim 1.20)\n",
                static_cast<unsigned long long>(kDocument), *ratio);
    std::printf("peak RSS: ours grew by %.1f MiB while signing; openssl cms -sign peaked at %.1f MiB\n",
                peakMib["wincryptSignDetached"], peakMib["opensslCmsSign"]);
    char memory[96];
    std::snprintf(memory, sizeof memory, "ours +%.1f MiB, openssl %.1f MiB", peakMib["wincryptSignDetached"],
                  peakMib["opensslCmsSign"]);
    korvo::bench::tableRow("CryptoAPI back end: sign 100 MB detached", "openssl cms -sign", *ratio, 1.2, memory);
}

}  // namespace

int main(int argc, char** argv) {
    // The container password prompt needs an application object; no window opens while the session remembers the
    // password. HOME is a scratch folder, so the user's configuration is never read or written. The application is
    // kept to the end of the process: Qt's offscreen platform leaves its screen behind when it is destroyed.
    static const testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static QApplication* const application = new QApplication(qtArgc, argv);
    (void)application;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fixture();
    korvo::bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}

// Qt's offscreen platform and fontconfig keep objects for the life of the process that they never free; leaks are
// not what this program measures.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0";
}
