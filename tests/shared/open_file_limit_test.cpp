// Descriptors: a signing dialog keeps one for each document it shows. The process raises its soft limit of open files
// to what the system allows it (macOS gives a process 256); where they still run out, a document is refused with a
// 20022 that says so and names it, and once the kept documents are let go their descriptors serve again. The suite
// changes its own process's limits, so it has an executable of its own.
#include "process/exception.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "shared/platform.h"
#include "testsupport/error_code.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

class OpenFileLimitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0); }
    void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &before_); }

    bool setSoftLimit(rlim_t soft) const {
        const rlimit lowered{soft, before_.rlim_max};
        return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }

    rlim_t softLimit() const {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }

    rlimit before_{};
};

// Here the system lets a process have its hard limit; the limit is never lowered.
TEST_F(OpenFileLimitTest, TheSoftLimitIsRaisedToWhatTheSystemAllows) {
    if (before_.rlim_max <= 256) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    ASSERT_TRUE(setSoftLimit(256));
    EXPECT_EQ(platform::raiseOpenFileLimit(), before_.rlim_max);
    EXPECT_EQ(softLimit(), before_.rlim_max);
    EXPECT_EQ(platform::raiseOpenFileLimit(), before_.rlim_max);
    EXPECT_EQ(softLimit(), before_.rlim_max);
}

// What a refusal says, as the reply's error text carries it.
struct Refusal {
    int code = 0;
    std::string message;
    std::string path;
};

Refusal refusalOf(const std::function<void()>& call) {
    Refusal refusal;
    try {
        call();
    } catch (const exception::Exception& e) {
        refusal.code = e.code().value();
        if (const std::string* text = boost::get_error_info<exception::Message_>(e)) {
            refusal.message = *text;
        }
        if (const std::string* path = boost::get_error_info<exception::Path_>(e)) {
            refusal.path = *path;
        }
    }
    return refusal;
}

// Documents kept until the descriptors run out: the one refused is named with the reason, and it is kept once the
// others have been let go.
TEST_F(OpenFileLimitTest, ADocumentBeyondTheDescriptorsIsRefusedByNameAndTheyComeBack) {
    const testsupport::TempDir folder("korvo-descriptors-");
    std::vector<std::string> paths;
    for (int i = 0; i < 64; ++i) {
        paths.push_back((folder.path() / ("document " + std::to_string(i) + ".txt")).string());
        testsupport::writeFile(paths.back(), "Pay " + std::to_string(i) + " RUB\n");
    }
    // A sanitizer build checks the type of an object it has not met through a pipe, which it cannot open once
    // descriptors have run out: an error made as the refusal is made, and a kept document let go, are met first.
    refusalOf([] {
        exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
        exception::setValue(e, "met");
        KORVO_THROW(e << exception::Message_("met") << exception::Path_("met"));
    });
    { const auto met = KeptDocument::keep(FileInfo("", paths.front())); }
    int open = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
        ++open;
    }
    ASSERT_TRUE(setSoftLimit(static_cast<rlim_t>(open + 16)));

    std::vector<std::shared_ptr<const KeptDocument>> kept;
    Refusal refusal;
    std::string refused;
    for (const std::string& path : paths) {
        refusal = refusalOf([&] { kept.push_back(KeptDocument::keep(FileInfo("", path))); });
        if (refusal.code != 0) {
            refused = path;
            break;
        }
    }
    // Let go before anything is judged: a failure's report needs descriptors too.
    const std::size_t keptBefore = kept.size();
    kept.clear();
    ASSERT_FALSE(refused.empty()) << "every document was kept under the lowered limit";
    EXPECT_GT(keptBefore, 4u);
    EXPECT_EQ(refusal.code, static_cast<int>(exception::ApplicationErrors::invalidDataFormat));
    EXPECT_EQ(refusal.message, "too many documents open at once: " + refused);
    EXPECT_EQ(refusal.path, refused);

    std::shared_ptr<const KeptDocument> again;
    EXPECT_EQ(testsupport::codeOf([&] { again = KeptDocument::keep(FileInfo("", refused)); }), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), fs::file_size(refused));
}

}  // namespace
}  // namespace korvo::plugin
