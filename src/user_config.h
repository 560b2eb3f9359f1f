#pragma once

#include <boost/shared_ptr.hpp>

namespace korvo::plugin {

namespace format {
struct Config;
}  // namespace format

// The user configuration the host starts with: the data folder's copy, made from the default one when missing. One
// that cannot be read is kept aside beside it under a name that says so ("config.json.user.unreadable-<time>") and
// made anew from the default as on a first start, so that a damaged file never keeps the host down. Null only when
// the default configuration cannot be read either; the user's file then stays as it is.
boost::shared_ptr<format::Config> readUserConfig();

}  // namespace korvo::plugin
