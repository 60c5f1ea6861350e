#pragma once
// A page's WebSocket in a test: Qt's WebSocket client with the token in
// its cookie, keeping what the server sent, message by message.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>

#include <string>
#include <vector>

namespace vesper::test {

// A page's WebSocket with what it has been sent, message by message.
class Page final {
public:
    QWebSocket socket;
    std::vector<QJsonObject> messages;
    int closeCode = -1;

    // cookie: "vesper_token_<port>=<token>".
    Page(const QString& url, const QByteArray& cookie, const QByteArray& origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(
            &socket, &QWebSocket::disconnected, &socket, [this] { closeCode = socket.closeCode(); });
        QNetworkRequest request { QUrl(url) };
        request.setRawHeader("Cookie", cookie);
        if (!origin.isEmpty())
            request.setRawHeader("Origin", origin);
        socket.open(request);
    }
    void send(const QJsonObject& message)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // The texts of console n's lines so far, in the order sent.
    std::vector<std::string> lines(int console) const
    {
        std::vector<std::string> texts;
        for (const QJsonObject& m : messages)
            if (m.value(QStringLiteral("type")) == QStringLiteral("lines")
                && m.value(QStringLiteral("console")).toInt() == console)
                for (const QJsonValue& line : m.value(QStringLiteral("lines")).toArray())
                    texts.push_back(line.toArray().at(2).toString().toStdString());
        return texts;
    }
    const QJsonObject* last(const char* type) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->value(QStringLiteral("type")).toString() == QLatin1String(type))
                return &*it;
        return nullptr;
    }
};

} // namespace vesper::test
