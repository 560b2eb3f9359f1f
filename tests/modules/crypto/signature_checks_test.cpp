// The request checks and size limits of "signature" and "signatureV2", before any key is touched. These tests run
// without the CryptoAPI library and without a signing certificate: a request that passes every check reaches
// signing, which answers 30014 for the missing certificate.
#include "crypto_module/functions.h"

#include "process/exception.h"
#include "shared/message.h"

#include "testsupport/files.h"
#include "testsupport/request_data.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

constexpr int reachedSigning = 30014;

struct Answer {
    int code = 0;
    std::string text;  // the composed error text
};

Answer signature(const std::string& data, bool isV2 = false) {
    auto message = boost::make_shared<format::Message>();
    message->method.data = data;
    try {
        internal::signature(boost::weak_ptr<Session>(), message, isV2);
    } catch (const exception::Exception& e) {
        return {e.code().value(), e.composed()};
    }
    return {};
}

// A file of that size whose bytes are never written (sparse), so hundreds of megabytes cost nothing.
std::string sparse(const fs::path& folder, const std::string& name, std::uint64_t size) {
    const fs::path file = folder / name;
    std::ofstream(file.string(), std::ios::binary).flush();
    fs::resize_file(file, size);
    return file.string();
}

using testsupport::jsonText;

std::string byPath(const std::string& path, const std::string& extra = {}) {
    return "{\"path\":" + jsonText(path) + extra + "}";
}

std::string inlineFile(std::size_t size, const std::string& extra = {}) {
    return "{\"content\":" + jsonText(std::string(size, 'a')) + extra + "}";
}

std::string request(const std::vector<std::string>& files, const std::string& rest) {
    return "{\"files\":" + testsupport::jsonList(files) + rest + "}";
}

std::vector<std::string> times(std::size_t count, const std::string& file) {
    return std::vector<std::string>(count, file);
}

struct Case {
    std::string name;
    std::function<std::string(const fs::path& folder)> data;
    int code;
    std::string textHas;  // a part of the composed error text, when it matters
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class SignatureChecks : public ::testing::TestWithParam<Case> {
protected:
    testsupport::TempDir folder_;
};

TEST_P(SignatureChecks, AnswerWithTheirCodeBeforeAnythingIsSigned) {
    const Answer answer = signature(GetParam().data(folder_.path()));
    EXPECT_EQ(answer.code, GetParam().code) << answer.text;
    EXPECT_NE(answer.text.find(GetParam().textHas), std::string::npos) << answer.text;
    // Nothing was written beside the inputs.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        const std::string extension = entry.path().extension().string();
        EXPECT_TRUE(extension != ".sig" && extension != ".p7s") << entry.path();
    }
}

const std::string detached = R"(,"type":"detached")";
const std::string attached = R"(,"type":"attached")";
constexpr std::uint64_t limit = 104857600;

