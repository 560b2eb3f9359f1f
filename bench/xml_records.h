#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace korvo::bench {

// Payment records in the namespace bound to "п", with attributes and escaped Cyrillic content, until `size` bytes
// are written; returns how many were.
inline std::size_t writePayments(std::ostream& out, std::size_t size) {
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
    return written;
}

// Records with namespaced, attributed and escaped Cyrillic content until the document holds about `size` bytes;
// every element is in a namespace, as the SMEV canonical form needs. False when it cannot be written.
inline bool writeRecords(const boost::filesystem::path& file, std::size_t size) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Реестр xmlns=\"urn:korvo:registry\" "
           "xmlns:п=\"urn:korvo:payments\" версия=\"1\">\n";
    writePayments(out, size);
    out << "</Реестр>\n";
    return static_cast<bool>(out.flush());
}

// A SMEV message of about `size` bytes: the element with the Id "signed" holding about `signedSize` bytes of
// records, an attachment of records making up the rest, and the empty element that receives the signatures. The
// signed element alone, with the namespaces it uses, goes to `element` as a document of its own. False when either
// cannot be written.
inline bool writeSmevMessage(const boost::filesystem::path& file, const boost::filesystem::path& element,
                             std::size_t size, std::size_t signedSize) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    std::ofstream alone(element.string(), std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Сообщение xmlns:ns=\"urn:korvo:smev\" "
           "xmlns=\"urn:korvo:registry\" xmlns:п=\"urn:korvo:payments\">\n<Данные Id=\"signed\">\n";
    alone << "<Данные xmlns=\"urn:korvo:registry\" xmlns:п=\"urn:korvo:payments\" Id=\"signed\">\n";
    std::ostringstream records;
    const std::size_t signedBytes = writePayments(records, signedSize);
    out << records.str() << "</Данные>\n<Вложение>\n";
    alone << records.str() << "</Данные>\n";
    writePayments(out, size > signedBytes ? size - signedBytes : 0);
    out << "</Вложение>\n<ns:Подписи/>\n</ns:Сообщение>\n";
    return static_cast<bool>(out.flush()) && static_cast<bool>(alone.flush());
}

}  // namespace korvo::bench
