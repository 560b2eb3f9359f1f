#include "process/error_record.h"
#include "process/exception.h"
#include "shared/platform.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace ex = korvo::plugin::exception;

namespace {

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
        threads.emplace_back([t, &torn, &wrongOwn] {
            for (int i = 0; i < 400; ++i) {
                auto code = codes[(t + i) % 4];
                ex::ApplicationException e(code);
                const std::string mine = "t" + std::to_string(t) + "-" + std::to_string(i);
                ex::setValue(e, mine);
                if (i % 3 == 0) {
                    ex::LastError::clean();
                }
                std::string record = ex::LastError().what();
                bool whole = false;
                for (auto candidate : codes) {
                    std::string prefix = std::to_string(static_cast<int>(candidate)) + " Application '" +
                                         ex::applicationCategory().message(static_cast<int>(candidate)) + "'";
                    whole = whole || record.rfind(prefix, 0) == 0;
                }
                whole = whole || record.rfind("0 Application 'Успешное выполнение операции'", 0) == 0;
                torn += whole ? 0 : 1;
                std::string expected = std::to_string(static_cast<int>(code)) + " Application '" +
                                       ex::applicationCategory().message(static_cast<int>(code)) + "': " + mine;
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

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// Other threads read the environment without a lock (the C library's time zone, OpenSSL's engines, Qt): the record
// never writes to it, so raising, attaching and resetting leave every variable and the table itself as they were.
TEST(ErrorRecordEnvironment, ErrorsLeaveTheProcessEnvironmentAlone) {
    ex::ApplicationException warmUp(ex::ApplicationErrors::generalError);
    char** const table = environ;
    const std::vector<std::string> before = environmentEntries();

    ex::ApplicationException e(ex::ApplicationErrors::fileNotFound);
    ex::setValue(e, "/tmp/a.txt");
    ex::setFileInfoValue(e, " name: \"a.txt\"");
    EXPECT_EQ(std::string(ex::LastError().what()), "20009 Application 'Файл не найден':  name: \"a.txt\",/tmp/a.txt");
    ex::LastError::clean();
    const ex::ApplicationException last(ex::ApplicationErrors::requestFormatError);

    EXPECT_EQ(environ, table);
    EXPECT_EQ(environmentEntries(), before);
    for (const std::string& entry : environmentEntries()) {
        EXPECT_NE(entry.rfind("__ex_", 0), 0u) << entry;
    }
    EXPECT_EQ(std::string(ex::LastError().what()), "20015 Application 'Ошибка формата запроса'");
}

// Child programs get the environment without the record, whatever other threads raise meanwhile.
TEST(ErrorRecordEnvironment, ChildProgramsInheritNoRecord) {
    korvo::plugin::testsupport::TempDir dir;
    const std::string seen = (dir.path() / "seen.txt").string();
    std::atomic<bool> stop{false};
    std::thread raiser([&stop] {
        for (int i = 0; !stop; ++i) {
            ex::ApplicationException e(codes[i % 4]);
            ex::setValue(e, "attached");
        }
    });
    constexpr int children = 20;
    int started = 0;
    for (int i = 0; i < children; ++i) {
        started +=
            korvo::plugin::platform::runProgram({"sh", "-c",
                                                 "printf '%s|%s|%s|%s\\n' \"${__ex_msg-none}\" \"${__ex_code-none}\" "
                                                 "\"${__ex_category-none}\" \"${__ex_string-none}\" >> \"$0\"",
                                                 seen},
                                                true) == 0
                ? 1
                : 0;
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(started, children);
    EXPECT_EQ(korvo::plugin::testsupport::splitLines(korvo::plugin::testsupport::readFile(seen)),
              std::vector<std::string>(children, "none|none|none|none"));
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

namespace {

namespace record = korvo::plugin::exception::record;

// Writing the record it already holds keeps it as it is; a record with texts attached is replaced whole, so a
// repeated write never keeps an attachment of the error before.
TEST(ErrorRecordWrite, ARepeatedWriteLeavesNothingAttached) {
    record::write("Success", "0", "Application");
    record::write("Success", "0", "Application");
    const record::Snapshot same = record::read();
    EXPECT_TRUE(same.present);
    EXPECT_EQ(same.message, "Success");

    record::attach("__ex_string", "a detail");
    record::attach("__ex_fileinfo", "a file");
    record::write("Success", "0", "Application");
    const record::Snapshot after = record::read();
    EXPECT_EQ(after.message, "Success");
    EXPECT_EQ(after.code, "0");
    EXPECT_EQ(after.category, "Application");
    EXPECT_EQ(after.text, "");
    EXPECT_EQ(after.fileInfo, "");

    record::write("Success", "1", "Application");
    EXPECT_EQ(record::read().code, "1");
}

}  // namespace
