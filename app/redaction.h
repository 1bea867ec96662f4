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
// more) replaced by "***" in whatever form a reply wrote it: any letter case,
// signs escaped for JSON ("\/", "\u002F") or percent-encoded ("%2F"); a text
// that ends in the first 8 or more characters of a key (a reply cut short,
// perhaps followed by an ellipsis or closing signs) masked from there on.
// Credentials the process never held are masked by where they stand: every
// "Bearer <token>" is written "Bearer ***", the credential of an
// Authorization header after any scheme word ("Basic ***", "Token ***"), the
// value of an api-key / token header, of a JSON field or query / form
// parameter named token, key, password or secret (alone or qualified:
// "api_key", "accessToken", "client_secret"), and of a Cookie or Set-Cookie
// header; every "sk-…" style token is cut to "sk-***". Prose is left alone:
// "key frame" or a "max_tokens" count is no credential.
std::string redact(std::string_view text, const std::vector<std::string>& keys = {});

// `record` with its text members "error", "message" and "remote_status" (the
// service's status word) passed through `redact`: the one form in which an
// error or status text is stored in a project file.
nlohmann::ordered_json redact_record(nlohmann::ordered_json record);

// Forgets every remembered key (tests only).
void forget_keys_for_tests();

}  // namespace vantoro::redaction
