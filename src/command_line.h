#pragma once

#include <boost/shared_ptr.hpp>

#include <QString>
#include <QStringList>

#include <iosfwd>
#include <string>

namespace korvo::plugin {

struct UserAgent;

namespace format {
struct Config;
}  // namespace format

namespace tools {

// The user configuration (readUserConfig) for a start with "parent-window"; the value is not used.
boost::shared_ptr<format::Config> handleParentWindowOption(const QString& value);
// The user configuration (readUserConfig) for a start with "request"; the value is not used.
boost::shared_ptr<format::Config> handleRequestOption(const QString& value);
// The user configuration when the positional arguments show a browser start (one argument naming a
// "chrome-extension://" origin, or exactly two arguments); null otherwise.
boost::shared_ptr<format::Config> handlePositionalArguments(const QStringList& arguments);

}  // namespace tools

// Makes the protocol name the configuration's own "protocol" meta entry, in place of the first one it had.
void addProtocolMeta(const boost::shared_ptr<format::Config>& config, const std::string& protocol);

// Asks launchd to load this edition's launch agent; the command runs without a shell.
void loadLaunchAgent();

// The record as one compact JSON object: "user", "pc", "process".
std::ostream& operator<<(std::ostream& out, const UserAgent& agent);

}  // namespace korvo::plugin
