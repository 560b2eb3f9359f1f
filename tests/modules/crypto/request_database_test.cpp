/*
 * Checks record() and find() on a database file in a temporary folder made anew for each test.
 * Rows go in through record() and come back either through find() or through Reader, a separate
 * SQLite connection that looks at the stored file itself. The cases run from the table's exact
 * text and the file's mode to lookup order, a file lacking the table, and threads writing at once.
 */
#include "crypto_module/request_database.h"

#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin::module::requests {
namespace {

namespace fs = boost::filesystem;
using boost::log::trivial::warning;

// The tests compare these fixed values after reading them back. The creation time needs more than
// 32 bits, so a narrowed integer on the way in or out would show.
Row sampleRow(const std::string& publicKey, const std::string& container) {
    Row row;
    row.publicKey = publicKey;
    row.providerType = 80;
    row.providerName = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
    row.container = container;
    row.request = "MIIBVDCCAQECAQAw";
    row.exportable = false;
    row.createdAt = 1765700000123;
    return row;
}

// The table's statement as stored files carry it: the layout of the first version, blank runs included.
std::string storedTableStatement() {
    // The statement is compared character for character, so each blank run and type spelling here
    // has to stay. These 52 blanks follow every definition but the last, which has 47 before the
    // closing parenthesis.
    const std::string column(52, ' ');
    std::string text = "CREATE TABLE csrData" + std::string(48, ' ') + "(" + std::string(51, ' ');
    for (const char* definition :
         {"id integer PRIMARY KEY AUTOINCREMENT,", "publicKey VARCHAR(255),", "providerType integer,",
          "providerName VARCHAR(255),", "container VARCHAR(1024),", "request text,", "exportable interger,"}) {
        text += definition + column;
    }
    return text + "createdAt integer NOT NULL" + std::string(47, ' ') + ")";
}

// Reads the file as a peer would, through a connection of the test's own.
class Reader {
public:
    explicit Reader(const fs::path& file) {
        // Qt keeps connections by name for the whole process, so only one Reader may live at a
        // time. The local handle ends with the constructor, which leaves none open when the
        // destructor removes the name.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "reader");
        database.setDatabaseName(QString::fromStdString(file.string()));
        EXPECT_TRUE(database.open());
    }
    ~Reader() { QSqlDatabase::removeDatabase("reader"); }

    // Values come in the order of the SELECT's columns. A statement that fails marks the test
    // failed and gives an empty list, so callers assert the size before indexing.
    std::vector<std::vector<QVariant>> rows(const QString& sql) const {
        QSqlQuery query(QSqlDatabase::database("reader"));
        EXPECT_TRUE(query.exec(sql));
        std::vector<std::vector<QVariant>> result;
        while (query.next()) {
            std::vector<QVariant> values;
            for (int i = 0; i < query.record().count(); ++i) {
                values.push_back(query.value(i));
            }
            result.push_back(values);
        }
        return result;
    }
};

class RequestDatabaseTest : public ::testing::Test {
protected:
    testsupport::TempDir folder;
    // Initialised from folder, so it must stay declared after it. Only the path is set here; no
    // file exists yet.
    fs::path file = folder.path() / "csr.db";
};

TEST_F(RequestDatabaseTest, TheFirstRecordMakesTheTableAsStoredFilesHaveIt) {
    ASSERT_TRUE(record(file, sampleRow("0A0201", "korvo-1")));
    // Spliced into an INSERT, this text would close the string and drop the table.
    Row exportable = sampleRow("FF", "it's \"quoted\"'); DROP TABLE csrData; --");
    exportable.exportable = true;
    ASSERT_TRUE(record(file, exportable));

    const Reader reader(file);
    const auto schema = reader.rows("SELECT sql FROM sqlite_master WHERE name = 'csrData'");
    ASSERT_EQ(schema.size(), 1u);
    // SQLite keeps the statement without its closing semicolon.
    EXPECT_EQ(schema[0][0].toString().toStdString(), storedTableStatement());

    const auto rows = reader.rows(
        "SELECT id, publicKey, providerType, providerName, container, request, exportable, createdAt FROM csrData "
        "ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].toString(), "0A0201");
    EXPECT_EQ(rows[0][2].toLongLong(), 80);
    EXPECT_EQ(rows[0][4].toString(), "korvo-1");
    EXPECT_EQ(rows[0][6].toLongLong(), 0);
    EXPECT_EQ(rows[0][7].toLongLong(), 1765700000123);
    // Quotes are values, not SQL.
    EXPECT_EQ(rows[1][4].toString().toStdString(), exportable.container);
    EXPECT_EQ(rows[1][6].toLongLong(), 1);
}

// The database is the user's alone whatever the umask, also a file an earlier version left readable to others.
TEST_F(RequestDatabaseTest, TheFileIsPrivate) {
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    // Under this mask a file created with 0666 would come out as 0644, so 0600 cannot come from
    // the umask.
    const mode_t previous = ::umask(022);
    // A failed ASSERT would leave the test here, with the changed umask still set for the whole
    // process.
    EXPECT_TRUE(record(file, sampleRow("0A0201", "korvo-1")));
    ::umask(previous);
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(record(file, sampleRow("0B", "korvo-2")));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(find(file, "0B"));
}

TEST_F(RequestDatabaseTest, FindTakesTheFirstRowWithAContainerWhoseKeyPrefixesTheText) {
    EXPECT_FALSE(find(file, "0A0201").has_value());
    EXPECT_FALSE(fs::exists(file)) << "a lookup does not make the file";

    ASSERT_TRUE(record(file, sampleRow("0a02", "")));
    ASSERT_TRUE(record(file, sampleRow("0a02", "first")));
    // This key is the longer prefix of the text looked up below, yet "first" is expected: row
    // order decides, not length.
    ASSERT_TRUE(record(file, sampleRow("0A0201", "second")));

    const auto found = find(file, "0A0201FFEE");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->container, "first") << "the row without a container is skipped, letters compare case aside";
    EXPECT_EQ(found->providerName, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    EXPECT_EQ(found->createdAt, 1765700000123);
    EXPECT_FALSE(find(file, "0B").has_value());
    // A key text with LIKE's wildcards matches nothing it should not.
    EXPECT_FALSE(find(file, "%").has_value());
}

TEST_F(RequestDatabaseTest, AFileWithoutTheTableGivesAWarningAndNoRow) {
    {
        // The inner block ends the handle before its connection is removed by name.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "other");
        database.setDatabaseName(QString::fromStdString(file.string()));
        ASSERT_TRUE(database.open());
        QSqlQuery(database).exec("CREATE TABLE other (x integer)");
    }
    QSqlDatabase::removeDatabase("other");
    const testsupport::LogCapture log;
    EXPECT_FALSE(record(file, sampleRow("01", "c")));
    // Counted before find() runs, so the one warning is record()'s.
    EXPECT_EQ(log.count(warning, "crypto: query.exec failed"), 1);
    EXPECT_FALSE(find(file, "01").has_value());
}

TEST_F(RequestDatabaseTest, EightConcurrentRecordsOnANewFileGiveEightRows) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The threads race to create both file and table. Copying i gives each its own key, "00"
        // to "07".
        threads.emplace_back([this, i] { EXPECT_TRUE(record(file, sampleRow("0" + std::to_string(i), "c"))); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const Reader reader(file);
    // A lost row would leave seven keys.
    EXPECT_EQ(reader.rows("SELECT DISTINCT publicKey FROM csrData").size(), 8u);
}

}  // namespace
}  // namespace korvo::plugin::module::requests
