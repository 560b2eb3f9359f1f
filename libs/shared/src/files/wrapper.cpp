/*
 * Turns file records and format configurations into sortable values that carry display text. For a
 * file, one constructor finds the size and hands over to the other, which derives the texts from
 * the record; the ordering compares the records first and those texts after. For a configuration,
 * type and version are kept and compared.
 */
#include "shared/wrapper.h"

#include "shared/converter_time.h"

#include <QCoreApplication>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <locale>
#include <tuple>

namespace korvo::plugin {

namespace {

std::string withCase(std::string text, bool upper) {
    const std::locale locale;
    for (char& c : text) {
        c = upper ? std::toupper(c, locale) : std::tolower(c, locale);
    }
    return text;
}

std::string titleOf(const std::string& extension) {
    std::string title = QCoreApplication::translate("QObject", "Файл").toUtf8().toStdString();
    if (!extension.empty()) {
        title += ' ';
    }
    // The dot is dropped and the rest quoted in capitals: ".pdf" adds "PDF" in quotes after the
    // translated word.
    if (extension.size() > 1 && extension.front() == '.') {
        title += '"' + withCase(extension.substr(1), true) + '"';
    }
    return title;
}

}  // namespace

Wrapper<FileInfo>::Wrapper(const FileInfo& record) : Wrapper(record, FileInfo::size(record.path, record.content)) {}

// The extension is cut from fileName, so fileName must be declared before it in the class. The
// title is set in the body, once the extension exists.
Wrapper<FileInfo>::Wrapper(const FileInfo& record, std::uint64_t size)
    : info(record),
      fileName(displayFileName(record)),
      sizeText(converter::to_size(static_cast<std::int64_t>(size), true)),
      extension(withCase(boost::filesystem::path(fileName).extension().string(), false)) {
    info.path = FileInfo::tryPath(record.path).string();
    title = titleOf(extension);
}

bool operator<(const Wrapper<FileInfo>& a, const Wrapper<FileInfo>& b) {
    if (a.info < b.info) {
        return true;
    }
    if (b.info < a.info) {
        return false;
    }
    return std::tie(a.fileName, a.sizeText, a.title, a.extension) <
           std::tie(b.fileName, b.sizeText, b.title, b.extension);
}

Wrapper<format::Config>::Wrapper(const format::Config& config)
    : type(config.format.type), version(config.format.version) {}

bool operator<(const Wrapper<format::Config>& a, const Wrapper<format::Config>& b) {
    return std::tie(a.type, a.version) < std::tie(b.type, b.version);
}

}  // namespace korvo::plugin
