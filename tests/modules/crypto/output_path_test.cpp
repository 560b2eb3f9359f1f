// Which paths are one output: the one rule that a request's own outputs and inputs and the requests of the process are
// told apart by, under the macOS rule of names and under Linux's, on a real folder.
#include "outputs/output_path.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>

namespace korvo::plugin::module::outputs {
namespace {

namespace fs = boost::filesystem;

constexpr platform::NameRule macosRule{true, true};
constexpr platform::NameRule linuxRule{false, false};

// "Счёт.p7s" with its "ё" composed (NFC) or decomposed (NFD), and "СЧЁТ.p7s".
const std::string invoice = "\u0421\u0447\u0451\u0442.p7s";
const std::string invoiceDecomposed = "\u0421\u0447\u0435\u0308\u0442.p7s";
const std::string invoiceCapitals = "\u0421\u0427\u0401\u0422.p7s";

// Paths to one folder however spelled, its names under each rule, and files that one path or another names.
TEST(OutputPathTest, PathsAreOneOutputWhenTheyNameOneEntryOrOneFile) {
    const testsupport::TempDir root;
    const fs::path folder = root.path() / "docs";
    testsupport::writeFile(folder / "signed.p7s", "a signature");
    fs::create_hard_link(folder / "signed.p7s", folder / "second-name.p7s");
    fs::create_symlink(folder / "signed.p7s", folder / "link.p7s");
    fs::create_symlink(folder, root.path() / "folder-link");
    testsupport::writeFile(root.path() / "other" / "signed.p7s", "another signature");
    const struct {
        const char* name;
        fs::path a;
        fs::path b;
        bool macos;
        bool linux;
    } rows[] = {
        {"the same path", folder / "doc.p7s", folder / "doc.p7s", true, true},
        {"through a dot", folder / "doc.p7s", folder / "." / "doc.p7s", true, true},
        {"through a double slash", folder / "doc.p7s", fs::path(folder.string() + "//doc.p7s"), true, true},
        {"through a link to the folder", folder / "doc.p7s", root.path() / "folder-link" / "doc.p7s", true, true},
        {"through the folder and back", folder / "doc.p7s", folder / ".." / "docs" / "doc.p7s", true, true},
        {"another name", folder / "doc.p7s", folder / "other.p7s", false, false},
        {"Cyrillic in another case", folder / invoice, folder / invoiceCapitals, true, false},
        {"composed and decomposed", folder / invoice, folder / invoiceDecomposed, true, false},
        {"a second name of the file (a hard link)", folder / "signed.p7s", folder / "second-name.p7s", true, true},
        {"a link to the file", folder / "link.p7s", folder / "signed.p7s", true, true},
        {"the same name in another folder", folder / "signed.p7s", root.path() / "other" / "signed.p7s", false, false},
        {"in a folder that is missing, through a dot", root.path() / "missing" / "doc.p7s",
         root.path() / "missing" / "." / "doc.p7s", true, true},
        {"in a folder that is missing, another name", root.path() / "missing" / "doc.p7s",
         root.path() / "missing" / "other.p7s", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [rule, same] : {std::pair{macosRule, row.macos}, std::pair{linuxRule, row.linux}}) {
            const OutputPath a(row.a, rule);
            const OutputPath b(row.b, rule);
            EXPECT_EQ(a.sameAs(b), same) << (rule.caseFolded ? "the macOS rule" : "the Linux rule");
            EXPECT_EQ(b.sameAs(a), same) << (rule.caseFolded ? "the macOS rule" : "the Linux rule");
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::module::outputs
