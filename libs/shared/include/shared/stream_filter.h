#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/char_traits.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/utility/string_view.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ios>
#include <iosfwd>

// Character filters for Boost.Iostreams chains; each works in reading and in writing chains.
namespace korvo::plugin::iostream::filter {

namespace detail {

// A set of byte values, looked up in constant time.
class CharSet {
public:
    explicit CharSet(boost::string_view chars) {
        for (char c : chars) {
            members_[static_cast<unsigned char>(c)] = true;
        }
    }
    bool contains(char c) const { return members_[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 256> members_{};
};

}  // namespace detail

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

// Ends the data at the first stop character, which itself is never passed on; stays stopped until closed for reading.
class StreamInterrupter {
public:
    using char_type = char;
    struct category : boost::iostreams::dual_use,
                      boost::iostreams::filter_tag,
                      boost::iostreams::multichar_tag,
                      boost::iostreams::closable_tag {};

    explicit StreamInterrupter(boost::string_view stops) : stops_(stops) {}

    template <typename Source>
    std::streamsize read(Source& source, char* s, std::streamsize n) {
        if (stopped_) {
            return -1;
        }
        const std::streamsize got = boost::iostreams::read(source, s, n);
        if (got <= 0) {
            return got;
        }
        const std::streamsize kept = untilStop(s, got);
        if (kept < got) {
            stopped_ = true;
            return kept == 0 ? -1 : kept;
        }
        return got;
    }

    template <typename Sink>
    std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
        if (stopped_) {
            return n;
        }
        const std::streamsize kept = untilStop(s, n);
        std::streamsize done = 0;
        while (done < kept) {
            const std::streamsize put = boost::iostreams::write(sink, s + done, kept - done);
            if (put <= 0) {
                return done > 0 ? done : put;
            }
            done += put;
        }
        stopped_ = kept < n;
        return n;
    }

    template <typename Device>
    void close(Device&, std::ios_base::openmode which) {
        if (which & std::ios_base::in) {
            stopped_ = false;
        }
    }

    bool stopped() const { return stopped_; }

private:
    std::streamsize untilStop(const char* s, std::streamsize n) const {
        return std::find_if(s, s + n, [this](char c) { return stops_.contains(c); }) - s;
    }

    detail::CharSet stops_;
    bool stopped_ = false;
};

// Drops every character of a given set, keeping the order of the others.
class CharRemover {
public:
    using char_type = char;
    struct category : boost::iostreams::dual_use, boost::iostreams::filter_tag, boost::iostreams::multichar_tag {};

    explicit CharRemover(boost::string_view drop) : drop_(drop) {}

    template <typename Source>
    std::streamsize read(Source& source, char* s, std::streamsize n) {
        for (;;) {
            const std::streamsize got = boost::iostreams::read(source, s, n);
            if (got <= 0) {
                return got;
            }
            const std::streamsize kept = std::remove_if(s, s + got, [this](char c) { return drop_.contains(c); }) - s;
            if (kept > 0) {
                return kept;
            }
        }
    }

    template <typename Sink>
    std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
        for (std::streamsize i = 0; i < n; ++i) {
            if (!drop_.contains(s[i]) && !boost::iostreams::put(sink, s[i])) {
                return i;
            }
        }
        return n;
    }

private:
    detail::CharSet drop_;
};

}  // namespace korvo::plugin::iostream::filter
