/*
 * Checks the address of a ComfyUI server on this machine and prepares workflow JSON for it.
 * endpoint() takes an address apart with split_address() and rebuilds it from the accepted parts
 * alone. load_workflow() reads, decodes and shape-checks a file; bind_prompt() and
 * reference_input() then edit that tree in place. Both rely on the shape check having passed,
 * because they index "class_type" and "inputs" without testing for them again. The file and
 * address helpers report a defect through their result, and the public functions turn it into a
 * WorkflowError.
 */
#include "app/local_comfy_image/workflow.h"
#include "app/json.h"

#include "app/storage.h"
#include "app/text.h"

#include <openssl/rand.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace vantoro::local_comfy_image {

namespace {

const char* const API_FORMAT_MESSAGE =
    "请选择 ComfyUI 导出的 API 格式 JSON。普通画布 JSON 需先在 ComfyUI 中打开并导出 API 格式。";
// The marker is spelled out here, so this text has to change together with PROMPT_MARKER; the
// reference message below is tied to REFERENCE_MARKER in the same way.
const char* const PROMPT_NODE_MESSAGE =
    "无法唯一识别正向提示词。请在工作流的正向文本框写入 {{prompt}}，再导出 API JSON。";
const char* const OUTPUT_NODE_MESSAGE = "工作流需要连接 Save Image 或 Preview Image 节点。";
const char* const REFERENCE_MESSAGE =
    "四视图工作流必须有一个 Load Image 输入，或用 {{reference_image}} 指定角色底图。";
const char* const BAD_ADDRESS_MESSAGE = "ComfyUI 服务地址或端口无效";

fs::path builtin(const char* name) { return storage::root() / "app" / name; }

// ---- address --------------------------------------------------------------

struct SplitAddress {
    std::string scheme;  // lower case
    std::string netloc;
    std::string path, query, fragment;
    bool has_user = false;      // non-empty user name or password
    std::string host_written;   // host as written, brackets kept
    std::string host;           // lower case, brackets removed
    std::string port;           // as written, empty when none
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// `inner` is the text between the brackets. A leading "v" selects the future-address form, which
// only needs a dot here; anything else must be IPv6. The zone after "%" is cut off first because
// inet_pton does not accept one.
bool valid_bracketed_host(const std::string& inner) {
    if (!inner.empty() && (inner[0] == 'v' || inner[0] == 'V')) return inner.find('.') != std::string::npos;
    std::string addr = inner.substr(0, inner.find('%'));
    unsigned char buf[16];
    return ::inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

// Splits like a generic URL reader; nullopt when the address cannot be read.
std::optional<SplitAddress> split_address(std::string url) {
    SplitAddress out;
    const auto colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) ok = ok && is_scheme_char(url[i]);
        if (ok) {
            out.scheme = text::ascii_lower(url.substr(0, colon));
            url = url.substr(colon + 1);
        }
    }
    if (text::starts_with(url, "//")) {
        const auto end = url.find_first_of("/?#", 2);
        out.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url = end == std::string::npos ? std::string() : url.substr(end);
        const bool open = out.netloc.find('[') != std::string::npos;
        const bool close = out.netloc.find(']') != std::string::npos;
        if (open != close) return std::nullopt;
    }
    // The fragment is cut before the query, so a "?" behind the "#" stays part of the fragment.
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        out.fragment = url.substr(hash + 1);
        url.resize(hash);
    }
    if (const auto q = url.find('?'); q != std::string::npos) {
        out.query = url.substr(q + 1);
        url.resize(q);
    }
    out.path = url;

