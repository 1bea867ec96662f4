/*
 * Finds a service key by walking from the environment through dotenv files to key files, and stops
 * at the first non-blank value. A provider id is first mapped to a row of PROVIDER_FILES, and the
 * variable and file name in that row drive resolve_key, key_source and save_local_key alike.
 * Profile reading sits on top: automatic_script_config takes a provider, model and address from a
 * folder's JSON and yields a settings group only if resolve_key also finds a key. Read failures
 * turn into empty results, while failures in saving are thrown. Found and saved keys are both
 * registered with the redaction module.
 */
#include "desktop/credential_store.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/service_defaults.h"
#include "app/storage.h"
#include "app/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantoro::credential_store {

namespace {

// Whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_bytes(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing. Folders and devices are turned
    // away here, before a stream is opened on them.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    // Inserting an empty file sets the fail bit on buf, not on in, so only in.bad() is tested
    // below and an empty file gives an empty string rather than nullopt.
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buf.str();
}

// Takes code points, not bytes: 0x85 also occurs as a continuation byte inside UTF-8 characters,
// so a byte test would cut Chinese text apart. The set is the one Python's str.splitlines breaks
// on.
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits without keeping the breaks. Blank lines in the middle are kept, but a final break adds no
// extra line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view content) {
    const std::u32string cps = text::to_u32(content);
    std::vector<std::string> lines;
    std::u32string current;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (!is_line_break(c)) {
            current.push_back(c);
            continue;
        }
        // Steps over the second half of a CR LF pair, which would otherwise count as a blank line
        // of its own.
        if (c == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') ++i;
        lines.push_back(text::from_u32(current));
        current.clear();
    }
    if (!current.empty()) lines.push_back(text::from_u32(current));
    return lines;
}

// The name is copied because getenv needs a terminating NUL, which a string_view does not promise.
// Unset and empty variables look the same to callers.
std::string env_value(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
}

