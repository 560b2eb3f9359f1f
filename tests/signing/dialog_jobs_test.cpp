// Error replies of the signing dialog's jobs: the reply's code, composed text and message come from the job's own
// exception, whatever another thread raised meanwhile.
#include "signing_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/message.h"
#include "shared/worker.h"
#include "signing/dialog_jobs.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <QObject>

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <thread>

namespace korvo::plugin::signing_test {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using exception::ApplicationErrors;
using exception::ApplicationException;
using ui::internal::createErrorMessage;

// Each call builds a fresh message with code, error and result unset, so nothing one case writes
// can reach the next. The method type "signature" matters: the log check below expects it as the
// line's prefix.
boost::shared_ptr<format::Message> request() {
    auto message = boost::make_shared<format::Message>();
    message->id = "sign-1";
    message->method.type = "signature";
    message->method.data = R"({"files":[]})";
    return message;
}

// Throws the error and catches it again, so the pointer holds an exception that really went
// through KORVO_THROW, as one from a job does. Taking E by its own type keeps the thrown type from
// being cut down to a base class.
template <class E>
std::exception_ptr raised(const E& error) {
    try {
        KORVO_THROW(error);
    } catch (...) {
        // The pointer keeps the exception alive after the handler ends, so a test can pass it on
        // later or read it after another thread has failed.
        return std::current_exception();
    }
}

TEST(DialogJobsTest, ErrorRepliesFromTheJobsOwnException) {
    ApplicationException notFound(ApplicationErrors::fileNotFound);
    // The attached text shows up after the colon in errorMessage, while the short error text stays
    // without it.
    exception::setValue(notFound, "/tmp/отчёт.xml");
    const struct {
        const char* what;
        std::exception_ptr error;
        // The reply's code can differ from the number that opens errorMessage:
        // ApplicationErrors::success composes "0 Application ...", yet the reply carries 20001.
        const char* code;
        const char* errorMessage;
        const char* error_;
    } cases[] = {
        {"a crypto error", raised(CryptoException(CryptoErrors::CertificateNotInStore)), "30019",
         "30019 Crypto 'Сертификат отсутствует в хранилище'", "Сертификат отсутствует в хранилище"},
        {"an application error with its attached text", raised(notFound), "20009",
         "20009 Application 'Файл не найден': /tmp/отчёт.xml", "Файл не найден"},
        {"a system error of code 0 is never a success reply", raised(ApplicationException(ApplicationErrors::success)),
         "20001", "0 Application 'Успешное выполнение операции'", "Успешное выполнение операции"},
        {"a plain standard error", std::make_exception_ptr(std::runtime_error("token unplugged")), "20001",
         "20001 Application 'Общая ошибка': token unplugged", "token unplugged"},
        {"anything else", std::make_exception_ptr(42), "20001", "20001 Application 'Общая ошибка'", "Общая ошибка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the count of one line below covers this case's reply alone.
        const testsupport::LogCapture log;
        auto message = request();
        // A result set beforehand shows that building an error reply leaves the method's result
        // and data alone.
        message->method.result = "kept";
        createErrorMessage(c.error, message);
        EXPECT_EQ(message->code, c.code);
        EXPECT_EQ(message->errorMessage, c.errorMessage);
        EXPECT_EQ(message->error, c.error_);
        EXPECT_EQ(message->method.result, "kept");
        EXPECT_EQ(message->method.data, R"({"files":[]})");
        const auto lines = log.lines();
        // Must stop the test on failure, as lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, boost::log::trivial::error);
        EXPECT_EQ(lines[0].text.rfind("signature: ", 0), 0u) << lines[0].text;
    }
}

TEST(DialogJobsTest, AnotherThreadsErrorNeverReplacesTheJobs) {
    const std::exception_ptr own = raised(CryptoException(CryptoErrors::PrivateKeyNotFound));
    // Another request fails on another thread after this job did: the process-wide last error is now that one.
    std::thread other([] {
        ApplicationException later(ApplicationErrors::tsaConnectionError);
        exception::setValue(later, "http://tsa.invalid");
    });
    // Joining first makes the order certain: the other error is recorded before the reply is
    // built.
    other.join();
    // Without this check the test could pass merely because the last error had never changed. The
    // other thread throws nothing; creating the exception and attaching its value is enough.
    ASSERT_NE(std::string(exception::LastError().what()).find("20014"), std::string::npos);

    auto message = request();
    createErrorMessage(own, message);
    EXPECT_EQ(message->code, "30001");
    EXPECT_EQ(message->errorMessage, "30001 Crypto 'Не найден закрытый ключ'");
    EXPECT_EQ(message->error, "Не найден закрытый ключ");
}

TEST(DialogJobsTest, JobErrorsReachTheMessageOnlyWhileTheDialogLives) {
    const auto runJob = [](QObject* dialog, const boost::shared_ptr<format::Message>& message, bool& finished) {
        auto* worker =
            new Worker<int>(dialog, []() -> int { KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed)); });
        // Would write "[]" if it ran, so the empty result checked below shows that a failed job
        // skips it.
        worker->addResultHandler([message](int) { message->method.result = "[]"; });
        worker->setErrorHandler([message](const std::exception_ptr& error) { createErrorMessage(error, message); });
        // The flag is held by reference and must outlive the worker's handlers; the message is
        // shared and needs no such care.
        worker->setFinallyHandler([&finished] { finished = true; });
        worker->start();
    };

    auto dialog = std::make_unique<QObject>();
    auto message = request();
    bool finished = false;
    runJob(dialog.get(), message, finished);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(message->code, "30017");
    EXPECT_EQ(message->error, "Ошибка авторизации на токене");
    EXPECT_TRUE(message->method.result.empty());

    // A dialog that is gone before its job ends gets nothing written.
    auto late = request();
    bool lateFinished = false;
    runJob(dialog.get(), late, lateFinished);
    // No events are processed between the start and this point, so the job may be running or
    // already done when its dialog goes.
    dialog.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
    // Lets anything the job queued be delivered first; otherwise the fields below could be empty
    // only because nothing had arrived yet.
    ASSERT_TRUE(waitForPendingEvents()) << "the job's end still queued";
    EXPECT_TRUE(late->code.empty());
    EXPECT_TRUE(late->error.empty());
    EXPECT_FALSE(lateFinished);
}

}  // namespace
}  // namespace korvo::plugin::signing_test
