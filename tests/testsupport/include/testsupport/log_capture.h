#pragma once

#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// Collects every Boost.Log record written while it lives, from this image and from loaded plug-ins alike.
class LogCapture {
public:
    struct Line {
        boost::log::trivial::severity_level severity;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // The texts of the lines, in order.
    std::vector<std::string> texts() const;
    // The texts of the lines that begin with the prefix, in order.
    std::vector<std::string> texts(const std::string& prefix) const;
    // How many lines have exactly this text and severity.
    int count(boost::log::trivial::severity_level severity, const std::string& text) const;
    // Whether a line has exactly this text and severity.
    bool contains(boost::log::trivial::severity_level severity, const std::string& text) const;
    void clear();

    struct Store {
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };

private:
    std::shared_ptr<Store> store_;
    boost::shared_ptr<void> sink_;
};

}  // namespace korvo::plugin::testsupport
