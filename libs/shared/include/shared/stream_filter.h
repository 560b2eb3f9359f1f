#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/char_traits.hpp>
#include <boost/iostreams/operations.hpp>

#include <cstdint>
#include <ios>
#include <iosfwd>

// Character filters for Boost.Iostreams chains; each works in reading and in writing chains.
namespace korvo::plugin::iostream::filter {

// Counts the characters that pass through; push it by reference (boost::ref) to read the count afterwards.
class Counter {
public:
    using char_type = char;
    struct category : boost::iostreams::dual_use, boost::iostreams::filter_tag, boost::iostreams::multichar_tag {};

    template <typename Source>
    std::streamsize read(Source& source, char* s, std::streamsize n) {
        const std::streamsize got = boost::iostreams::read(source, s, n);
        if (got > 0) {
            count_ += static_cast<std::uintmax_t>(got);
        }
        return got;
    }

    template <typename Sink>
    std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
        const std::streamsize put = boost::iostreams::write(sink, s, n);
        if (put > 0) {
            count_ += static_cast<std::uintmax_t>(put);
        }
        return put;
    }

    std::uintmax_t count() const { return count_; }

private:
    std::uintmax_t count_ = 0;
};

}  // namespace korvo::plugin::iostream::filter