    std::string hostinfo = out.netloc;
    // The last "@" ends the user part, so an "@" inside a password does not shift the host.
    if (const auto at = hostinfo.rfind('@'); at != std::string::npos) {
        out.has_user = at > 0 && hostinfo.substr(0, at) != ":";
        hostinfo = hostinfo.substr(at + 1);
    }
    if (!hostinfo.empty() && hostinfo[0] == '[') {
        const auto close = hostinfo.find(']');
        if (close == std::string::npos) return std::nullopt;
        const std::string inner = hostinfo.substr(1, close - 1);
        if (!valid_bracketed_host(inner)) return std::nullopt;
        out.host_written = hostinfo.substr(0, close + 1);
        out.host = text::ascii_lower(inner);
        const std::string rest = hostinfo.substr(close + 1);
        if (text::starts_with(rest, ":")) out.port = rest.substr(1);
    } else {
        const auto c = hostinfo.find(':');
        out.host_written = hostinfo.substr(0, c);
        out.host = text::ascii_lower(out.host_written);
        if (c != std::string::npos) out.port = hostinfo.substr(c + 1);
    }
    if (!out.port.empty()) {
        if (out.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const auto first = out.port.find_first_not_of('0');
        if (first != std::string::npos &&
            (out.port.size() - first > 5 || std::stol(out.port.substr(first)) > 65535))
            return std::nullopt;
    }
    return out;
}

// ---- files ----------------------------------------------------------------

std::string read_whole(const fs::path& path, std::string& why) {
    std::error_code ec;
    // Tested before opening because a folder can open as a stream on some platforms and fail only
    // when read, with a less helpful reason.
    if (fs::is_directory(path, ec)) {
        why = "这是一个文件夹";
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        if (why.empty()) why = "无法打开文件";
        return {};
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        why = "读取失败";
        return {};
    }
    return buf.str();
}

// One member that is not a proper node rejects the whole tree. This is the guarantee that lets the
// editing functions below use at() and [] on every node.
bool is_api_format(const Json& tree) {
    if (!tree.is_object() || tree.empty()) return false;
    for (const auto& [id, node] : tree.items()) {
        (void)id;
        if (!node.is_object()) return false;
        const auto cls = node.find("class_type");
        const auto inputs = node.find("inputs");
        if (cls == node.end() || !cls->is_string()) return false;
        if (inputs == node.end() || !inputs->is_object()) return false;
    }
    return true;
}

// Joins six random bytes, first byte highest: 00 00 00 00 01 02 gives 258. The 48-bit range also
// stays below 2^53, so a reader that holds numbers as doubles keeps the seed exact.
std::uint64_t random_seed() {
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("系统随机数来源不可用");
    std::uint64_t v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    return v;
}

}  // namespace

fs::path DEFAULT_WORKFLOW() { return builtin("flux_local_image.json"); }
fs::path KREA_BASE_WORKFLOW() { return builtin("krea2_local_image.json"); }
fs::path KREA_VIEWS_WORKFLOW() { return builtin("krea2_character_views.json"); }

std::string endpoint(std::string_view address) {
    std::string url = text::trim(address);
    while (!url.empty() && url.back() == '/') url.pop_back();
    const auto parts = split_address(url);
    if (!parts) throw WorkflowError(BAD_ADDRESS_MESSAGE);
    const bool local_host = parts->host == "localhost" || parts->host == "127.0.0.1" ||
                            (parts->host == "::1" && text::starts_with(parts->host_written, "["));
    const bool ok = (parts->scheme == "http" || parts->scheme == "https") && local_host && !parts->has_user &&
                    parts->path.empty() && parts->query.empty() && parts->fragment.empty();
    if (!ok) throw WorkflowError("请填写本机 ComfyUI 服务地址，例如 " + std::string(DEFAULT_URL));
    std::string out = parts->scheme + "://" + parts->host_written;
    if (!parts->port.empty()) out += ":" + parts->port;
    return out;
}

Json load_workflow(const std::string& path) { return load_workflow(path, DEFAULT_WORKFLOW()); }

Json load_workflow(const std::string& path, const fs::path& fallback) {
    const fs::path file = path.empty() ? fallback : fs::path(path);
    // Messages carry the file name alone, not the folder it lies in.
    const std::string name = file.filename().string();
    std::string why;
    std::string content = read_whole(file, why);
    Json tree;
    if (why.empty()) {
        // The mark has to go before parsing, as it would otherwise be handed to the parser as
        // content.
        if (text::starts_with(content, "\xEF\xBB\xBF")) content.erase(0, 3);
        if (!text::is_valid_utf8(content)) {
            why = "文件不是 UTF-8 文本";
        } else {
            try {
                tree = json::parse(content);
            } catch (const json::ParseError& e) {
                why = e.what();
            }
        }
    }
    if (!why.empty()) throw WorkflowError("无法读取 ComfyUI 工作流：" + name + "（" + why + "）");
    if (!is_api_format(tree)) throw WorkflowError(API_FORMAT_MESSAGE);
    return tree;
}

