#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a port of the system's choice) for
// the update check's tests: it reads each request whole (headers and the
// Content-Length body), records it, and answers as the test's answer
// function says: at once, never (a stalled server, until release), or with
// the connection closed. Runs on the test's thread; stopped with the object.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

struct SeenRequest {
  QByteArray method;
  QByteArray target;                   // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

struct Answer {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool stall = false;  // keep the connection open without a word

  static Answer ok(const QByteArray& body) {
    Answer a;
    a.body = body;
    a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/rss+xml")));
    return a;
  }
  static Answer withStatus(int code) {
    Answer a;
    a.status = code;
    a.body = "<html><body>status</body></html>";
    return a;
  }
  static Answer redirect(const QByteArray& location, int code = 302) {
    Answer a;
    a.status = code;
    a.headers.append(qMakePair(QByteArray("Location"), location));
    return a;
  }
  static Answer stalled() {
    Answer a;
    a.stall = true;
    return a;
  }
};

class LoopbackServer : public QObject {
 public:
  // index: the number of requests seen before this one.
  using AnswerFunction = std::function<Answer(const SeenRequest& request, int index)>;

  explicit LoopbackServer(AnswerFunction answer) : answerFor(std::move(answer)) {
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          ++closedConnections;
          buffers.remove(socket);
          held.removeAll(socket);
          socket->deleteLater();
        });
      }
    });
  }
  ~LoopbackServer() override { stop(); }

  bool start() { return server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
  void stop() {
    server.close();
    for (QTcpSocket* socket : server.findChildren<QTcpSocket*>()) socket->abort();
  }
  quint16 port() const { return server.serverPort(); }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

  // Answers every stalled request.
  void release(const Answer& answer) {
    const QList<QTcpSocket*> waiting = held;
    held.clear();
    for (QTcpSocket* socket : waiting) respond(socket, answer);
  }

  QList<SeenRequest> requests;
  QList<QTcpSocket*> held;
  int closedConnections = 0;

 private:
  void onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    SeenRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon > 0) request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const int length = request.headers.value("content-length", "0").toInt();
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    const int index = requests.size();
    requests.append(request);
    const Answer answer = answerFor(request, index);
    if (answer.stall)
      held.append(socket);
    else
      respond(socket, answer);
  }

  static void respond(QTcpSocket* socket, const Answer& answer) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
    for (const auto& header : answer.headers) head += header.first + ": " + header.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + answer.body);
    socket->disconnectFromHost();
  }

  QTcpServer server;
  AnswerFunction answerFor;
  QHash<QTcpSocket*, QByteArray> buffers;
};
