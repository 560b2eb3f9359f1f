#pragma once

#include <testsupport/temp_dir.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace korvo::bench {

// Writes records with namespaced, attributed and escaped Cyrillic content until the document holds about `size`
// bytes; false when it cannot. The root declares `rootNamespace` as its default namespace when one is given (every
// element is then in a namespace, as the SMEV canonical form needs), else it is in none.
inline bool writeXmlRecords(const boost::filesystem::path& file, std::size_t size,
                            const std::string& rootNamespace = std::string()) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Реестр xmlns:п=\"urn:korvo:payments\""
        << (rootNamespace.empty() ? std::string() : " xmlns=\"" + rootNamespace + "\"") << " версия=\"1\">\n";
    std::size_t written = 0;
    for (std::size_t record = 0; written < size; ++record) {
        const std::string text = "  <п:Платёж Id=\"r" + std::to_string(record) +
                                 "\" валюта=\"RUB\"><п:Получатель>Иванов Иван Иванович</п:Получатель>"
                                 "<п:Сумма>" +
                                 std::to_string(record % 100000) + ".45</п:Сумма><п:Назначение>Оплата по счёту № " +
                                 std::to_string(record) + " &amp; пени</п:Назначение></п:Платёж>\n";
        out << text;
        written += text.size();
    }
    out << "</Реестр>\n";
    return static_cast<bool>(out.flush());
}

// The 10 MB record document of a benchmark in a folder of its own, with a place for what the benchmark writes; the
// program ends with a message when it cannot be written.
struct XmlRecordsFile {
    explicit XmlRecordsFile(const std::string& rootNamespace = std::string()) {
        if (!writeXmlRecords(document, 10u * 1000 * 1000, rootNamespace)) {
            std::fprintf(stderr, "cannot write %s\n", document.c_str());
            std::exit(1);
        }
        size = boost::filesystem::file_size(document);
    }

    plugin::testsupport::TempDir folder;
    boost::filesystem::path document = folder.path() / "document.xml";
    boost::filesystem::path output = folder.path() / "output.xml";
    std::size_t size = 0;
};

}  // namespace korvo::bench
