#include "crypto_module/functions.h"

#include "process/exception.h"
#include "shared/file_info.h"

namespace korvo::plugin::module {

std::unique_ptr<std::istream> boundedDocument(const FileInfo& file) {
    // A file is what is read, whatever content the record also carries.
    const std::uint64_t size = file.path.empty() ? FileInfo::size(file) : FileInfo::size(file.path, {});
    if (size > maxDocumentSize) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::fileTooLarge));
    }
    return FileInfo::toRaw(file, maxDocumentSize);
}

}  // namespace korvo::plugin::module
