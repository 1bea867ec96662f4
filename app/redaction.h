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
// signs escaped for JSON ("\/", "\u002F"), percent-encoded once or more
// ("%2F", "%252F"), HTML references ("&#x2F;", "&#47;", "&sol;", "&amp;" and
// these escaped again: "&amp;#x2F;"), a space written "+", the key wrapped
// across one line break (raw or escaped "\n", "\r\n") between any two of its
// characters with blanks around it; a text that ends in the first 8 or more
// characters of a key (a reply cut short, perhaps followed by an ellipsis or
// closing signs) masked from there on. A text is redacted whole, before it is
// cut (see `excerpt`), case-changed or joined to another.
// Credentials the process never held are masked where they stand as
// credentials, whatever their length:
// - the value of a JSON field named token, key, password, passwd or secret,
//   alone or qualified ("api_key", "accessToken", "client_secret"), also
//   inside a JSON text quoted in another (escaped quotes within belong to it);
// - the value of such a query or form parameter ("?token=…", "&password=…",
//   "x-api-key=…" at the start of a text or after a blank), but not a
//   "key=value" that is a folder or file name of a path (after "/" or "\",
//   or running into one) unless it follows "?" or "&";
// - the value of an api-key / access-token header ("x-api-key: …");
// - the credential of an Authorization header or field after any scheme word
//   ("Basic ***", "Token ***", "Bearer ***");
// - "Bearer <token>" anywhere, written "Bearer ***", when the word after it is
//   token-shaped: a plain word of letters in one case (or capitalised) shorter
//   than 20 letters is prose ("the bearer of bad news");
// - a Cookie / Set-Cookie header line (at the start of the text, of a line,
//   of a quoted text or after an escaped "\n") whose value starts with a
//   name=value pair, masked to the end of the line; a JSON field so named;
// - an "sk-" / "ak-" / "rk-" token (at the start of a word or after a "-")
//   with 16 or more letters, digits, "_" or "-" after it, cut to "sk-***".
// Prose and paths are left alone: "key frame", a "max_tokens" count,
// "Cookie: I'm hungry!", "/home/u/key=abc/clip.mp4", "task-42", "ak-47".
// Never throws, and the time is linear in the text's length: should anything
// fail inside (memory), the text is given up whole as "***", never shown
// unmasked.
std::string redact(std::string_view text, const std::vector<std::string>& keys = {}) noexcept;

// `text` redacted whole, then cut to its first `max_chars` characters (code
// points): the one way a text from a service is shortened, so that no piece
// of a key survives at the cut. Never throws.
std::string excerpt(std::string_view text, std::size_t max_chars, const std::vector<std::string>& keys = {}) noexcept;

// The one reading of a text a service sent (a reply body, a text in one, an
// error body), before any rule judges it or any text is built from it: a
// text that is UTF-8 throughout is taken as it is (no byte in it can join a
// key's letter); any other has every remembered key and every one of `keys`
// masked in its bytes as sent ("***", in every form `redact` knows), is then
// made valid UTF-8 (text::service_text: GB 18030 when it decodes so, else its
// bad bytes replaced), and has the keys masked again. So no byte around a key
// (0xA0 before it, which GB 18030 joins to the key's first letter) hides a
// piece of it from this or any later redaction. Credentials the process never
// held are left to `redact` where a text is built, so that what a rule reads
// (a task id, a signed address) stays as sent. Never throws: should anything
// fail inside (memory), the text is given up whole as "***".
std::string service_text(std::string_view bytes, const std::vector<std::string>& keys = {}) noexcept;

// A reply body read as JSON (json::ParseError when it is not JSON), every
// text in it, member names included, read by `service_text`.
nlohmann::ordered_json service_json(std::string_view body, const std::vector<std::string>& keys = {});

// `record` with its text members "error", "message" and "remote_status" (the
// service's status word) passed through `redact`, then made valid UTF-8 (a
// byte that is not becomes U+FFFD): the one form in which an error or status
// text is stored in a project file, which no such text can make unwritable.
nlohmann::ordered_json redact_record(nlohmann::ordered_json record);

// Forgets every remembered key (tests only).
void forget_keys_for_tests();

}  // namespace vantoro::redaction