INSTANTIATE_TEST_SUITE_P(
    Limits, SignatureChecks,
    ::testing::Values(
        Case{"detached_200MB_by_path",
             [](const fs::path& f) { return request({byPath(sparse(f, "big.bin", 200 * 1024 * 1024))}, detached); },
             reachedSigning, ""},
        Case{"attached_at_the_file_limit",
             [](const fs::path& f) { return request({byPath(sparse(f, "at.bin", limit))}, attached); }, reachedSigning,
             ""},
        Case{"attached_one_byte_past_the_file_limit",
             [](const fs::path& f) { return request({byPath(sparse(f, "past.bin", limit + 1))}, attached); }, 20021,
             "20021 Application"},
        // Ten inline files of 1 000 000 bytes estimate 10 102 400 bytes of reply; an eleventh 11 112 640.
        Case{"ten_inline_attached_files",
             [](const fs::path&) { return request(times(10, inlineFile(1000000)), attached); }, reachedSigning, ""},
        Case{"eleven_inline_attached_files",
             [](const fs::path&) { return request(times(11, inlineFile(1000000)), attached); }, 20023,
             "20023 Application"},
        // Only 10240 bytes count for an inline detached file: 1024 of them make exactly 10485760.
        Case{"1024_inline_detached_files",
             [](const fs::path&) { return request(times(1024, inlineFile(1)), detached); }, reachedSigning, ""},
        Case{"1025_inline_detached_files",
             [](const fs::path&) { return request(times(1025, inlineFile(1)), detached); }, 20023, ""},
        // An inline detached file's own size counts neither for the file limit nor for the reply.
        Case{"inline_detached_file_past_the_reply_limit",
             [](const fs::path&) { return request({inlineFile(11000000)}, detached); }, reachedSigning, ""},
        // A temp file adds a third of its size once more: 7 900 000 + 10240 + 2 633 333 is past the reply limit,
        // the same bytes inline without "temp" are not.
        Case{"inline_file_under_the_reply_limit",
             [](const fs::path&) { return request({inlineFile(7900000)}, attached); }, reachedSigning, ""},
        Case{"temp_file_over_the_reply_limit",
             [](const fs::path&) { return request({inlineFile(7900000, R"(,"contentEncoding":"temp")")}, attached); },
             20023, ""},
        // The file limit is checked before the reply estimate.
        Case{"temp_file_past_the_file_limit",
             [](const fs::path& f) {
                 return request({byPath(sparse(f, "huge.bin", limit + 1), R"(,"contentEncoding":"temp")")}, attached);
             },
             20021, ""},
        // A file given by path that is not temp only meets the file limit; one that is temp counts into the reply.
        Case{"temp_file_by_path",
             [](const fs::path& f) {
                 return request({byPath(sparse(f, "temp.bin", 7900000), R"(,"contentEncoding":"temp")")}, attached);
             },
             20023, ""}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Files, SignatureChecks,
    ::testing::Values(Case{"neither_path_nor_content",
                           [](const fs::path&) { return request({R"({"id":"1","name":"contract.pdf"})"}, detached); },
                           20009, "contract.pdf"},
                      Case{"missing_path",
                           [](const fs::path& f) { return request({byPath((f / "missing.pdf").string())}, detached); },
                           20009, "missing.pdf"},
                      Case{"missing_path_with_content",
                           [](const fs::path& f) {
                               return request({byPath((f / "missing.pdf").string(), R"(,"content":"YQ==")")}, detached);
                           },
                           20009, ""},
                      Case{"empty_file",
                           [](const fs::path& f) { return request({byPath(sparse(f, "empty.bin", 0))}, detached); },
                           20006, "20006 Application"},
                      Case{"folder",
                           [](const fs::path& f) {
                               fs::create_directory(f / "folder");
                               return request({byPath((f / "folder").string())}, detached);
                           },
                           20009, ""},
                      // The system would read "n3.tx" and the output would be named after the whole text.
                      Case{"path_holding_a_nul",
                           [](const fs::path& f) {
                               sparse(f, "n3.tx", 10);
                               return request({byPath((f / "n3.tx").string() + std::string("\0t.txt", 6))}, detached);
                           },
                           20009, ""},
                      // The file is what is signed: its size counts, not the length of the content beside it.
                      Case{"path_and_content",
                           [](const fs::path& f) {
                               return request({byPath(sparse(f, "big.bin", limit + 1), R"(,"content":"YQ==")")},
                                              attached);
                           },
                           20021, "20021 Application"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Types, SignatureChecks,
    ::testing::Values(
        Case{"type_in_other_letter_case",
             [](const fs::path&) { return request({inlineFile(4)}, R"(,"type":"Attached")"); }, 30022,
             "30022 Crypto 'Тип подписи не поддерживается': Attached"},
        Case{"type_in_other_letter_case_and_a_missing_file",
             [](const fs::path& f) { return request({byPath((f / "no").string())}, R"(,"type":"Attached")"); }, 20009,
             ""},
        Case{"parameter_without_id",
             [](const fs::path& f) {
                 return request({byPath((f / "no").string())}, R"(,"filesSignParams":[{"id":"","type":"detached"}])");
             },
             20007, ""},
        Case{"parameter_without_type",
             [](const fs::path&) {
                 return request({inlineFile(4, R"(,"id":"a")")}, R"(,"filesSignParams":[{"id":"a","type":""}])");
             },
             30012, ""},
        Case{"parameter_of_an_unknown_type",
             [](const fs::path&) {
                 return request({inlineFile(4, R"(,"id":"a")")}, R"(,"filesSignParams":[{"id":"a","type":"cms"}])");
             },
             30022, ": cms"},
        Case{"no_type_and_a_parameter_per_file",
             [](const fs::path&) {
                 return request(
                     {inlineFile(4, R"(,"id":"a")"), inlineFile(4, R"(,"id":"b")"), inlineFile(4, R"(,"id":"a")")},
                     R"(,"filesSignParams":[{"id":"a","type":"detached"},{"id":"b","type":"attached"}])");
             },
             reachedSigning, ""},
        Case{"no_type_and_a_file_without_parameter",
             [](const fs::path&) {
                 return request({inlineFile(4, R"(,"id":"a")"), inlineFile(4, R"(,"id":"b")"), inlineFile(4)},
                                R"(,"filesSignParams":[{"id":"a","type":"detached"},{"id":"b","type":"attached"}])");
             },
             30012, ""},
        Case{"no_type_and_no_parameters", [](const fs::path&) { return request({inlineFile(4)}, ""); }, 30012, ""},
        // The parameter's type decides the limits: a detached file by parameter has none.
        Case{"detached_by_parameter",
             [](const fs::path& f) {
                 return request({byPath(sparse(f, "big.bin", limit + 1), R"(,"id":"a")")},
                                R"(,"type":"attached","filesSignParams":[{"id":"a","type":"detached"}])");
             },
             reachedSigning, ""},
        Case{"unknown_provider", [](const fs::path&) { return request({inlineFile(4)}, R"(,"provider":"Nobody")"); },
             30004, ""}),
    [](const auto& info) { return info.param.name; });

// XML signatures pass the checks to signing; a request for the dialog passes them to the dialog.
INSTANTIATE_TEST_SUITE_P(
    NotBuiltYet, SignatureChecks,
    ::testing::Values(Case{"xml_signature",
                           [](const fs::path&) { return request({inlineFile(4)}, R"(,"type":"xmldsig")"); },
                           reachedSigning, ""},
                      Case{"xml_signature_by_parameter",
                           [](const fs::path&) {
                               return request({inlineFile(4, R"(,"id":"a")"), inlineFile(4, R"(,"id":"b")")},
                                              R"(,"type":"detached","filesSignParams":[{"id":"b","type":"xmldsig"}])");
                           },
                           reachedSigning, ""},
                      Case{"dialog_with_a_file_without_name",
                           [](const fs::path&) {
                               return request({inlineFile(4)}, detached + R"(,"visualization":{"persistent":"no"})");
                           },
                           20008, ""},
                      Case{"dialog_persistent_true",
                           [](const fs::path&) {
                               return request({inlineFile(4, R"(,"name":"a.txt")")},
                                              detached + R"(,"visualization":{"persistent":"1"})");
                           },
                           30025, ""},
                      // The dialog opens only once the certificate the request names has been read; without the
                      // CryptoAPI library its look-up in the store fails first, and no dialog is asked for.
                      Case{"dialog_reads_the_named_certificate_first",
                           [](const fs::path&) {
                               return request({inlineFile(4, R"(,"name":"a.txt")")},
                                              detached + R"(,"visualization":{"persistent":"false"})" +
                                                  R"(,"certificate":{"content":"bm90IGEgY2VydGlmaWNhdGU="})");
                           },
                           30004, ""},
                      Case{"no_dialog",
                           [](const fs::path&) {
                               return request({inlineFile(4)}, detached + R"(,"visualization":{"persistent":""})");
                           },
                           reachedSigning, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvo::plugin
