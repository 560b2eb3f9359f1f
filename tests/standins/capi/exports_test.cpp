// The library exports exactly the 57 names the product binds and the control entry, nothing else.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <algorithm>

namespace korvo::plugin::capi_test {
namespace {

// Runs nm over the library's dynamic symbol table and compares the defined names, sorted, with
// boundNames() plus the control entry, so that a missing, extra or repeated export fails the test.
TEST(CapiExports, ExactlyTheBoundNamesAndTheControlEntry) {
    const ToolRun nm = runTool("nm", {"-D", "--defined-only", libraryPath().string()}, libraryPath().parent_path());
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::vector<std::string> exported;
    for (const std::string& line : testsupport::splitLines(nm.out)) {
        // nm prints the name last, so the text after the final blank is the symbol.
        const std::size_t blank = line.rfind(' ');
        if (blank != std::string::npos) {
            exported.push_back(line.substr(blank + 1));
        }
    }
    std::vector<std::string> expected = boundNames();
    expected.push_back("capi_standin_control");
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected);
    EXPECT_EQ(exported.size(), 58u);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
