// The last error, message texts and time conversion.
#include "capi_fixture.h"

#include <thread>

namespace korvo::plugin::capi_test {
namespace {

class CapiSystem : public CapiTest {};

// With 0x1300 the library allocates the text and stores its address in the pointer, hence the cast
// of &text. The text is copied and then handed back to LocalFree, where null means success. For an
// unknown code the count is 0, nothing is freed and the result is empty.
std::string formatted(DWORD code, DWORD* length = nullptr) {
    char* text = nullptr;
    const DWORD count = capi().FormatMessage(0x1300, nullptr, code, 0x400, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length != nullptr) {
        *length = count;
    }
    if (count == 0) {
        return std::string();
    }
    std::string result(text);
    EXPECT_EQ(capi().LocalFree(text), nullptr);
    return result;
}

// The value 1 in seen can't be mistaken for the expected 0, so the new thread is shown to start
// without an error. Joining first makes reading seen free of a race, and the 0x66 set over there
// must not replace 0x55 here.
TEST_F(CapiSystem, TheLastErrorBelongsToTheThread) {
    capi().SetLastError(0x55);
    DWORD seen = 1;
    std::thread other([&] {
        seen = capi().GetLastError();
        capi().SetLastError(0x66);
    });
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(capi().GetLastError(), 0x55u);
}

TEST_F(CapiSystem, EveryCodeHasATextEndingInALineBreak) {
    const std::vector<DWORD> codes = {
        2,          6,          29,         50,         87,         122,        234,        259,        317,
        1223,       0x80070057, 0x80090001, 0x80090002, 0x80090003, 0x80090005, 0x80090006, 0x80090008, 0x80090009,
        0x8009000A, 0x8009000C, 0x8009000D, 0x8009000E, 0x8009000F, 0x80090010, 0x80090014, 0x80090015, 0x80090016,
        0x80090019, 0x8009001B, 0x8009001D, 0x8009001F, 0x80090020, 0x80090030, 0x80091001, 0x80091004, 0x80091007,
        0x80091008, 0x8009100C, 0x8009100E, 0x80091010, 0x80092002, 0x80092004, 0x80092005, 0x8009200B, 0x80092020,
        0x80092021, 0x80092022, 0x8009310B, 0x8010002C, 0x8010006B, 0x8010006E, 0x8010006F,
    };
    // At least one text must have a line break before its final one, which shows that breaks
    // inside a text are kept and not turned into spaces.
    bool lineBreakInside = false;
    for (DWORD code : codes) {
        DWORD length = 0;
        const std::string text = formatted(code, &length);
        ASSERT_GT(text.size(), 2u) << std::hex << code;
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        lineBreakInside = lineBreakInside || text.substr(0, text.size() - 2).find('\n') != std::string::npos;
    }
    EXPECT_TRUE(lineBreakInside);
    // Russian texts come in CP1251: "Указан" and "Операция".
    EXPECT_EQ(formatted(0x8010006B).substr(0, 6), "\xD3\xEA\xE0\xE7\xE0\xED");
    EXPECT_EQ(formatted(1223).substr(0, 8), "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF");
}

TEST_F(CapiSystem, MessageTextRefusals) {
    // A marker value that is only compared, never followed.
    char* text = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(capi().FormatMessage(0x1300, nullptr, 0x12345678, 0x400, reinterpret_cast<char*>(&text), 0, nullptr), 0u);
    EXPECT_EQ(capi().GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1)) << "the pointer stays untouched";
    char buffer[8];
    // The text is 29 characters long. Eight bytes don't hold it, so the call fails instead of
    // returning a shortened text.
    EXPECT_EQ(capi().FormatMessage(0x1200, nullptr, NTE_FAIL, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(capi().GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char large[256];
    const DWORD length = capi().FormatMessage(0x1200, nullptr, NTE_FAIL, 0, large, sizeof large, nullptr);
    EXPECT_EQ(std::string(large, length), "An internal error occurred.\r\n");
    // This is 0x1300 without the 0x1000 bit, which the accepted calls all carry.
    EXPECT_EQ(capi().FormatMessage(0x300, nullptr, NTE_FAIL, 0, large, sizeof large, nullptr), 0u);
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_PARAMETER);

    int local = 0;
    EXPECT_EQ(capi().LocalFree(nullptr), nullptr);
    // LocalFree reports failure by returning the pointer it was given, and success by returning
    // null.
    EXPECT_EQ(capi().LocalFree(&local), &local) << "memory the library did not hand out is not freed";
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CapiSystem, SystemTimesBecomeFileTimes) {
    struct TimeCase {
        SYSTEMTIME time;
        bool valid;
        unsigned long long ticks;
    };
    // The third field is the weekday, the fourth the day. Ticks are 100 ns from 1601: 1970 lies
    // 11644473600 seconds later, times 10000000. The 999 ms add 9990000 ticks. Refused are 29
    // February in a common year, month 13, a year before 1601 and hour 24.
    const std::vector<TimeCase> cases = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, true, 0ULL},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, true, 116444736000000000ULL},
        {{2024, 2, 4, 29, 23, 59, 59, 999}, true, 133537247999990000ULL},
        {{2023, 2, 0, 29, 0, 0, 0, 0}, false, 0},
        {{2024, 13, 0, 1, 0, 0, 0, 0}, false, 0},
        {{1600, 12, 0, 31, 0, 0, 0, 0}, false, 0},
        {{2024, 1, 0, 1, 24, 0, 0, 0}, false, 0},
    };
    for (TimeCase c : cases) {
        FILETIME out{};
        EXPECT_EQ(capi().SystemTimeToFileTime(&c.time, &out), c.valid ? 1 : 0) << c.time.year << "-" << c.time.month;
        if (c.valid) {
            EXPECT_EQ((static_cast<unsigned long long>(out.high) << 32) | out.low, c.ticks) << c.time.year;
        } else {
            EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    SYSTEMTIME now{};
    capi().GetSystemTime(&now);
    FILETIME ticks{};
    ASSERT_TRUE(capi().SystemTimeToFileTime(&now, &ticks));
    // Turns ticks into seconds since 1970. The comparison is signed, as either clock reading may
    // be the later one; two seconds either way are allowed.
    const unsigned long long unix =
        ((static_cast<unsigned long long>(ticks.high) << 32) | ticks.low) / 10000000ULL - 11644473600ULL;
    EXPECT_LE(static_cast<long long>(unix) - static_cast<long long>(std::time(nullptr)), 2);
    EXPECT_GE(static_cast<long long>(unix) - static_cast<long long>(std::time(nullptr)), -2);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
