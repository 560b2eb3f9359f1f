#include "shared/network.h"

#include "process/exception.h"

#include "http_answer.h"

#include <QByteArray>
#include <QEventLoop>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>

namespace korvo::plugin::network {

namespace exception {

NetworkError::NetworkError(const std::string& text) : std::runtime_error(text) {}

TimeoutError::TimeoutError() : NetworkError("network timeout reached") {}

HttpError::HttpError(int status) : NetworkError("bad HTTP status: " + std::to_string(status)), status_(status) {}

AnswerTooLargeError::AnswerTooLargeError(std::size_t limit)
    : NetworkError("answer larger than " + std::to_string(limit) + " bytes") {}

}  // namespace exception

namespace {

// Whole milliseconds of the limit; a negative limit has already passed, and Qt timers take an int.
int intervalOf(const boost::posix_time::time_duration& timeout) {
    const long long milliseconds = timeout.total_milliseconds();
    return static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX));
}

// How much of the answer is taken from the connection at a time: a peer that streams without end fills no more
// memory than this beyond the answer's limit.
constexpr qint64 readAhead = 65536;

// The request: the body with its type and length, and the connection closed after the answer.
QByteArray requestText(const QUrl& target, std::string_view body, std::string_view contentType) {
    QByteArray path = target.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty()) {
        path = "/";
    }
    if (target.hasQuery()) {
        path += "?" + target.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray host = target.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) {
        host = "[" + host + "]";
    }
    if (target.port() != -1) {
        host += ":" + QByteArray::number(target.port());
    }
    QByteArray text = "POST " + path + " HTTP/1.1\r\nHost: " + host +
                      "\r\nContent-Type: " + QByteArray(contentType.data(), static_cast<int>(contentType.size())) +
                      "\r\nContent-Length: " + QByteArray::number(static_cast<qulonglong>(body.size())) +
                      "\r\nConnection: close\r\n\r\n";
    text.append(body.data(), static_cast<int>(body.size()));
    return text;
}

}  // namespace

// The exchange runs on a socket of the calling thread, not in a network thread of Qt's, so that it ends when the call
// ends: aborting a transfer of Qt's network access manager leaves it to that thread, which a peer streaming without
// end kept busy for seconds after the call, with its connection open.
std::string post(std::string_view url, std::string_view body, std::string_view contentType,
                 const boost::posix_time::time_duration& timeout, std::size_t answerLimit) {
    const QUrl target(QString::fromUtf8(url.data(), static_cast<int>(url.size())), QUrl::TolerantMode);
    const QString scheme = target.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && scheme != QLatin1String("http")) {
        KORVO_THROW(exception::NetworkError("Protocol \"" + scheme.toStdString() + "\" is unknown"));
    }
    if (target.host().isEmpty()) {
        KORVO_THROW(exception::NetworkError("Host not found"));
    }
    const std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(readAhead);
    internal::HttpAnswer answer(answerLimit);
    const QByteArray request = requestText(target, body, contentType);

    QTimer timer;
    timer.setInterval(intervalOf(timeout));
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the peer gets the whole time-out it was promised.
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto send = [&] { socket->write(request); };
    if (secure) {
        QObject::connect(static_cast<QSslSocket*>(socket.get()), &QSslSocket::encrypted, &loop, send);
    } else {
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop, send);
    }
    // Reading stops as soon as the answer is complete, too large, malformed or not a 200.
    const auto receive = [&] {
        while (socket->bytesAvailable() > 0) {
            const QByteArray block = socket->read(readAhead);
            if (!answer.feed(boost::string_view(block.constData(), static_cast<std::size_t>(block.size()))) ||
                (answer.headed() && answer.status() != 200)) {
                loop.quit();
                return false;
            }
        }
        return true;
    };
    QObject::connect(socket.get(), &QIODevice::readyRead, &loop, receive);
    QString failure;
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError) {
            failure = socket->errorString();
        } else if (receive()) {
            answer.end();
        }
        loop.quit();
    });
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, [&] {
        if (receive()) {
            answer.end();
        }
        loop.quit();
    });

    timer.start();
    const quint16 port = static_cast<quint16>(target.port(secure ? 443 : 80));
    if (secure) {
        static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(target.host(), port);
    } else {
        socket->connectToHost(target.host(), port);
    }
    loop.exec();
    const bool timedOut = !timer.isActive();
    // The connection ends with the call, whatever it was doing.
    socket->abort();

    if (timedOut) {
        KORVO_THROW(exception::TimeoutError());
    }
    // Every status but 200 is the same error.
    if (answer.headed() && answer.status() != 200) {
        KORVO_THROW(exception::HttpError(answer.status()));
    }
    if (answer.tooLarge()) {
        KORVO_THROW(exception::AnswerTooLargeError(answerLimit));
    }
    if (!failure.isEmpty()) {
        KORVO_THROW(exception::NetworkError(failure.toStdString()));
    }
    if (!answer.complete()) {
        KORVO_THROW(exception::NetworkError(answer.fault()));
    }
    return answer.body();
}

}  // namespace korvo::plugin::network
