#pragma once

#include "shared/file_io.h"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/utility/string_view.hpp>

#include <algorithm>
#include <cstddef>
#include <ios>
#include <string>
#include <utility>
#include <vector>

// Whole-document converters of a file record's bytes and the stream filter that applies them.
namespace korvo::plugin {

// Turns one whole document into another.
class IConverter {
public:
    virtual ~IConverter() = default;
    virtual std::string operator()(boost::string_view bytes) const = 0;
};

namespace base64::converter {

// Bytes to base64 text.
class Encoder : public IConverter {
public:
    std::string operator()(boost::string_view bytes) const override;
};

// Base64 text to bytes, the whole text by base64::WholeDecoder's rule; fails with base64::DecodeError.
class Decoder : public IConverter {
public:
    std::string operator()(boost::string_view text) const override;
};

}  // namespace base64::converter

namespace ucs2le::converter {

// UTF-8 text to UTF-16LE bytes without a byte-order mark.
class Encoder : public IConverter {
public:
    std::string operator()(boost::string_view utf8) const override;
};

}  // namespace ucs2le::converter

namespace iostreams {

// A Boost.Iostreams filter that hands its converter the whole document at once: a converter never sees a part.
template <class Converter>
class Filter {
public:
    using char_type = char;
    struct category : boost::iostreams::dual_use,
                      boost::iostreams::filter_tag,
                      boost::iostreams::multichar_tag,
                      boost::iostreams::closable_tag {};

    explicit Filter(Converter converter = Converter()) : converter_(std::move(converter)) {}

    template <class Source>
    std::streamsize read(Source& source, char* s, std::streamsize n) {
        if (!loaded_) {
            std::vector<char> block(io::copyBlockSize);
            for (;;) {
                const std::streamsize got =
                    boost::iostreams::read(source, block.data(), static_cast<std::streamsize>(block.size()));
                if (got <= 0) {
                    break;
                }
                input_.append(block.data(), static_cast<std::size_t>(got));
            }
            output_ = converter_(input_);
            std::string().swap(input_);
            position_ = 0;
            loaded_ = true;
        }
        if (position_ >= output_.size()) {
            return -1;
        }
        const std::size_t count = std::min(static_cast<std::size_t>(n), output_.size() - position_);
        std::copy_n(output_.data() + position_, count, s);
        position_ += count;
        return static_cast<std::streamsize>(count);
    }

    template <class Sink>
    std::streamsize write(Sink&, const char* s, std::streamsize n) {
        input_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    // Writing converts what was written when the chain closes; either side starts afresh afterwards.
    template <class Device>
    void close(Device& device, std::ios_base::openmode which) {
        if (which == std::ios_base::out) {
            const std::string converted = converter_(input_);
            std::size_t done = 0;
            while (done < converted.size()) {
                const std::streamsize put = boost::iostreams::write(
                    device, converted.data() + done, static_cast<std::streamsize>(converted.size() - done));
                if (put <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(put);
            }
        }
        input_.clear();
        output_.clear();
        position_ = 0;
        loaded_ = false;
    }

private:
    Converter converter_;
    std::string input_;
    std::string output_;
    std::size_t position_ = 0;
    bool loaded_ = false;
};

}  // namespace iostreams

}  // namespace korvo::plugin
