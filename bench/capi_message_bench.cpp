// CryptoAPI stand-in: a 100 MB detached CMS signature verified the way the back end verifies one (decode, the
// signer's certificate from the message, the content in 4096-byte updates, the signature control), with the
// process's peak resident size before and after: streaming keeps it flat whatever the content's size.

#include "capi_library.h"

#include <testsupport/temp_dir.h>

#include "bench_table.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace korvo::plugin::capi_test;

// Besides sizing the updates, this ends the content: feedContent takes a block shorter than this
// as the last one.
constexpr std::size_t kBlock = 4096;
// At 4096 bytes a block this is 24414 full blocks and a last one of 256 bytes.
constexpr std::uint64_t kLarge = 100ull * 1000 * 1000;
// Exactly 256 blocks, so feedContent ends this content with an empty 257th update.
constexpr std::uint64_t kSmall = 1024 * 1024;

// The mark is the process's high-water mark and never falls, so a difference of two readings shows
// only memory above the earlier peak.
double peakMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The content, made block by block and never held whole.
void contentBlock(std::uint64_t offset, std::size_t count, BYTE* out) {
    // Each byte depends only on its absolute offset, so signing and verifying produce the same
    // content without sharing a buffer. At offset 0 the byte is 0; at offset 1, 2654435761 >> 13
    // is 324027, whose low eight bits give 0xBB.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        out[i] = static_cast<BYTE>((at * 2654435761u) >> 13);
    }
}

// Appends each piece of encoder output to the Bytes that the stream's argument points to. The
// const_cast is sound because signDetached passes a non-const local. Returning nonzero lets the
// encoding go on.
BOOL collect(const void* argument, BYTE* data, DWORD length, BOOL) {
    static_cast<Bytes*>(const_cast<void*>(argument))
        ->insert(static_cast<Bytes*>(const_cast<void*>(argument))->end(), data, data + length);
    return 1;
}

// Accepts the decoder's output and drops it, so nothing gathered here can add to the measured
// peak.
BOOL discard(const void*, BYTE*, DWORD, BOOL) {
    return 1;
}

// Ends the process on failure, so the code after a check may use the handle or buffer without
// testing it again.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "capi_message_bench: %s failed, last error 0x%08X\n", what, capi().GetLastError());
        std::exit(1);
    }
}

// A signer with a stored self-signed certificate in a fresh state root.
struct Signer {
    // Declared first, so the folder exists before the constructor body names it in the
    // environment, and it is destroyed after the other members.
    korvo::plugin::testsupport::TempDir root;
    HCRYPTPROV provider = 0;
    Bytes certificate;
    // Its info identifies the signer in signDetached.
    PCCERT_CONTEXT context = nullptr;

    Signer() {
        ::setenv("CAPI_STANDIN_ROOT", root.path().c_str(), 1);
        // The environment variable above comes first, so the reset and the container commands work
        // in this folder.
        check(control("reset").code == 0, "reset");
        check(control("container.create type=80 name=Bench").code == 0, "container.create");
        const ControlResult issued = control("container.issue type=80 name=Bench subject=CN=Bench store=1");
        check(issued.code == 0, "container.issue");
        certificate = toBytes(issued.output);
        context =
            capi().CertCreateCertificateContext(0x10001, certificate.data(), static_cast<DWORD>(certificate.size()));
        const std::wstring container = wide("Bench");
        // Opens the container created above, by the same name and type 80; signDetached signs with
        // this handle.
        check(capi().CryptAcquireContextW(&provider, container.c_str(), nullptr, 80, 0), "acquire");
    }

