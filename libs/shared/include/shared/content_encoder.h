#pragma once

#include "shared/file_info.h"
#include "shared/message.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <map>
#include <set>
#include <string>

namespace korvo::plugin {

// Turns text in one transfer encoding into plain bytes and back; stateless and shared.
class ContentEncoder {
public:
    virtual ~ContentEncoder() = default;
    // The encoding's name, its registry key.
    virtual std::string encoding() const = 0;
    // Bytes to transfer text.
    virtual std::string encode(boost::string_view bytes) const = 0;
    // Transfer text to bytes; base64 is read whole (base64::WholeDecoder) and fails with base64::DecodeError.
    virtual std::string decode(boost::string_view text) const = 0;

    // The registry's encoder of that exact name; a fresh binary one for an empty name; empty for any other name.
    static boost::shared_ptr<ContentEncoder> create(boost::string_view name);
    // The registry's names: "base64" and "binary".
    static std::set<std::string> encodings();

private:
    using Registry = std::map<std::string, boost::shared_ptr<ContentEncoder>>;
    static const Registry registry_;
};

// Which text fields of a record hold the encoding's name, the text to decode and the text to encode.
template <class T>
struct ContentEncoderAdapter;

template <>
struct ContentEncoderAdapter<format::Message> {
    static std::string& encoding(format::Message& m) { return m.meta.content.transferEncoding; }
    static const std::string& encoding(const format::Message& m) { return m.meta.content.transferEncoding; }
    static std::string& encoded(format::Message& m) { return m.method.data; }
    static const std::string& encoded(const format::Message& m) { return m.method.data; }
    static std::string& decoded(format::Message& m) { return m.method.result; }
    static const std::string& decoded(const format::Message& m) { return m.method.result; }
};

template <>
struct ContentEncoderAdapter<FileInfo> {
    static std::string& encoding(FileInfo& f) { return f.contentEncoding; }
    static const std::string& encoding(const FileInfo& f) { return f.contentEncoding; }
    static std::string& encoded(FileInfo& f) { return f.content; }
    static const std::string& encoded(const FileInfo& f) { return f.content; }
    static std::string& decoded(FileInfo& f) { return f.content; }
    static const std::string& decoded(const FileInfo& f) { return f.content; }
};

}  // namespace korvo::plugin
