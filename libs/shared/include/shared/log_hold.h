#pragma once

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/weak_ptr.hpp>

namespace korvo::plugin {

// The attribute that records logged under a LogHold carry; its value is the address of the hold's LogHoldTicket
// as an integer (std::uintptr_t), not as a pointer: attribute values are copied into records, which may outlive the
// hold, and nothing but the sink may follow it. The sink follows it while it consumes the record, on the thread that
// made it and so within the hold's life: the sink must stay synchronous, since an asynchronous one would follow it on
// another thread, after the hold may have ended.
inline constexpr char logHeldAttribute[] = "Held";

// What a log that keeps the lines of a hold offers for its end.
class HeldLineWriter {
public:
    // Writes the lines it keeps as if they had not been held, or leaves that to the thread writing at the time.
    virtual void writeHeld() = 0;

protected:
    ~HeldLineWriter() = default;
};

// Where a log that keeps lines of a hold leaves word of it, on the hold's own thread.
struct LogHoldTicket {
    boost::weak_ptr<HeldLineWriter> writer;
};

// While a hold lives, the lines below error that its thread logs wait in the log instead of being written as they
// come; they are written when the hold ends, or earlier with other lines or by the log's timer. A request's reply
// goes out first and the lines about it are written after, off the reply's way. The log's crash handlers still write
// them. Holds may nest; the outermost one writes.
class LogHold {
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

private:
    LogHoldTicket ticket_;
    boost::log::attribute_set::iterator attribute_;
    bool outermost_ = false;
};

}  // namespace korvo::plugin
