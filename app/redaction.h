// The one redaction of secrets from every text built from a service's reply:
// errors, notices, log lines and the `error` / `message` fields stored in
// project files. Every such text passes through `redact` before it is shown
// or written.
//
// The keys to hide come from two places: the keys a caller names, and the
// process-wide set of keys this process has used (`remember_key`). The HTTP
// layer remembers the value of every credential header it sends, the clients
// that carry a key in a body remember theirs, and the credential store and
// a run remember the keys they read, so a text built anywhere is scrubbed of
// every key that could have reached a reply.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::redaction {

// Adds a configured key to the keys every redaction replaces. Blanks around
// it and a leading "Bearer " are dropped; a key shorter than 4 characters is
// ignored (it would mangle ordinary text). Thread-safe.
void remember_key(std::string_view key);

// `text` with every remembered key and every one of `keys` (4 characters or
// more) replaced by "***", every "Bearer <token>" written "Bearer ***", the
// value of every Authorization / api-key / token header or field replaced by
// "***", every "sk-…" style token cut to "sk-***", and a text that ends in the
// first 8 or more characters of a key (a reply cut short) masked there too.
std::string redact(std::string_view text, const std::vector<std::string>& keys = {});

// `record` with its text members "error" and "message" passed through
// `redact`: the one form in which an error text is stored in a project file.
nlohmann::ordered_json redact_record(nlohmann::ordered_json record);

// Forgets every remembered key (tests only).
void forget_keys_for_tests();

}  // namespace vantoro::redaction
