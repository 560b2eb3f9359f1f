/*
 * Measures how much heap a chunk store needs while it joins a document of about 50 MB sent in 54
 * chunks. The replaced global operators new and delete keep a running total of live bytes and its
 * highest value. The test generates the content twice from the same seeds, first to compute the
 * digests and then to send it, so the whole document is never held in memory while joining. The
 * peak is read before the finished file is loaded for comparison.
 */
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/json/binding.h"

#include "chunk_store_support.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

// Every allocation of this test binary is counted, so a test can see the most memory held at once.
namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Counts the usable size of the block, which can exceed the size asked for. Release can query the
// same figure again, so both sides of the balance agree. A request for zero bytes becomes one,
// since malloc(0) may return null, which would look like a failure here.
void* countedAllocation(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = liveBytes += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    // Raises the peak without a lock. A failed exchange reloads peak with the current value, so
    // the loop ends when this thread has stored its total or another has stored one at least as
    // high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void countedRelease(void* block) noexcept {
    if (block != nullptr) {
        liveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

}  // namespace

// Replacements must stand in the global namespace. The plain, array, nothrow and sized forms below
// all share the same two helpers; a block released here but not counted on allocation would make
// the unsigned total wrap.
void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
// An exception leaving a noexcept function ends the program, so a failed allocation is turned into
// the null that nothrow callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    countedRelease(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    countedRelease(block);
}
void operator delete(void* block) noexcept {
    countedRelease(block);
}
void operator delete[](void* block) noexcept {
    countedRelease(block);
}
// The size passed in is ignored, because the total was built from usable sizes.
void operator delete(void* block, std::size_t) noexcept {
    countedRelease(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    countedRelease(block);
}

namespace korvo::plugin {
namespace {

using namespace chunktest;
namespace fs = boost::filesystem;

// Deterministic bytes of one content chunk.
std::string contentBlock(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        // The 32-bit product wraps on purpose of the generator, and the top byte is used because
        // the low bits of such a sequence repeat quickly. With seed 0 the first state is
        // 1013904223, which gives the byte 60.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

TEST(ChunkStoreMemory, FiftyMegabyteDocumentJoinsInBoundedMemory) {
    constexpr std::size_t blocks = 50;
    // Whole groups of three bytes, so that the blocks' texts follow one another as the document's one text, cut on
    // groups of four as senders cut it.
    constexpr std::size_t blockSize = 1024 * 1024 - 1;
    testsupport::TempDir temp;
    ChunkStore store(temp.path() / "catalog");
    LogCapture log;

    // Four chunks surround the blocks: opening bracket, record head, record tail and closing
    // bracket, so the total is 54.
    const std::string total = std::to_string(blocks + 4);
    const std::string head = R"({"name":"big.bin","contentEncoding":"base64","hash":{"algorithm":"md5","value":")";
    QCryptographicHash sent(QCryptographicHash::Md5);
    QCryptographicHash document(QCryptographicHash::Md5);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::string bytes = contentBlock(blockSize, static_cast<std::uint32_t>(i));
        const std::string text = base64::encode(bytes);
        // The record's hash covers the base64 text, while the second digest covers the decoded
        // bytes that the file should hold. The first must be known before sending, as it stands
        // ahead of the content in the record.
        sent.addData(text.data(), static_cast<int>(text.size()));
        document.addData(bytes.data(), static_cast<int>(bytes.size()));
    }
    const std::string digest = sent.result().toHex().toStdString();

    // Drops the peak left by the digest pass to the present level, so that only allocations from
    // here on can raise it.
    peakBytes = liveBytes.load();
    const std::size_t baseline = liveBytes.load();
    std::size_t chunkNumber = 0;
    const auto send = [&](const std::string& data, const std::string& fileId) {
        return store.join(makeChunk("big", std::to_string(++chunkNumber), total, data, fileId));
    };
    EXPECT_EQ(send("[", {}), nullptr);
    EXPECT_EQ(send(head + digest + R"("},"content":")", "doc"), nullptr);
    for (std::size_t i = 0; i < blocks; ++i) {
        EXPECT_EQ(send(base64::encode(contentBlock(blockSize, static_cast<std::uint32_t>(i))), "doc"), nullptr);
    }
    EXPECT_EQ(send(R"("})", "doc"), nullptr);
    const auto whole = send("]", {});
    // Taken before readFile below, which loads all 52428750 bytes and would swamp the measurement.
    const std::size_t peak = peakBytes.load() - baseline;

    ASSERT_NE(whole, nullptr);
    const auto records = json_dto::from_json<std::vector<FileInfoEx>>(whole->method.data);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(fs::file_size(records[0].path), blocks * blockSize);
    EXPECT_EQ(md5Hex(readFile(records[0].path)), document.result().toHex().toStdString());
    EXPECT_TRUE(log.contains(Severity::info,
                             "chunk store: checksums for uuid: doc equal, value: " + digest + ", algorithm: md5"));
    // One chunk in flight, its base64 text and the digest's pending copy: a few megabytes, not fifty.
    EXPECT_LT(peak, 8u * blockSize) << "peak allocation while joining: " << peak << " bytes";
}

}  // namespace
}  // namespace korvo::plugin
