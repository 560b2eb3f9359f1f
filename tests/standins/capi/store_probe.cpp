// A second process for the store tests: opens a system store through libcapi20 beside it, finds a certificate by
// thumbprint and prints its friendly name and key-provider link.
#include "capi_library.h"

#include <cstdio>
#include <string>

using namespace korvo::plugin::capi_test;

namespace {

// Expects a non-null, zero-terminated string and writes one to three bytes per character. For
// example U+0418 takes the middle branch: 0x418 >> 6 is 0x10, giving 0xD0, and the low six bits
// 0x18 give 0x98.
std::string utf8(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        const auto point = static_cast<char32_t>(*text);
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

// Asks for the size first, then fetches into a buffer of that size. A failure in either call gives
// an empty result, which main treats as a property to skip, not as an error.
Bytes property(PCCERT_CONTEXT certificate, DWORD id) {
    DWORD size = 0;
    if (!capi().CertGetCertificateContextProperty(certificate, id, nullptr, &size)) {
        return {};
    }
    Bytes buffer(size);
    if (!capi().CertGetCertificateContextProperty(certificate, id, buffer.data(), &size)) {
        return {};
    }
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: capi_store_probe <store> <thumbprint>\n");
        // Exit code 2 means wrong usage, while 1 means the store or certificate could not be
        // opened or found, with the API's code printed on standard output.
        return 2;
    }
    const HCERTSTORE store = capi().CertOpenSystemStore(0, argv[1]);
    if (store == nullptr) {
        std::printf("error\topen %08X\n", capi().GetLastError());
        return 1;
    }
    // Turns the hexadecimal argument into bytes two digits at a time: "A1b2" becomes 0xA1, 0xB2.
    // std::stoul throws if a pair does not start with a hexadecimal digit.
    const Bytes thumbprint = [&] {
        Bytes bytes;
        const std::string text = argv[2];
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }();
    // Borrows the thumbprint's memory, so the vector has to live through the search.
    CRYPTOAPI_BLOB hash{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
    const PCCERT_CONTEXT certificate = capi().CertFindCertificateInStore(store, 0x10001, 0, 0x10000, &hash, nullptr);
    if (certificate == nullptr) {
        std::printf("error\tfind %08X\n", capi().GetLastError());
        return 1;
    }
    const Bytes friendly = property(certificate, 11);
    if (!friendly.empty()) {
        std::printf("friendly\t%s\n", utf8(reinterpret_cast<const wchar_t*>(friendly.data())).c_str());
    }
    const Bytes link = property(certificate, 2);
    if (!link.empty()) {
        // The structure lies at the start of the buffer and its string pointers lead into the same
        // buffer, so link must stay alive until the line is printed.
        const auto& info = *reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(link.data());
        std::printf("container\t%s\nprovider\t%s\ntype\t%u\nkeyspec\t%u\n", utf8(info.container).c_str(),
                    utf8(info.provider).c_str(), info.providerType, info.keySpec);
    }
    // The certificate is released before the store it came from. By now everything printed has
    // been copied into local buffers.
    capi().CertFreeCertificateContext(certificate);
    capi().CertCloseStore(store, 0);
    return 0;
}
