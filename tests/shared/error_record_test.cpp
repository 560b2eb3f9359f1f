/*
 * Stresses the process-wide error record and the texts of single errors from several threads. One
 * test raises errors while reading the record, one starts child programs while writers replace it,
 * and one reads a shared error in parallel. Threads only count mismatches in atomics, and the main
 * thread joins them before it checks the totals.
 */
#include "error_record/error_record.h"
#include "shared/exception.h"
#include "shared/platform.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ex = korvo::plugin::exception;

namespace {

// The first test indexes this with (t + i) % 4, so the array must keep at least four entries, and
// a fifth would be accepted in the record but never raised.
const ex::ApplicationErrors codes[] = {ex::ApplicationErrors::generalError, ex::ApplicationErrors::fileNotFound,
                                       ex::ApplicationErrors::requestFormatError,
                                       ex::ApplicationErrors::responseTooLarge};

// Many threads raise, attach and read at once: every read of the process record must be one whole record
// (message, code and category of one error), and every error must keep describing itself.
TEST(ErrorRecordConcurrency, RecordIsNeverTornAndErrorsKeepTheirOwnTexts) {
    std::atomic<int> torn{0};
    std::atomic<int> wrongOwn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads run; the
        // counters are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([t, &torn, &wrongOwn] {
            for (int i = 0; i < 400; ++i) {
                auto code = codes[(t + i) % 4];
                ex::ApplicationException e(code);
                const std::string mine = "t" + std::to_string(t) + "-" + std::to_string(i);
                ex::setValue(e, mine);
                if (i % 3 == 0) {
                    ex::LastError::clean();
                }
                // Another thread may have replaced the record by now, so its text need not belong
                // to e. It is copied into a string before the temporary LastError goes away.
                std::string record = ex::LastError().what();
                bool whole = false;
                for (auto candidate : codes) {
                    std::string prefix = std::to_string(static_cast<int>(candidate)) + " Application '" +
                                         ex::applicationCategory().message(static_cast<int>(candidate)) + "'";
                    // rfind with position 0 is a starts-with test. The value after the prefix is
                    // left out because it depends on which thread wrote last.
                    whole = whole || record.rfind(prefix, 0) == 0;
                }
                // Any thread may just have cleaned the record, so the success text counts as whole
                // too.
                whole = whole || record.rfind("0 Application 'Успешное выполнение операции'", 0) == 0;
                torn += whole ? 0 : 1;
                std::string expected = std::to_string(static_cast<int>(code)) + " Application '" +
                                       ex::applicationCategory().message(static_cast<int>(code)) + "': " + mine;
                // With t = 0 and i = 1 the code is fileNotFound and composed() must be "20009
                // Application 'Файл не найден': t0-1"; what() may carry more after that.
                wrongOwn += e.composed() == expected && std::string(e.what()).rfind(expected, 0) == 0 ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(wrongOwn.load(), 0);
}

// Child programs started while other threads rewrite the record inherit a whole record, never one half removed: the
// spawn copies the environment under the record's lock.
TEST(ErrorRecordConcurrency, ChildProgramsInheritAWholeRecord) {
    namespace record = korvo::plugin::exception::record;
    korvo::plugin::testsupport::TempDir dir;
    const std::string seen = (dir.path() / "seen.txt").string();
    // Written before the writers start, so that even the first child finds a complete record.
    record::write("a", "1", "x");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&stop] {
            for (long i = 0; !stop; ++i) {
                if (i % 2 == 0) {
                    record::write("a", "1", "x");
                } else {
                    record::write("b", "2", "y");
                }
            }
        });
    }
    constexpr int children = 150;
    int started = 0;
    for (int i = 0; i < children; ++i) {
        // Failures are counted instead of asserted here: leaving the test while the writers are
        // still joinable would terminate the process. The path follows the script as an extra
        // argument, which sh -c exposes as $0, so it needs no quoting inside the script.
        started +=
            korvo::plugin::platform::runProgram(
                {"sh", "-c", "printf '%s|%s|%s\\n' \"$__ex_msg\" \"$__ex_code\" \"$__ex_category\" >> \"$0\"", seen},
                true) == 0
                ? 1
                : 0;
    }
    // Must come before the joins, as the writers loop until they see it.
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(started, children);
    const std::vector<std::string> lines =
        korvo::plugin::testsupport::splitLines(korvo::plugin::testsupport::readFile(seen));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(children));
    int torn = 0;
    for (const std::string& line : lines) {
        // A mix such as "a|2|x", or a missing part as in "|1|x", counts as torn.
        torn += line == "a|1|x" || line == "b|2|y" ? 0 : 1;
    }
    EXPECT_EQ(torn, 0);
}

}  // namespace

namespace {

// Threads that read the texts of one shared error (a reply being built while the error is logged) each get the
// whole text, and no thread's reading disturbs another's.
TEST(ErrorRecordConcurrency, ThreadsReadingOneErrorGetStableTexts) {
    ex::ApplicationException error(ex::ApplicationErrors::fileNotFound);
    ex::setValue(error, "/tmp/a.txt");
    const std::string what = error.what();
    const std::string message = error.error();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Both pointers are fetched before either is compared, so a call to error() that
                // disturbed the text behind what() would show up.
                const char* seenWhat = error.what();
                const char* seenMessage = error.error();
                if (what != seenWhat || message != seenMessage) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(what, "20009 Application 'Файл не найден': /tmp/a.txt");
}

}  // namespace
