// Failures of the HTTP layer. Callers tell them apart by type:
//
//   HttpError                 base of the family
//   ├─ HttpUnsafeRequest      refused before anything was sent (bad scheme,
//   │                         a key over plain http to a remote host, a header
//   │                         with a line break)
//   ├─ HttpNotConnected       no connection could be established (refused,
//   │   │                     name not resolved, TLS failure, a proxy that
//   │   │                     refused or dropped its tunnel to the service,
//   │   │                     was not running or not found, or answered 407)
//   │   └─ HttpConnectTimeout the connection was not made within its time limit
//   ├─ HttpTimeout            a phase of the exchange went silent too long
//   │   ├─ HttpWriteTimeout   the request could not be sent on time
//   │   │   └─ HttpRequestUnsent  a request that creates a paid task whose body had not
//   │   │                     wholly left when its limit ran out: the service cannot
//   │   │                     have acted on it
//   │   └─ HttpReadTimeout    no reply bytes arrived within the read limit
//   ├─ HttpTransportError     any other failure of the exchange
//   │   ├─ HttpCancelled      the request was aborted through its cancel handle
//   │   │   │                 or a stop
//   │   │   └─ HttpCancelledUnsent  aborted before any byte of the request
//   │   │                     reached the service (still connecting, a TLS
//   │   │                     handshake or a proxy's tunnel under way), or a
//   │   │                     request that creates a paid task before its
//   │   │                     body's last byte left: the service cannot have
//   │   │                     acted on it
//   │   ├─ HttpNotHttpReply   the peer answered with something that is not HTTP
//   │   ├─ HttpReplyTooLarge  the reply passed the request's byte limit, or a
//   │   │                     line of its head passed libcurl's own
//   │   └─ HttpSentUnanswered bytes of the request went out and the exchange
//   │                         then broke (the connection closed or reset, or
//   │                         a redirect's next address could not be reached):
//   │                         the service may have acted on it. Never
//   │                         HttpNotConnected once a byte was sent.
//   └─ HttpStatusError        the service answered with an error status
//
// Messages are Chinese and user-facing. They name the address as
// scheme://host[:port]/path only: never a query string, user info, header,
// key or request body.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpUnsafeRequest : public HttpError {
public:
    using HttpError::HttpError;
};

class HttpNotConnected : public HttpError {
public:
    using HttpError::HttpError;
};

class HttpConnectTimeout : public HttpNotConnected {
public:
    using HttpNotConnected::HttpNotConnected;
};

class HttpTimeout : public HttpError {
public:
    using HttpError::HttpError;
};

class HttpWriteTimeout : public HttpTimeout {
public:
    using HttpTimeout::HttpTimeout;
};

class HttpRequestUnsent : public HttpWriteTimeout {
public:
    using HttpWriteTimeout::HttpWriteTimeout;
};

class HttpReadTimeout : public HttpTimeout {
public:
    using HttpTimeout::HttpTimeout;
};

class HttpTransportError : public HttpError {
public:
    using HttpError::HttpError;
};

class HttpCancelled : public HttpTransportError {
public:
    using HttpTransportError::HttpTransportError;
};

class HttpCancelledUnsent : public HttpCancelled {
public:
    using HttpCancelled::HttpCancelled;
};

class HttpNotHttpReply : public HttpTransportError {
public:
    using HttpTransportError::HttpTransportError;
};

class HttpReplyTooLarge : public HttpTransportError {
public:
    using HttpTransportError::HttpTransportError;
};

class HttpSentUnanswered : public HttpTransportError {
public:
    using HttpTransportError::HttpTransportError;
};

class HttpStatusError : public HttpError {
public:
    // `body` is kept as redaction::service_text reads it: valid UTF-8 whatever the service sent,
    // no remembered key hidden in it by a byte around it.
    HttpStatusError(int status, std::string body, Headers headers, const std::string& address);
    int status;
    std::string body;
    Headers headers;
};

// True when a reply's body is a web page (its Content-Type says HTML, or the body opens as an
// HTML document): a web server's, a proxy's or a gateway's page, never a service's answer in
// its own form. Such a page is named as one in a message, never quoted.
bool is_web_page(std::string_view body, const Headers& headers);

}  // namespace vantoro::http
