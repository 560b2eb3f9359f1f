// Forced failures, forced sizes, the faults file of processes the test did not start, and the trace.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

#include <capi_standin/control.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace korvo::plugin::capi_test {
namespace {

// Drives fault injection through control commands and through a faults file in the root, then
// checks what the bound calls return, which last error they leave and what happens to their
// outputs. A rule is set first, the matching call follows, and later calls show when the rule has
// run out. The faults file tests also depend on time, because looks at the file are spaced by
// CAPI_STANDIN_FAULTS_LOOK_MS. The trace test redirects standard error for a while and searches
// the captured text.
class CapiFaults : public CapiTest {};

// Gives the last error of one acquire, or 0 when it succeeds. A handle that was opened is released
// at once, so callers have nothing to clean up.
DWORD acquireError(const std::string& container, DWORD flags) {
    DWORD error = 0;
    const HCRYPTPROV handle = CapiTest::acquire(container, "", 80, flags, &error);
    if (handle != 0) {
        capi().CryptReleaseContext(handle, 0);
    }
    return error;
}

TEST_F(CapiFaults, FailRulesSelectSkipAndCount) {
    makeContainer(80, "Target");
    // The when value is matched against the flags: the acquire with flags 0 passes and leaves the
    // rule in place for the one with flags 8.
    controlOk("fail CryptAcquireContextW error=1223 when=8");
    EXPECT_EQ(acquireError("Target", 0), 0u) << "another selector passes";
    // Starts non-zero, so the 0 checked below must have been written by the failing call.
    HCRYPTPROV handle = 42;
    const std::wstring name = L"Brand new";
    EXPECT_FALSE(capi().CryptAcquireContextW(&handle, name.c_str(), nullptr, 80, 8));
    EXPECT_EQ(capi().GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(handle, 0u) << "outputs take their failure value";
    EXPECT_FALSE(fs::exists(containerFolder("cryptopro", "Brand new"))) << "a forced failure does nothing";
    EXPECT_EQ(acquireError("Brand new", 8), 0u) << "one call by default";

    // Four calls follow: the first is skipped, the second and third fail, and the fourth finds the
    // rule used up.
    controlOk("fail CryptGenKey error=0x8010006E skip=1 count=2");
    const HCRYPTPROV context = acquire("Target", "", 80, 0);
    const auto generate = [&] {
        HCRYPTKEY key = 0;
        const BOOL ok = capi().CryptGenKey(context, AT_SIGNATURE, 0, &key);
        if (ok) {
            capi().CryptDestroyKey(key);
        }
        return ok ? 0u : capi().GetLastError();
    };
    EXPECT_EQ(generate(), 0u);
    EXPECT_EQ(generate(), SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(generate(), SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(generate(), 0u);

    controlOk("fail CryptGenKey error=0 count=always");
    for (int i = 0; i < 3; ++i) {
        // A known last error is planted before each call, so the 0 read afterwards can only come
        // from the rule.
        capi().SetLastError(5);
        HCRYPTKEY key = 9;
        EXPECT_FALSE(capi().CryptGenKey(context, AT_SIGNATURE, 0, &key));
        EXPECT_EQ(capi().GetLastError(), 0u) << "error 0 is allowed";
        EXPECT_EQ(key, 0u);
    }
    // A rule with count=always does not run out, so it has to be cleared before a key can be
    // generated again.
    controlOk("fail.clear");
    EXPECT_EQ(generate(), 0u);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));

    controlOk("fail FormatMessage error=87");
    char* text = nullptr;
    EXPECT_EQ(capi().FormatMessage(0x1300, nullptr, NTE_FAIL, 0x400, reinterpret_cast<char*>(&text), 0, nullptr), 0u);
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(text, nullptr);
}

// The rules in turn lack an error, give one that is not a number, lack the byte count, carry an
// unknown setting and name no function.
TEST_F(CapiFaults, MalformedRulesAreRefused) {
    for (const char* rule : {"fail CryptGenKey", "fail CryptGenKey error=x", "size CryptGetProvParam when=4",
                             "fail CryptGenKey error=1 colour=red", "fail"}) {
        EXPECT_EQ(control(rule).code, E_INVALIDARG) << rule;
    }
}

TEST_F(CapiFaults, SizeRulesAnswerTheNextSizeQueryOnly) {
    const HCRYPTPROV context = acquire("", "", 80, 0xF0000040);
    // The rule waits for a size query on the parameter chosen by when=4. The PP_VERSION query
    // leaves it alone, the first PP_NAME query uses it up, and the second gets the real 37.
    controlOk("size CryptGetProvParam bytes=102401 when=4");
    DWORD size = 0;
    EXPECT_TRUE(capi().CryptGetProvParam(context, PP_VERSION, nullptr, &size, 0));
    EXPECT_EQ(size, 4u) << "another parameter";
    EXPECT_TRUE(capi().CryptGetProvParam(context, PP_NAME, nullptr, &size, 0));
    EXPECT_EQ(size, 102401u);
    Bytes name(64);
    // size still holds the forced 102401 and must be set back to the true capacity of the buffer
    // before the fill.
    size = 64;
    EXPECT_TRUE(capi().CryptGetProvParam(context, PP_NAME, name.data(), &size, 0)) << "the fill works normally";
    EXPECT_EQ(size, 37u);
    EXPECT_TRUE(capi().CryptGetProvParam(context, PP_NAME, nullptr, &size, 0));
    EXPECT_EQ(size, 37u);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiFaults, TheFaultsFileServesProcessesTheTestDidNotStart) {
    makeContainer(80, "Remote");
    // Each line of the file uses the syntax of a control command, and a line starting with # is a
    // comment.
    testsupport::writeCapiFaults(
        root(), "# rules of an end-to-end test\nfail CryptAcquireContextW error=0x80090030 count=always when=0\n");
    EXPECT_EQ(acquireError("Remote", 0), NTE_DEVICE_NOT_READY);
    EXPECT_EQ(acquireError("Remote", 0), NTE_DEVICE_NOT_READY);
    // A rewritten file replaces the rules it held.
    testsupport::writeCapiFaults(root(), "fail.clear\nsize CryptGetProvParam bytes=1 when=4\n");
    EXPECT_EQ(acquireError("Remote", 0), 0u);
    const HCRYPTPROV context = acquire("Remote", "", 80, 0);
    DWORD size = 0;
    EXPECT_TRUE(capi().CryptGetProvParam(context, PP_NAME, nullptr, &size, 0));
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    fs::remove(root() / "faults");
    // Waits one look interval, so that the next call looks again and notices that the file is
    // gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(CAPI_STANDIN_FAULTS_LOOK_MS));
    EXPECT_EQ(acquireError("Remote", 0), 0u);
}

// Opens of the root's faults file, from the inotify descriptor's queued events.
int faultsFileOpens(int watch) {
    int opens = 0;
    // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        // The descriptor is non-blocking, so an empty queue makes read return -1 and ends the loop
        // instead of hanging the test.
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0) {
            return opens;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The watch is on the directory, so an event for an entry carries its name. An event
            // for the directory itself has len 0 and no name to compare.
            if (event->len > 0 && std::strcmp(event->name, "faults") == 0) {
                ++opens;
            }
            // Records vary in length: a fixed header, then len bytes that hold the name and its
            // padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST_F(CapiFaults, ABlockByBlockHashDoesNotOpenTheFaultsFileAtEachBlock) {
    // The rule names a call this test does not make, so the file exists without disturbing the
    // hashing.
    testsupport::writeCapiFaults(root(), "fail CryptGenKey error=1223\n");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the file is written, so the write itself is not counted as an open.
    ASSERT_GE(::inotify_add_watch(watch, root().c_str(), IN_OPEN), 0);
    const auto start = std::chrono::steady_clock::now();
    const HCRYPTPROV context = acquire("", "", 80, CRYPT_VERIFYCONTEXT);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(capi().CryptCreateHash(context, CALG_GR3411_2012_256, 0, 0, &hash));
    Bytes block(4096, 0x5A);
    constexpr int blocks = 2000;
    for (int i = 0; i < blocks; ++i) {
        ASSERT_TRUE(capi().CryptHashData(hash, block.data(), static_cast<DWORD>(block.size()), 0));
    }
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Read before the descriptor is closed, because closing it discards the queued events.
    const int opens = faultsFileOpens(watch);
    ::close(watch);
    // Looks are at least an interval apart.
    const auto looks = elapsed / std::chrono::milliseconds(CAPI_STANDIN_FAULTS_LOOK_MS) + 1;
    EXPECT_GE(opens, 1) << "the file is still looked at";
    // Dividing the durations gives a whole number: a run of 3.5 intervals allows 3 + 1 = 4 opens,
    // the extra one being the look at the start.
    EXPECT_LE(opens, looks) << blocks << " blocks in "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

// Standard error of this process, captured into a file for the scope's life.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path& file) : file_(file) {
        // The duplicate keeps the original standard error reachable while descriptor 2 points at
        // the file.
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so that later output goes to the real standard error.
    std::string finish() {
        restore();
        return testsupport::readFile(file_);
    }

private:
    // Can run twice, from finish() and from the destructor; saved_ becomes -1 after the first run
    // and makes the second do nothing.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    fs::path file_;
    int saved_ = -1;
};

TEST_F(CapiFaults, TheTraceNamesCallsAndNeverAPin) {
    makeContainer(80, "Traced", "pin=SecretPin42");
    controlOk("trace on");
    StderrCapture capture(work("trace.txt"));
    const HCRYPTPROV context = acquire("Traced", "", 80, 0);
    std::string pin = "SecretPin42";
    capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(pin.data()), 0);
    std::string wrong = "WrongPin43";
    capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(wrong.data()), 0);
    capi().CryptReleaseContext(context, 0);
    // The result is ignored, since only the trace matters here: this command carries two PINs in
    // its text and neither may show up.
    control("container.pin type=80 name=Traced pin=OtherPin44 old=SecretPin42");
    const std::string trace = capture.finish();
    controlOk("trace off");
    EXPECT_NE(trace.find("capi-standin: CryptAcquireContextW succeeded"), std::string::npos) << trace;
    EXPECT_NE(trace.find("capi-standin: CryptSetProvParam failed, last error 0x8010006B"), std::string::npos) << trace;
    for (const char* secret : {"SecretPin42", "WrongPin43", "OtherPin44"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace korvo::plugin::capi_test
