/*
 * Collects the Boost.Log records written while a LogCapture lives, for tests to query by prefix,
 * severity or text. A synchronous sink takes severity and message out of each record and passes
 * them to a callback, which appends them to a store under its mutex. Queries copy the lines under
 * the same mutex and filter the copy afterwards, so they don't hold up threads that log.
 */
#include "testsupport/log_capture.h"

#include "record_sink.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::testsupport {
namespace internal {
namespace {

namespace logging = boost::log;

// With synchronized_feeding the sink frontend serialises the calls to consume, so the backend
// needs no lock of its own around take_.
class Backend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    using Take = std::function<void(logging::trivial::severity_level, const std::string&)>;

    explicit Backend(Take take) : take_(std::move(take)) {}

    void consume(const logging::record_view& record) {
        // Extraction gives an empty result when the attribute is absent or has another type; such
        // a record is passed on as info, or with empty text, and not dropped.
        const auto severity = logging::extract<logging::trivial::severity_level>("Severity", record);
        const auto message = logging::extract<std::string>("Message", record);
        take_(severity ? *severity : logging::trivial::info, message ? *message : std::string());
    }

private:
    Take take_;
};

using Sink = logging::sinks::synchronous_sink<Backend>;

}  // namespace

boost::shared_ptr<logging::sinks::sink> addRecordSink(Backend::Take take) {
    auto sink = boost::make_shared<Sink>(boost::make_shared<Backend>(std::move(take)));
    logging::core::get()->add_sink(sink);
    return sink;
}

}  // namespace internal

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
    // The callback shares ownership of the store, so the store lives as long as the sink can still
    // write to it.
    sink_ = internal::addRecordSink(
        [store = store_](boost::log::trivial::severity_level severity, const std::string& text) {
            const std::lock_guard<std::mutex> lock(store->mutex);
            store->lines.push_back({severity, text});
        });
}

LogCapture::~LogCapture() {
    // The logging core holds its own reference to the sink, which would go on collecting if it
    // were not removed here.
    boost::log::core::get()->remove_sink(boost::static_pointer_cast<boost::log::sinks::sink>(sink_));
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    const std::lock_guard<std::mutex> lock(store_->mutex);
    return store_->lines;
}

std::vector<std::string> LogCapture::texts() const {
    return texts({});
}

std::vector<std::string> LogCapture::texts(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const Line& line : lines()) {
        // An empty prefix matches every line, which the overload without arguments relies on; a
        // line shorter than the prefix never matches.
        if (line.text.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(line.text);
        }
    }
    return result;
}

int LogCapture::count(boost::log::trivial::severity_level severity, const std::string& text) const {
    int result = 0;
    for (const Line& line : lines()) {
        result += line.severity == severity && line.text == text ? 1 : 0;
    }
    return result;
}

bool LogCapture::contains(boost::log::trivial::severity_level severity, const std::string& text) const {
    return count(severity, text) > 0;
}

void LogCapture::clear() {
    const std::lock_guard<std::mutex> lock(store_->mutex);
    store_->lines.clear();
}

}  // namespace korvo::plugin::testsupport
