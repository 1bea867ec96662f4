// The media error family: the only kind of video, image or ffmpeg error the
// engine handles. Every member carries its user-facing Chinese message.
//
//   MediaError                   a media operation failed
//   ├─ MediaStatusError          the service answered with an error status
//   ├─ MediaPending              a paid remote task still exists; the call stopped waiting
//   ├─ MediaCancelled            a stop was requested; a remote task may still run
//   ├─ MediaSubmissionUnconfirmed
//   │                            the service did not confirm a paid submission
//   ├─ MediaPaidClipMissing      the clip was paid for and downloaded before and its
//   │                            file is gone; it is not bought again by itself
//   ├─ MediaTaskGone             the service answered that a task or its result is gone
//   │                            (failed, expired, not found, finished without a clip)
//   └─ MediaResultError          the address of a task's result answered with an error
//                                status (nested in the client's own error: fetch_result)
//
// Handlers that treat the subclasses apart test them before MediaError.
#pragma once

#include "app/redaction.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantoro::media {

class MediaError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit MediaError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit MediaError(const char* message) : MediaError(std::string(message)) {}
};

class MediaStatusError : public MediaError {
public:
    MediaStatusError(const std::string& message, int status) : MediaError(message), status(status) {}

    int status;
};

class MediaPending : public MediaError {
public:
    explicit MediaPending(const std::string& message, std::string task_id = {}, std::string status = {},
                          std::int64_t elapsed_seconds = 0)
        : MediaError(message), task_id(std::move(task_id)), status(redaction::redact(status)),
          elapsed_seconds(elapsed_seconds) {}

    std::string task_id;
    std::string status;
    std::int64_t elapsed_seconds = 0;
};

class MediaCancelled : public MediaError {
public:
    using MediaError::MediaError;
};

class MediaSubmissionUnconfirmed : public MediaError {
public:
    using MediaError::MediaError;
};

class MediaPaidClipMissing : public MediaError {
public:
    using MediaError::MediaError;
};

class MediaTaskGone : public MediaError {
public:
    using MediaError::MediaError;
};

class MediaResultError : public MediaError {
public:
    MediaResultError(const std::string& message, bool service_origin)
        : MediaError(message), service_origin(service_origin) {}

    // True when the address lies on the service's own origin (scheme, host and
    // port), where the key goes; false for another host (a storage link).
    bool service_origin;
};

}  // namespace vantoro::media
