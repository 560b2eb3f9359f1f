#include "crypto_module/request_database.h"

#include "shared/log_text.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace korvo::plugin::module::requests {
namespace {

const char* const databaseType = "QSQLITE";
constexpr mode_t privateMode = 0600;

// The table as the first version of the file made it; stored files keep this layout (the misspelt "interger" still
// gives the column integer affinity).
const char* const createTable =
    "CREATE TABLE csrData                                                (                               "
    "                    id integer PRIMARY KEY AUTOINCREMENT,                                           "
    "         publicKey VARCHAR(255),                                                    providerType int"
    "eger,                                                    providerName VARCHAR(255),                 "
    "                                   container VARCHAR(1024),                                         "
    "           request text,                                                    exportable interger,    "
    "                                                createdAt integer NOT NULL                          "
    "                     );";

const char* const insertRow =
    "INSERT INTO csrData (publicKey, providerType, providerName, container, request, exportable, createdAt) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

const char* const selectRow = "SELECT * FROM csrData WHERE container != '' AND ? LIKE publicKey || '%'";

// Requests handled at the same time would race to create the table of a new file; one at a time in the process.
std::mutex& databaseMutex() {
    static std::mutex mutex;
    return mutex;
}

// A connection of its own for one call, removed again at the end: Qt's connections may not be shared between
// threads.
class Connection {
public:
    explicit Connection(const boost::filesystem::path& file)
        : name_(QStringLiteral("korvo-csr-%1").arg(counter().fetchAndAddRelaxed(1))) {
        QSqlDatabase database = QSqlDatabase::addDatabase(databaseType, name_);
        database.setDatabaseName(QString::fromStdString(file.string()));
        // Another process may hold the file for a moment.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        open_ = database.open();
        if (!open_) {
            BOOST_LOG_TRIVIAL(warning) << "crypto: setDatabaseName failed";
        }
    }
    ~Connection() { QSqlDatabase::removeDatabase(name_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return open_; }
    // Queries live inside the connection's lifetime.
    QSqlQuery query() const { return QSqlQuery(QSqlDatabase::database(name_, false)); }

private:
    static QAtomicInteger<quint64>& counter() {
        static QAtomicInteger<quint64> value;
        return value;
    }

    QString name_;
    bool open_ = false;
};

bool execute(QSqlQuery& query) {
    if (query.exec()) {
        return true;
    }
    BOOST_LOG_TRIVIAL(warning) << "crypto: query.exec failed";
    return false;
}

// The file is the user's alone, whatever the umask: a new one is made so before SQLite opens it (its journals take
// the file's mode), and one an earlier version left readable to others is closed to them.
void makePrivate(const boost::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, privateMode);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != privateMode) {
            ::fchmod(fd, privateMode);
        }
        ::close(fd);
    }
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

bool record(const boost::filesystem::path& file, const Row& row) {
    const std::lock_guard<std::mutex> lock(databaseMutex());
    boost::system::error_code error;
    const bool existed = boost::filesystem::exists(boost::filesystem::status(file, error));
    makePrivate(file);
    const Connection connection(file);
    if (!connection.open()) {
        if (!existed) {
            // The empty file made for it would pass for a database without the table from now on.
            boost::filesystem::remove(file, error);
        }
        return false;
    }
    {
        if (!existed) {
            QSqlQuery create = connection.query();
            // When this fails the insert below fails too.
            if (!create.exec(QString::fromLatin1(createTable))) {
                BOOST_LOG_TRIVIAL(warning) << "crypto: query.exec failed";
            }
        }
        QSqlQuery query = connection.query();
        if (!query.prepare(insertRow)) {
            BOOST_LOG_TRIVIAL(warning) << "crypto: query.exec failed";
            return false;
        }
        query.addBindValue(text(row.publicKey));
        query.addBindValue(static_cast<qlonglong>(row.providerType));
        query.addBindValue(text(row.providerName));
        query.addBindValue(text(row.container));
        query.addBindValue(text(row.request));
        query.addBindValue(row.exportable ? 1 : 0);
        query.addBindValue(static_cast<qlonglong>(row.createdAt));
        if (!execute(query)) {
            return false;
        }
    }
    BOOST_LOG_TRIVIAL(info) << "crypto: created csrData:\npublicKey: " << row.publicKey
                            << "\ncontainer: " << converter::to_log_text(row.container)
                            << "\nproviderName: " << converter::to_log_text(row.providerName);
    return true;
}

std::optional<Row> find(const boost::filesystem::path& file, const std::string& publicKeyText) {
    const std::lock_guard<std::mutex> lock(databaseMutex());
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::status(file, error))) {
        return std::nullopt;
    }
    const Connection connection(file);
    if (!connection.open()) {
        return std::nullopt;
    }
    QSqlQuery query = connection.query();
    if (!query.prepare(selectRow)) {
        BOOST_LOG_TRIVIAL(warning) << "crypto: query.exec failed";
        return std::nullopt;
    }
    query.addBindValue(text(publicKeyText));
    if (!execute(query) || !query.next()) {
        return std::nullopt;
    }
    Row row;
    row.publicKey = query.value("publicKey").toString().toStdString();
    row.providerType = query.value("providerType").toLongLong();
    row.providerName = query.value("providerName").toString().toStdString();
    row.container = query.value("container").toString().toStdString();
    row.request = query.value("request").toString().toStdString();
    row.exportable = query.value("exportable").toLongLong() != 0;
    row.createdAt = query.value("createdAt").toLongLong();
    return row;
}

}  // namespace korvo::plugin::module::requests
