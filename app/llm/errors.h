// The error family of the language-model client. The message of each error
// is the text the user sees.
//
//   LLMError         provider stopped, filtered or refused the answer; the
//                    client's own failures ("缺少 API Key")
//   LLMOutputError   a successful answer without usable JSON (cut off, empty,
//                    reasoning only, not JSON, not an object or array)
//   LLMRequestError  the interface answered with HTTP 400 or more
//   LLMCancelled     the request was cancelled
//
// Time-outs, transport failures and reply bodies that are not JSON are not
// part of this family: they reach the caller as the HTTP layer's errors
// (http::HttpError family) and json::ParseError.
#pragma once

#include "app/redaction.h"

#include <stdexcept>
#include <string>

namespace vantoro::llm {

class LLMError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit LLMError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit LLMError(const char* message) : LLMError(std::string(message)) {}
};

class LLMOutputError : public LLMError {
public:
    using LLMError::LLMError;
};

class LLMRequestError : public LLMError {
public:
    // Message "模型接口 HTTP <status>：<hint>"; nothing of the reply body.
    explicit LLMRequestError(int status);
    int status;

    // The Chinese hint for `status`.
    static std::string hint(int status);
};

class LLMCancelled : public LLMError {
public:
    using LLMError::LLMError;
};

}  // namespace vantoro::llm
