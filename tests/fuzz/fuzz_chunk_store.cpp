// The chunk store as a connection's dispatcher drives it: each line of the input is one WebSocket frame, read as a
// message and handed to one store, which writes chunks under its catalogue and joins them when the last one comes;
// a joined message is answered with its data as the result, cut into pieces as a large reply would be.
//
// Message ids, chunk numbers, file ids and document names come from the page: nothing may be created outside the
// catalogue, nothing inside it may become a link, a failure is one of the store's own errors, the data of a
// message sent in plain chunks comes back whole and in chunk order, and reply pieces put together give the reply.
#include "fuzz_support.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/converter.h"
#include "shared/json/binding.h"
#include "shared/message.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace korvo::plugin;
namespace fs = boost::filesystem;
using MessagePtr = ChunkStore::MessagePtr;
using exception::ApplicationErrors;

const fs::path& catalogue() {
    static const fs::path root = fuzz::privateFolder() / "chunks";
    return root;
}

std::vector<MessagePtr> frames(const std::string& input) {
    std::vector<MessagePtr> messages;
    std::size_t begin = 0;
    while (begin <= input.size()) {
        const std::size_t end = std::min(input.find('\n', begin), input.size());
        try {
            messages.push_back(boost::make_shared<format::Message>(
                json_dto::from_json<format::Message>(input.substr(begin, end - begin))));
        } catch (const json_dto::ex_t&) {
            // the WebSocket module ends such a connection; the next line stands for the next one
        }
        begin = end + 1;
    }
    return messages;
}

// The files a message's plain chunks left in its folder, by file name, as far as they are known for certain.
struct Transfer {
    std::map<std::string, std::string> files;
    bool certain = true;
};

bool unchunked(const format::Message& message) {
    return message.meta.chunks.empty() || message.meta.chunks == "1";
}

// What a chunk file holds: the data decoded from base64 when the message says so and it holds a byte before its first
// "=" (only a whole text is stored so, the blanks and line ends after it aside; join refuses any other).
std::string stored(const format::Message& message) {
    const std::string& data = message.method.data;
    if (message.meta.content.transferEncoding != "base64" || data.empty() || data.front() == '=') {
        return data;
    }
    return base64::decode(data.substr(0, data.find_last_not_of(" \t\r\n") + 1));
}

// The joined data of a message whose chunk files all hold plain data: their bytes in chunk order. Nothing when
// that order is not fixed (two files of one number) or some file is not known.
std::optional<std::string> expectedData(const Transfer& transfer) {
    if (!transfer.certain) {
        return std::nullopt;
    }
    std::map<long long, const std::string*> ordered;
    for (const auto& [name, bytes] : transfer.files) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".data") != 0 ||
            !ordered.emplace(std::strtoll(name.c_str(), nullptr, 10), &bytes).second) {
            return std::nullopt;
        }
    }
    std::string data;
    for (const auto& entry : ordered) {
        data += *entry.second;
    }
    return data;
}

// A failure the store may answer a request with; anything else is a finding.
void expectedFailure(const std::exception& e) {
    if (const auto* own = dynamic_cast<const exception::ApplicationException*>(&e)) {
        const auto code = static_cast<ApplicationErrors>(own->code().value());
        // A document group's base64 content that is no whole text is the record's format error.
        KORVO_FUZZ_CHECK(code == ApplicationErrors::requestFormatError ||
                         code == ApplicationErrors::fileCreationError || code == ApplicationErrors::invalidDataFormat);
        return;
    }
    // Chunk counts that are no number, the record of a document group that is no file record, chunk data that is
    // no base64.
    KORVO_FUZZ_CHECK(dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
                     dynamic_cast<const std::out_of_range*>(&e) != nullptr ||
                     dynamic_cast<const std::length_error*>(&e) != nullptr ||
                     dynamic_cast<const json_dto::ex_t*>(&e) != nullptr ||
                     dynamic_cast<const base64::DecodeError*>(&e) != nullptr);
}

// A reply that echoes the joined data, as large as a reply that must be cut when the data is not tiny: the pieces
// carry numbers 1 to n of n, their results joined give the result, and text that is UTF-8 is cut between
// characters (a browser drops a connection whose text frame is not UTF-8).
void reply(const ChunkStore& store, const format::Message& whole) {
    const std::string& data = whole.method.data;
    if (data.size() < 64) {
        return;
    }
    auto answer = boost::make_shared<format::Message>(whole);
    answer->method.data.clear();
    while (answer->method.result.size() < ChunkStore::splitThreshold) {
        answer->method.result += data;
    }
    const std::string result = answer->method.result;
    const bool text = converter::is_utf8(result);
    const auto pieces = store.split(answer);
    KORVO_FUZZ_CHECK(pieces.size() > 1);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        KORVO_FUZZ_CHECK(pieces[i]->meta.chunk == std::to_string(i + 1));
        KORVO_FUZZ_CHECK(pieces[i]->meta.chunks == std::to_string(pieces.size()));
        KORVO_FUZZ_CHECK(!text || converter::is_utf8(pieces[i]->method.result));
        joined += pieces[i]->method.result;
    }
    KORVO_FUZZ_CHECK(joined == result);
}

// Nothing but the catalogue in the run's folder, and nothing in the catalogue that is not a folder or a file.
void staysInside() {
    for (fs::directory_iterator it(fuzz::privateFolder()), end; it != end; ++it) {
        KORVO_FUZZ_CHECK(it->path() == catalogue());
    }
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(catalogue(), error), end; !error && it != end; it.increment(error)) {
        const fs::file_type type = it->symlink_status(error).type();
        KORVO_FUZZ_CHECK(error || type == fs::regular_file || type == fs::directory_file);
    }
}

void run(const ChunkStore& store, const std::vector<MessagePtr>& messages) {
    std::map<std::string, Transfer> transfers;
    for (const MessagePtr& message : messages) {
        const format::Message sent = *message;
        MessagePtr whole;
        try {
            whole = store.join(message);
        } catch (const std::exception& e) {
            expectedFailure(e);
            transfers[sent.id].certain = false;
            continue;
        }
        if (unchunked(sent)) {
            KORVO_FUZZ_CHECK(whole == message && *whole == sent);
            continue;
        }
        Transfer& transfer = transfers[sent.id];
        const std::string name =
            sent.meta.chunk + "." + sent.meta.chunks + "." + (sent.meta.id.empty() ? "data" : sent.meta.id);
        transfer.files[name] = stored(sent);
        if (!whole) {
            KORVO_FUZZ_CHECK(sent.meta.chunk != sent.meta.chunks);
            continue;
        }
        KORVO_FUZZ_CHECK(sent.meta.chunk == sent.meta.chunks);
        KORVO_FUZZ_CHECK(whole->meta.chunk.empty() && whole->meta.chunks.empty());
        if (transfer.certain) {
            KORVO_FUZZ_CHECK(transfer.files.size() == static_cast<std::size_t>(std::stoi(sent.meta.chunks)));
        }
        if (const auto expected = expectedData(transfer)) {
            KORVO_FUZZ_CHECK(whole->method.data == *expected);
        }
        reply(store, *whole);
        store.clear(message);
        transfers.erase(sent.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto messages = frames(korvo::plugin::fuzz::text(data, size));
    {
        // No free space is asked for: the fuzzer's folder is not the volume under test.
        const ChunkStore store(catalogue(), 0);
        run(store, messages);
        staysInside();
    }
    // The removals the store began run on threads of their own; none may still be starting or running when the
    // fuzzer looks for leaks after this input.
    ChunkStore::awaitRemovals();
    return 0;
}
