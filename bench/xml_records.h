#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <fstream>
#include <string>

namespace korvo::bench {

// Records with namespaced, attributed and escaped Cyrillic content until the document holds about `size` bytes;
// every element is in a namespace, as the SMEV canonical form needs. False when it cannot be written.
inline bool writeRecords(const boost::filesystem::path& file, std::size_t size) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Реестр xmlns=\"urn:korvo:registry\" "
           "xmlns:п=\"urn:korvo:payments\" версия=\"1\">\n";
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

}  // namespace korvo::bench
