#pragma once

#include "shared/base64.h"
#include "shared/message.h"
#include "testsupport/files.h"

#include <QCryptographicHash>

#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Helpers of the chunk store suites: chunk messages, a log capture and file utilities.
namespace korvo::plugin::chunktest {

using MessagePtr = boost::shared_ptr<format::Message>;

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

using testsupport::readFile;

inline void writeFile(const boost::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// Waits up to five seconds for a background removal or any other condition.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Collects the log lines written while it lives, each as "<severity>: <message>".
class LogCapture {
public:
    LogCapture() : stream_(boost::make_shared<std::ostringstream>()) {
        namespace logging = boost::log;
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
        backend->add_stream(stream_);
        backend->auto_flush(true);
        sink_ = boost::make_shared<Sink>(backend);
        sink_->set_formatter(expr::stream << logging::trivial::severity << ": " << expr::smessage);
        logging::core::get()->add_sink(sink_);
    }
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::string text;
        {
            auto locked = sink_->locked_backend();
            text = stream_->str();
        }
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    bool contains(const std::string& line) const {
        for (const auto& each : lines()) {
            if (each == line) {
                return true;
            }
        }
        return false;
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> stream_;
    boost::shared_ptr<Sink> sink_;
};

}  // namespace korvo::plugin::chunktest