// Trimmed key of a key file; "" when missing, unreadable or not UTF-8.
std::string key_file_value(const fs::path& path) {
    const auto bytes = read_bytes(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return {};
    return text::trim(*bytes);
}

// Trims once more because quotes protect blanks in _read_env_file: KEY=" abc " is stored with its
// blanks and becomes "abc" here.
std::string dotenv_value(const fs::path& env_file, std::string_view name) {
    const auto values = _read_env_file(env_file);
    const auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : text::trim(it->second);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Treats null, false, zero, "", [] and {} alike as not given, so a profile can blank a field in
// any of these ways.
bool is_absent(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
           (v.is_string() && v.get_ref<const std::string&>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

// Gives strings unchanged and true as "True"; other numbers and non-empty containers go through
// json::dump_line. The number 0 becomes "", not "0", because is_absent is asked first.
std::string text_of(const Json& v) {
    if (is_absent(v)) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    return json::dump_line(v);
}

// Returns a reference into object, so object must outlive the result. A missing name or a
// non-object gives the shared static null, which lets lookups be chained without checks.
const Json& member(const Json& object, const char* name) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

}  // namespace

fs::path ROOT() { return storage::root(); }
fs::path LOCAL_CREDENTIALS() { return ROOT() / "credentials"; }

// Row order matters: provider_file falls back to index 4, so a row inserted above "custom" would
// change what unknown ids use. Some ids share a row's contents: "doubao", "video_ark" and "ark"
// have one key between them, as do "autodl" and "zealman", so saving for one id changes the others
// too.
const std::vector<std::pair<std::string_view, ProviderFile>> PROVIDER_FILES = {
    {"doubao", {"ARK_API_KEY", ".doubao_api_key"}},
    {"deepseek", {"DEEPSEEK_API_KEY", ".deepseek_api_key"}},
    {"kimi", {"KIMI_API_KEY", ".kimi_api_key"}},
    {"chatgpt", {"OPENAI_API_KEY", ".openai_api_key"}},
    {"custom", {"CUSTOM_LLM_API_KEY", ".custom_llm_api_key"}},
    {"runninghub", {"RUNNINGHUB_API_KEY", ".runninghub_api_key"}},
    {"autodl", {"AUTODL_API_KEY", ".autodl_api_key"}},
    {"zealman", {"AUTODL_API_KEY", ".autodl_api_key"}},
    {"autodl_api", {"AUTODL_COMFYUI_API_KEY", ".autodl_comfyui_api_key"}},
    {"video_ark", {"ARK_API_KEY", ".doubao_api_key"}},
    {"ark", {"ARK_API_KEY", ".doubao_api_key"}},
    {"apiz", {"APIZ_API_KEY", ".apiz_api_key"}},
    {"metaso", {"METASO_API_KEY", ".metaso_api_key"}},
    {"zzdh", {"ZZDH_API_KEY", ".zzdh_api_key"}},
};

const std::vector<std::pair<std::string_view, std::string_view>> LABEL_TO_ID = {
    {"GPT · OpenAI Responses", "chatgpt"},
    {"Kimi · Moonshot AI", "kimi"},
    {"DeepSeek · 官方 API", "deepseek"},
    {"豆包 · 火山方舟", "doubao"},
};

const std::vector<std::pair<std::string_view, std::string_view>> ID_TO_LABEL = {
    {"chatgpt", "GPT · OpenAI Responses"},
    {"kimi", "Kimi · Moonshot AI"},
    {"deepseek", "DeepSeek · 官方 API"},
    {"doubao", "豆包 · 火山方舟"},
};

// The table is built on the first call, not during static initialisation, so it does not depend on
// the order in which other translation units set up their globals.
const std::vector<std::pair<std::string_view, std::string>>& DEFAULT_BASE_URLS() {
    static const std::vector<std::pair<std::string_view, std::string>> table = {
        {"chatgpt", service_defaults::url("openai", "/v1")},
        {"kimi", service_defaults::url("moonshot", "/v1")},
        {"deepseek", service_defaults::origin("deepseek")},
        {"doubao", service_defaults::url("ark", "/api/v3")},
    };
    return table;
}

std::string default_base_url(std::string_view pid) {
    for (const auto& [id, url] : DEFAULT_BASE_URLS())
        if (id == pid) return url;
    return {};
}

// The reference points into the global table and stays valid for callers to keep while the program
// runs.
const ProviderFile& provider_file(std::string_view pid) {
    for (const auto& [id, row] : PROVIDER_FILES)
        if (id == pid) return row;
    return PROVIDER_FILES[4].second;  // "custom"
}

std::string provider_id(std::string_view label) {
    for (const auto& [l, id] : LABEL_TO_ID)
        if (l == label) return std::string(id);
    return "custom";
}

// Rows run from specific to general where labels can overlap: a label holding both "纯 API" and
// "AutoDL" must give "autodl_api", so that row stands before "AutoDL".
std::string video_provider_id(std::string_view label) {
    static const std::vector<std::pair<std::string_view, std::string_view>> order = {
        {"字字动画", "zzdh"},   {"MetaSo", "metaso"},     {"MiniMax H3", "apiz"}, {"RunningHub", "runninghub"},
        {"Zealman", "zealman"}, {"纯 API", "autodl_api"}, {"AutoDL", "autodl"},   {"火山方舟", "video_ark"},
        {"Seedance", "video_ark"},
    };
    for (const auto& [needle, id] : order)
        if (text::contains(label, needle)) return std::string(id);
    return "custom";
}

std::map<std::string, std::string> _read_env_file(const fs::path& path) {
    std::map<std::string, std::string> out;
    auto bytes = read_bytes(path);
    if (!bytes) return out;
    // A byte order mark left in place would become part of the first variable's name, and a lookup
    // of that name would miss.
    if (text::starts_with(*bytes, "\xEF\xBB\xBF")) bytes->erase(0, 3);
    if (!text::is_valid_utf8(*bytes)) return out;
    for (const std::string& raw : split_lines(*bytes)) {
        std::string line = text::trim(raw);
        if (line.empty() || line[0] == '#' || line.find('=') == std::string::npos) continue;
        // "export A=1" is read as "A=1"; 7 is the length of "export " with its blank. The '=' is
        // searched for afterwards because removing the prefix shifts its position.
        if (text::starts_with(line, "export ")) line = text::trim_left(std::string_view(line).substr(7));
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = text::trim(std::string_view(line).substr(0, eq));
        std::string value = text::trim(std::string_view(line).substr(eq + 1));
        if (!value.empty()) {
            const char q = value.front();
            // Strips one matching pair of quotes and handles no escapes. A lone quote character is
            // both front and back, so the size test turns it into "" instead of letting size() - 2
            // wrap around.
            if ((q == '"' || q == '\'') && value.back() == q) value = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
        }
        // The last assignment of a name wins, even an empty one: "A=x" followed by "A=" leaves A
        // empty.
        if (!name.empty()) out[name] = value;
    }
    return out;
}

// Each source is tried only while v is still blank, so a variable set to spaces does not hide a
// key further down. Without an external folder its two steps are skipped; otherwise an empty path
// would make them read ".env" and the key file from the working folder.
std::optional<std::string> resolve_key(std::string_view pid, const fs::path& external_dir) {
    const ProviderFile& row = provider_file(pid);
    const bool external = !external_dir.empty();
    std::string v = text::trim(env_value(row.env));
    if (v.empty() && external) v = dotenv_value(external_dir / ".env", row.env);
    if (v.empty()) v = dotenv_value(ROOT() / ".env", row.env);
    if (v.empty() && external) v = key_file_value(external_dir / std::string(row.file));
    if (v.empty()) v = key_file_value(LOCAL_CREDENTIALS() / std::string(row.file));
    if (v.empty()) return std::nullopt;
    redaction::remember_key(v);  // scrubbed from every text built from a reply from now on
    return v;
}

// The checks follow the order of resolve_key, so a change to the order there has to be made here
// as well. The text is built from the variable or file name alone.
std::string key_source(std::string_view pid, const fs::path& external_dir) {
    const ProviderFile& row = provider_file(pid);
    const std::string env(row.env);
    const std::string file(row.file);
    const bool external = !external_dir.empty();
    if (!text::trim(env_value(env)).empty()) return "环境变量 " + env;
    if (external && !dotenv_value(external_dir / ".env", env).empty()) return "外部 .env · " + env;
    if (!dotenv_value(ROOT() / ".env", env).empty()) return "项目 .env · " + env;
    if (external && path_exists(external_dir / file)) return "外部配置 " + file;
    if (path_exists(LOCAL_CREDENTIALS() / file)) return "本机配置 " + file;
    return "未配置";
}

void save_local_key(std::string_view pid, std::string_view value) {
    const std::string key = text::trim(value);
    if (key.empty()) return;
    // Registered before any file work, so the key is already known to the redaction when a step
    // below throws.
    redaction::remember_key(key);
    const fs::path folder = LOCAL_CREDENTIALS();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        // Only the parents are made with default permissions. The last folder is made by mkdir
        // with 0700, so it does not exist with wider access even for a moment. EEXIST is accepted
        // because another process may create it after the check.
        fs::create_directories(folder.parent_path());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("无法创建密钥文件夹", folder, std::error_code(errno, std::generic_category()));
    }
    storage::write_text(folder / std::string(provider_file(pid).file), key + "\n", /*owner_only=*/true);
}

Json read_profile(const fs::path& directory) {
    // An empty directory would otherwise make the path relative and pick up a profile from the
    // working folder.
    if (directory.empty()) return Json::object();
    const auto bytes = read_bytes(directory / std::string(PROFILE_NAME));
    if (!bytes || !text::is_valid_utf8(*bytes)) return Json::object();
    try {
        Json value = json::parse(*bytes);
        // Anything but an object falls through to the empty object below, as a parse error does,
        // so callers can look up members without checking the type.
        if (value.is_object()) return value;
    } catch (const json::ParseError&) {
    }
    return Json::object();
}

std::string profile_model(std::string_view pid, const fs::path& external_dir) {
    // Held in a named variable because models refers into it and is used until the return.
    const Json profile = read_profile(external_dir);
    const Json& models = member(profile, "models");
    if (!models.is_null() && !models.is_object()) return {};
    return text_of(member(models, std::string(pid).c_str()));
}

std::string profile_base_url(std::string_view pid, const fs::path& external_dir) {
    // Two providers have an address field in the profile; the others get "", and
    // automatic_script_config then takes the default address.
    const char* name = pid == "kimi" ? "packy_base_url" : pid == "doubao" ? "ark_base_url" : nullptr;
    if (!name) return {};
    // The temporary profile lives until the end of this statement, long enough for text_of to copy
    // the string out.
    return text_of(member(read_profile(external_dir), name));
}

Json automatic_script_config(const fs::path& directory) {
    const Json profile = read_profile(directory);
    const std::string pid = text::trim(text_of(member(profile, "provider")));
    std::string label;
    // Only the four script ids have a label, so a profile naming another provider, or none, ends
    // in the empty object.
    for (const auto& [id, l] : ID_TO_LABEL)
        if (id == pid) label = l;
    if (label.empty()) return Json::object();
    const std::string model = profile_model(pid, directory);
    std::string base = profile_base_url(pid, directory);
    if (base.empty()) base = default_base_url(pid);
    // The key serves only as a condition and is not put in the group; the group carries the folder
    // instead, from which the key can be resolved again.
    if (model.empty() || base.empty() || !resolve_key(pid, directory)) return Json::object();
    // Normalising works on the text alone and keeps a trailing slash, which the loop removes:
    // "/a/../b/" becomes "/b/" and then "/b". The size test keeps the root "/" whole.
    std::string folder = directory.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    Json group = Json::object();
    group["provider"] = label;
    group["base_url"] = base;
    group["model"] = model;
    group["credential_dir"] = folder;
    group["workflow_id"] = "";
    group["workflow_json"] = "";
    return group;
}

}  // namespace vantoro::credential_store
