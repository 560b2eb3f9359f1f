#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/utility/string_view.hpp>

#include <iosfwd>
#include <string>

namespace korvo::plugin::crypto {

// One hash computation: `create` once, then `sign` or `verify` work on the digest it made.
class IHash : private boost::noncopyable {
public:
    virtual ~IHash();

    // Hashes the whole stream and returns the digest bytes.
    virtual std::string create(std::istream& data) = 0;
    // Signs the digest with the bound key and returns the signature bytes.
    virtual std::string sign() = 0;
    virtual bool verify(boost::string_view signature) = 0;
};

}  // namespace korvo::plugin::crypto
