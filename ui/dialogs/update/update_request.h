#pragma once
// What an update check sends: the address of the update service and the
// request body. Qt Core only.
#include <QByteArray>
#include <QString>
#include <QUrl>

// The update host, a setting of our own: VV_UPDATE_HOST (for example
// "http://127.0.0.1:8080") replaces the built-in host, which lies under the
// reserved .invalid domain, so that nothing is asked until a real service is named.
QString updateHostAddress();
// The host with the path "/api/check-updates". Invalid (an empty URL) when
// the host is not an http or https address.
QUrl updateRequestUrl();

// The body of every request of a check: the bytes "VVUC", the format
// number 1 as a 16-bit big-endian word, then the running version in UTF-8
// after its byte count (16-bit big-endian). No user or machine data.
QByteArray updateRequestBody();
