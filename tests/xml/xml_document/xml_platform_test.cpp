#include <testsupport/files.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <dlfcn.h>

#include <future>
#include <string>

namespace {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

// One loaded copy of the probe library: its own copy of the XML library, like one edition's crypto module. Like a
// plug-in it stays loaded until the process ends.
class ProbeCopy {
public:
    explicit ProbeCopy(const fs::path& file) {
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        if (handle != nullptr) {
            probe_ = reinterpret_cast<int (*)()>(::dlsym(handle, "korvo_xml_probe"));
            stop_ = reinterpret_cast<void (*)()>(::dlsym(handle, "korvo_xml_probe_stop"));
        }
        EXPECT_TRUE(probe_ != nullptr && stop_ != nullptr) << file;
    }

    // Starts the copy's platform user on first use, then parses, queries and writes a document.
    int run() const { return probe_ != nullptr ? probe_() : -1; }
    // Ends the copy's use of the platforms, as the end of the process ends the module's.
    void stop() const {
        if (stop_ != nullptr) {
            stop_();
        }
    }

private:
    int (*probe_)() = nullptr;
    void (*stop_)() = nullptr;
};

// Xerces clears its memory manager when it really terminates.
bool platformRunning() {
    return xercesc::XMLPlatformUtils::fgMemoryManager != nullptr;
}

class XmlPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(platformRunning()); }

    // A fresh copy of the probe library in a folder of its own, as each edition's modules folder holds one.
    fs::path copy() {
        const fs::path target = folder.path() / std::to_string(++copies) / fs::path(KORVO_XML_PROBE).filename();
        fs::create_directories(target.parent_path());
        fs::copy_file(KORVO_XML_PROBE, target);
        return target;
    }

    testsupport::TempDir folder;
    int copies = 0;
};

TEST_F(XmlPlatformTest, TwoCopiesStartThePlatformsOnceAndTheLastOneStopsThem) {
    const ProbeCopy korvo(copy());
    EXPECT_EQ(korvo.run(), 0);
    EXPECT_TRUE(platformRunning());
    const ProbeCopy tavrin(copy());
    EXPECT_EQ(tavrin.run(), 0);
    korvo.stop();
    EXPECT_TRUE(platformRunning());  // the other copy still works with them
    EXPECT_EQ(tavrin.run(), 0);
    tavrin.stop();
    EXPECT_FALSE(platformRunning());
    // A copy loaded later starts them again.
    const ProbeCopy later(copy());
    EXPECT_EQ(later.run(), 0);
    EXPECT_TRUE(platformRunning());
    later.stop();
    EXPECT_FALSE(platformRunning());
}

TEST_F(XmlPlatformTest, TwoCopiesStartingOnTwoThreadsAtOnceShareOneStart) {
    for (int round = 0; round < 3; ++round) {
        const ProbeCopy korvo(copy());
        const ProbeCopy tavrin(copy());
        std::promise<void> go;
        const std::shared_future<void> start = go.get_future().share();
        auto first = std::async(std::launch::async, [&] {
            start.wait();
            return korvo.run();
        });
        auto second = std::async(std::launch::async, [&] {
            start.wait();
            return tavrin.run();
        });
        go.set_value();
        ASSERT_EQ(first.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        ASSERT_EQ(second.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(first.get(), 0) << "round " << round;
        EXPECT_EQ(second.get(), 0) << "round " << round;
        korvo.stop();
        tavrin.stop();
        EXPECT_FALSE(platformRunning()) << "round " << round;
    }
}

}  // namespace
