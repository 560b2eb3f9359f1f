// Join throughput of the chunk store beside a plain copy of the same bytes from file to file.

#include "shared/base64.h"
#include "shared/chunk_store.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using korvo::plugin::ChunkStore;
using korvo::plugin::format::Message;
using MessagePtr = boost::shared_ptr<Message>;

constexpr std::size_t chunkBytes = 1024 * 1024;
constexpr std::size_t contentChunks = 32;

// A private scratch folder for the whole run.
const fs::path& scratch() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / fs::unique_path("korvo-chunk-bench-%%%%-%%%%");
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

std::string block(std::uint32_t seed) {
    std::string bytes(chunkBytes, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

MessagePtr chunk(std::size_t number, std::size_t count, std::string data, const std::string& fileId) {
    auto message = boost::make_shared<Message>();
    message->id = "bench";
    message->meta.chunk = std::to_string(number);
    message->meta.chunks = std::to_string(count);
    message->meta.id = fileId;
    message->method.data = std::move(data);
    return message;
}

// One request: a plain head, a document group whose content is the blocks (base64 text or raw), a plain tail.
std::vector<MessagePtr> request(bool base64) {
    const std::size_t count = contentChunks + 4;
    std::vector<MessagePtr> chunks;
    chunks.push_back(chunk(1, count, "[", {}));
    chunks.push_back(chunk(
        2, count,
        std::string(R"({"name":"doc.bin","contentEncoding":")") + (base64 ? "base64" : "binary") + R"(","content":")",
        "doc"));
    std::string document;
    for (std::size_t i = 0; i < contentChunks; ++i) {
        document += block(static_cast<std::uint32_t>(i));
    }
    // One text cut into the chunks, on groups of four as senders cut it.
    const std::string content = base64 ? korvo::plugin::base64::encode(document) : document;
    const std::size_t piece = (content.size() / contentChunks + 3) / 4 * 4;
    for (std::size_t i = 0; i < contentChunks; ++i) {
        chunks.push_back(chunk(i + 3, count, content.substr(std::min(i * piece, content.size()), piece), "doc"));
    }
    chunks.push_back(chunk(count - 1, count, R"("})", "doc"));
    chunks.push_back(chunk(count, count, "]", {}));
    return chunks;
}

void joinDocument(benchmark::State& state, bool base64) {
    ChunkStore store(scratch() / "catalog");
    const auto chunks = request(base64);
    for (auto _ : state) {
        MessagePtr whole;
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            whole = store.join(chunks[i]);
        }
        // The last chunk becomes the joined message, so each round sends a fresh copy of it.
        whole = store.join(boost::make_shared<Message>(*chunks.back()));
        benchmark::DoNotOptimize(whole);
        store.clear(whole);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * contentChunks * chunkBytes));
}

void BM_JoinBinaryDocument(benchmark::State& state) {
    joinDocument(state, false);
}

void BM_JoinBase64Document(benchmark::State& state) {
    joinDocument(state, true);
}

// The floor: the same number of document bytes copied from one file into another.
void BM_PlainFileCopy(benchmark::State& state) {
    const fs::path source = scratch() / "source.bin";
    const fs::path target = scratch() / "target.bin";
    {
        std::ofstream out(source.string(), std::ios::binary);
        for (std::size_t i = 0; i < contentChunks; ++i) {
            out << block(static_cast<std::uint32_t>(i));
        }
    }
    for (auto _ : state) {
        fs::copy_file(source, target, fs::copy_option::overwrite_if_exists);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * contentChunks * chunkBytes));
}

BENCHMARK(BM_JoinBinaryDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JoinBase64Document)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    boost::system::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return 0;
}
