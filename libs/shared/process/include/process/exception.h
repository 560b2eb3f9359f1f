#pragma once

#include "process/export.h"

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace korvo::plugin::exception {

// Context values attached to an error before it is thrown.
using Path_ = boost::error_info<struct PathTag, std::string>;
using Module_ = boost::error_info<struct ModuleTag, std::string>;
using Method_ = boost::error_info<struct MethodTag, std::string>;
using Message_ = boost::error_info<struct MessageTag, std::string>;
using Responce_ = boost::error_info<struct ResponceTag, std::string>;

// General codes of the "Application" category.
enum class ApplicationErrors : int {
    success = 0,
    generalError = 20001,
    sessionInterrupted = 20002,
    cancelledByUser = 20003,
    moduleNotLoaded = 20004,
    methodNotFound = 20005,
    dataNotFound = 20006,
    fileIdNotSet = 20007,
    fileNameNotSet = 20008,
    fileNotFound = 20009,
    unsupportedConversion = 20010,
    outputDataCorrupted = 20012,
    notImplemented = 20013,
    tsaConnectionError = 20014,
    requestFormatError = 20015,
    tsaRefused = 20016,
    timestampCheckError = 20017,
    timestampUnknownError = 20018,
    notEnoughDiskSpace = 20019,
    checksumMismatch = 20020,
    fileTooLarge = 20021,
    invalidDataFormat = 20022,
    responseTooLarge = 20023,
    fileCreationError = 20024,
};

KORVO_PROCESS_API const std::error_category& applicationCategory();
KORVO_PROCESS_API std::error_code make_error_code(ApplicationErrors code);
KORVO_PROCESS_API std::error_condition make_error_condition(ApplicationErrors code);

// The texts an error describes itself with: message, code and category, and the values attached to it.
struct KORVO_PROCESS_API ErrorRecord {
    std::string message;
    std::string code;
    std::string category;
    std::string fileInfo;
    std::string text;

    // "code category 'message'" followed by ": " and the non-empty attached values joined by ",".
    std::string compose() const;
};

class Exception;

// Texts that an error composes on request, kept as long as the error: each distinct text is stored once, so the
// pointer one thread got stays valid while another thread asks again. A copy of an error starts with none.
class KORVO_PROCESS_API ErrorTexts {
public:
    ErrorTexts() = default;
    ErrorTexts(const ErrorTexts&) noexcept {}
    ErrorTexts& operator=(const ErrorTexts&) noexcept { return *this; }

    // The kept text equal to `text`, stored first when there is none yet.
    const char* keep(std::string text) const;

private:
    mutable std::mutex mutex_;
    mutable std::forward_list<std::string> texts_;
};

// Attaches a text to the error being prepared ("__ex_string"); call after construction, before the throw. A text
// longer than 1,024 bytes is cut there, on a character boundary, and ends with "...".
KORVO_PROCESS_API void setValue(const Exception& e, const std::string& text);
// Attaches a file description to the error being prepared ("__ex_fileinfo"), cut as above.
KORVO_PROCESS_API void setFileInfoValue(const Exception& e, const std::string& description);

// Base of the system's coded errors. Constructing one rewrites the process-wide last-error record; the object
// also keeps its own copy of what it wrote, so its texts stay its own whatever other threads raise meanwhile.
// The hierarchy is exported from this one shared library: one type identity per process, so an error thrown in
// one deliverable is caught by its type in another.
class KORVO_PROCESS_API Exception : public std::system_error, public boost::exception {
public:
    explicit Exception(const std::error_code& code);
    ~Exception() noexcept override;

    // The composed text of this error followed by its throw site.
    const char* what() const noexcept override;
    // The message of this error.
    virtual const char* error() const noexcept;

    // The composed text of this error, without the throw site.
    std::string composed() const;
    const ErrorRecord& record() const noexcept { return *own_; }

protected:
    // For what() and error() of this class and its subclasses: the text, kept for the life of this object.
    const char* keepText(std::string text) const noexcept;

private:
    friend void setValue(const Exception& e, const std::string& text);
    friend void setFileInfoValue(const Exception& e, const std::string& description);

    std::shared_ptr<ErrorRecord> own_;
    ErrorTexts texts_;
};

// An error of the "Application" category.
class KORVO_PROCESS_API ApplicationException : public Exception {
public:
    explicit ApplicationException(ApplicationErrors code);
    ~ApplicationException() noexcept override;
};

// An error with a code of the "Xml" category (or any other).
class KORVO_PROCESS_API XmlException : public Exception {
public:
    explicit XmlException(const std::error_code& code);
    ~XmlException() noexcept override;
};

// The process-wide last-error record read back as one text.
class KORVO_PROCESS_API LastError : public std::exception {
public:
    ~LastError() noexcept override;
    const char* what() const noexcept override;
    const char* error() const;
    // Drops the attached texts and records success.
    static void clean();
};

}  // namespace korvo::plugin::exception

namespace std {
template <>
struct is_error_code_enum<korvo::plugin::exception::ApplicationErrors> : true_type {};
}  // namespace std

// Throws an error with the current source file, line and short function name as its throw site.
#define KORVO_THROW(e) ::boost::throw_exception((e), ::boost::source_location(__FILE__, __LINE__, __func__))