void bind_prompt(Json& workflow, const std::optional<std::string>& prompt) {
    // Pointers into the tree are gathered first and written later. They stay valid because only
    // string values are replaced and no member is added or removed in between.
    std::vector<Json*> marked;
    for (auto& [id, node] : workflow.items()) {
        (void)id;
        for (auto& [name, value] : node["inputs"].items()) {
            (void)name;
            if (value.is_string() && text::contains(value.get_ref<const std::string&>(), PROMPT_MARKER))
                marked.push_back(&value);
        }
    }

    if (prompt) {
        if (!marked.empty()) {
            for (Json* value : marked)
                *value = text::replace_all(value->get_ref<const std::string&>(), PROMPT_MARKER, *prompt);
        } else {
            // Holds node ids rather than visits, so two samplers fed by the same encoder still
            // count as one match.
            std::set<std::string> found;
            for (const auto& [start_id, start] : workflow.items()) {
                (void)start_id;
                const Json& inputs = start.at("inputs");
                const auto positive = inputs.find("positive");
                if (positive == inputs.end()) continue;
                std::set<std::string> visited;
                const Json* current = &*positive;
                // A link is a pair of node id and output slot. With "positive" = ["8", 0], node 8
                // having "conditioning" = ["6", 0] and node 6 being a CLIPTextEncode with literal
                // text, the walk records "6".
                while (current->is_array() && current->size() == 2 && (*current)[0].is_string()) {
                    const std::string id = (*current)[0].get<std::string>();
                    // Stops a ring of links from looping forever.
                    if (!visited.insert(id).second) break;
                    const auto node = workflow.find(id);
                    if (node == workflow.end()) break;  // no class and no inputs: nothing to follow
                    const Json& node_inputs = node->at("inputs");
                    const auto text_input = node_inputs.find("text");
                    // An encoder whose "text" is itself a link does not match, so that link is not
                    // overwritten with the prompt.
                    if (node->at("class_type") == "CLIPTextEncode" && text_input != node_inputs.end() &&
                        text_input->is_string()) {
                        found.insert(id);
                        break;
                    }
                    const auto conditioning = node_inputs.find("conditioning");
                    if (conditioning == node_inputs.end()) break;
                    current = &*conditioning;
                }
            }
            // No encoder and several different ones are both refused, as either would leave the
            // prompt's place to a guess.
            if (found.size() != 1) throw WorkflowError(PROMPT_NODE_MESSAGE);
            workflow[*found.begin()]["inputs"]["text"] = *prompt;
        }
    }

    bool has_output = false;
    for (auto& [id, node] : workflow.items()) {
        (void)id;
        Json& inputs = node["inputs"];
        for (const char* name : {"seed", "noise_seed"}) {
            const auto it = inputs.find(name);
            // A seed wired from another node is an array, not an integer, and keeps its link. Each
            // matching input draws its own value.
            if (it != inputs.end() && it->is_number_integer()) *it = random_seed();
        }
        const Json& cls = node["class_type"];
        if (cls == "SaveImage" || cls == "PreviewImage") has_output = true;
    }
    // Checked last, so when this throws the tree already holds the new prompt and seeds.
    if (!has_output) throw WorkflowError(OUTPUT_NODE_MESSAGE);
}

// The returned reference points into `workflow` and is valid only while that tree lives and the
// node stays in place.
Json& reference_input(Json& workflow) {
    std::vector<Json*> candidates;
    std::vector<Json*> marked;
    for (auto& [id, node] : workflow.items()) {
        (void)id;
        if (node["class_type"] != "LoadImage") continue;
        Json& inputs = node["inputs"];
        const auto image = inputs.find("image");
        if (image == inputs.end() || !image->is_string()) continue;
        candidates.push_back(&inputs);
        if (*image == REFERENCE_MARKER) marked.push_back(&inputs);
    }
    // Marked nodes outrank the rest: of three LoadImage nodes with one marked, the marked one is
    // chosen; with none marked the three are ambiguous and refused, as are two marked ones.
    const auto& counted = marked.empty() ? candidates : marked;
    if (counted.size() != 1) throw WorkflowError(REFERENCE_MESSAGE);
    return *counted.front();
}

}  // namespace vantoro::local_comfy_image