    // Returns only the signature, since the content is detached. The encoder keeps pointers to the
    // structures built here, so they stay in scope until the message is closed.
    Bytes signDetached(std::uint64_t size) const {
        CRYPTOAPI_BLOB certificateBlob{static_cast<DWORD>(certificate.size()), const_cast<BYTE*>(certificate.data())};
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.size = sizeof signer;
        signer.certInfo = context->info;
        signer.provider = provider;
        signer.keySpec = AT_KEYEXCHANGE;
        signer.hashAlgorithm.oid = const_cast<char*>("1.2.643.7.1.1.2.2");
        // One signer and one certificate. The certificate has to travel in the message, because
        // verifyDetached looks for the signer in a store opened from that message.
        CMSG_SIGNED_ENCODE_INFO info{sizeof info, 1, &signer, 1, &certificateBlob, 0, nullptr};
        Bytes signature;
        // The length is not declared up front; the end comes from the final flag of the last
        // update.
        CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, collect, &signature};
        const HCRYPTMSG message =
            capi().CryptMsgOpenToEncode(0x10001, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, &stream);
        check(message != nullptr, "CryptMsgOpenToEncode");
        // The final update in here completes the output, so the signature is whole before the
        // message is closed.
        feedContent(message, size);
        capi().CryptMsgClose(message);
        return signature;
    }

    static void feedContent(HCRYPTMSG message, std::uint64_t size) {
        BYTE block[kBlock];
        std::uint64_t offset = 0;
        for (;;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
            contentBlock(offset, count, block);
            // A size that is a multiple of 4096 gets one more pass with a count of 0, which
            // carries the final flag. The offset never passes the size, so the subtraction above
            // cannot wrap.
            const bool final = count < kBlock;
            check(capi().CryptMsgUpdate(message, block, static_cast<DWORD>(count), final), "CryptMsgUpdate");
            offset += count;
            if (final) {
                return;
            }
        }
    }
};

void verifyDetached(const Bytes& signature, std::uint64_t size) {
    CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, discard, nullptr};
    const HCRYPTMSG message = capi().CryptMsgOpenToDecode(0x10001, CMSG_DETACHED_FLAG, 0, 0, nullptr, &stream);
    check(message != nullptr, "CryptMsgOpenToDecode");
    // A detached message is decoded in two final-flagged runs: first the whole signature here,
    // then the content through feedContent.
    check(capi().CryptMsgUpdate(message, signature.data(), static_cast<DWORD>(signature.size()), 1), "signature");
    const HCERTSTORE store = capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, message);
    check(store != nullptr, "CertOpenStore");
    DWORD infoSize = 0;
    // The first call only asks for the size, and the second fills a buffer of that size.
    check(capi().CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &infoSize), "signer query");
    // The CERT_INFO read from this buffer points into it, so the buffer must outlive the
    // certificate lookup.
    Bytes info(infoSize);
    check(capi().CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &infoSize), "signer");
    const PCCERT_CONTEXT certificate =
        capi().CertGetSubjectCertificateFromStore(store, 0x10001, reinterpret_cast<CERT_INFO*>(info.data()));
    check(certificate != nullptr, "signer certificate");
    Signer::feedContent(message, size);
    // The digest is complete only after the content's final update, so this check must follow
    // feedContent.
    check(capi().CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->info), "CryptMsgControl");
    // Released in the reverse order of opening: the certificate came from the store, and the store
    // from the message.
    capi().CertFreeCertificateContext(certificate);
    capi().CertCloseStore(store, 0);
    capi().CryptMsgClose(message);
}

// Built on first use and then shared, so the container and certificate are set up once for the
// process.
const Signer& signer() {
    static const Signer instance;
    return instance;
}

void detachedDecode(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const Bytes signature = signer().signDetached(size);
    // The peak after a 1 MiB round first, so that the growth shows what the large content adds.
    verifyDetached(signer().signDetached(kSmall), kSmall);
    // This reading already covers the setup, both signings and the small verification; only a
    // verification that climbs above it counts as growth.
    const double before = peakMib();
    for (auto _ : state) {
        verifyDetached(signature, size);
    }
    const double after = peakMib();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_rss_mib"] = after;
    state.counters["rss_growth_mib"] = after - before;
    std::printf("detached decode of %llu bytes: peak RSS %.1f MiB before, %.1f MiB after (growth %.1f MiB)\n",
                static_cast<unsigned long long>(size), before, after, after - before);
    char memory[64];
    std::snprintf(memory, sizeof memory, "+%.1f MiB", after - before);
    // There is no rival and no aim here: the empty name, the NaN ratio and the zero aim each print
    // as "-".
    korvo::bench::tableRow("CryptoAPI stand-in: verify 100 MB detached", "", std::nan(""), 0, memory);
}

BENCHMARK(detachedDecode)->Arg(static_cast<std::int64_t>(kLarge))->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
