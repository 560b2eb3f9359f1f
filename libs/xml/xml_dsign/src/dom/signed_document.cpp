#include "xml_dsign/signed_document.h"

#include <utility>

namespace korvo::plugin::xml {

SignedDocument::SignedDocument(std::size_t signature, std::string bytes)
    : signature_(signature), bytes_(std::move(bytes)) {
    const auto size = static_cast<std::streamsize>(bytes_.size());
    // libstdc++'s string buffer reads and writes a buffer handed to setbuf as its own sequence (str() included);
    // a library that ignores it leaves the stream empty, and then the stream gets a copy after all.
    if (size > 0 && rdbuf()->pubsetbuf(bytes_.data(), size) == rdbuf() && rdbuf()->in_avail() == size) {
        return;
    }
    str(bytes_);
    std::string().swap(bytes_);
}

SignedDocument::~SignedDocument() = default;

}  // namespace korvo::plugin::xml
