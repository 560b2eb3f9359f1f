#pragma once

#include "shared/base64.h"
#include "shared/message.h"
#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_until.h"

#include <QCryptographicHash>

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <fstream>
#include <string>
#include <vector>

// Helpers of the chunk store suites: chunk messages and file utilities, with the shared log capture and wait.
namespace korvo::plugin::chunktest {

using MessagePtr = boost::shared_ptr<format::Message>;
using Severity = boost::log::trivial::severity_level;
using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::waitUntil;

// One chunk of a request.
inline MessagePtr makeChunk(const std::string& id, const std::string& chunk, const std::string& chunks,
                            const std::string& data, const std::string& fileId = {},
                            const std::string& transferEncoding = {}) {
    auto message = boost::make_shared<format::Message>();
    message->id = id;
    message->module.type = "crypto";
    message->method.type = "signature";
    message->method.data = data;
    message->meta.chunk = chunk;
    message->meta.chunks = chunks;
    message->meta.id = fileId;
    message->meta.content.transferEncoding = transferEncoding;
    return message;
}

// One piece of a request body as the sender cuts it: the method data and the file id it belongs to.
struct Piece {
    std::string data;
    std::string fileId;
};

// The chunks of one request, numbered in order.
inline std::vector<MessagePtr> makeChunks(const std::string& id, const std::vector<Piece>& pieces) {
    std::vector<MessagePtr> chunks;
    const std::string count = std::to_string(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        chunks.push_back(makeChunk(id, std::to_string(i + 1), count, pieces[i].data, pieces[i].fileId));
    }
    return chunks;
}

// A document record cut the way the sender cuts it: head up to the content's opening quote, content pieces, tail.
inline std::vector<Piece> documentPieces(const std::string& fileId, const std::string& recordHead,
                                         const std::vector<std::string>& content) {
    std::vector<Piece> pieces{{recordHead + "\"content\":\"", fileId}};
    for (const auto& part : content) {
        pieces.push_back({part, fileId});
    }
    pieces.push_back({"\"}", fileId});
    return pieces;
}

inline std::string md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<int>(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

inline void writeFile(const boost::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

}  // namespace korvo::plugin::chunktest
