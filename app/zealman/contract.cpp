/*
 * Fetches the configuration of one saved workflow and derives from it the names and values of a
 * generation request. The lookups share three maps of that configuration, `apiNames`,
 * `enabledParams` and `customLabels`, whose keys are node keys such as "8:value". _semantic gives
 * the input name of a node key, and the searches for exposed inputs and for the clip-length input
 * build on it. Nothing is kept between calls: the duration key and the picture limit reach
 * build_input_values as arguments.
 */
#include "app/zealman/contract.h"
#include "app/json.h"

#include "app/media/service_helpers.h"
#include "app/media/task_record.h"
#include "app/redaction.h"
#include "app/text.h"
#include "app/values.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vantoro::zealman {

namespace {

// A member that should be an object; anything else counts as an empty object.
const Json& object_of(const Json& object, const char* name) {
    // Static because a reference is returned; a plain local would dangle. A found member is a
    // reference into `object`, which must therefore outlive the result.
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    const auto it = object.find(name);
    return it != object.end() && it->is_object() ? *it : empty;
}

using json::member;

std::string after_last_colon(const std::string& name) {
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Without a colon, find gives npos and the whole key is the id: "8:value" and "8" both yield "8".
std::string node_id_of(const std::string& key) { return key.substr(0, key.find(':')); }

bool all_digits(std::string_view s) {
    // A bare "ref_image_" leaves an empty suffix, which must not count as a slot number.
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The slot index spelled by `digits`, or -1 when it does not fit.
long long index_of(std::string_view digits) {
    long long value = -1;
    // Too many digits make from_chars report an error; the resulting -1 never raises the maximum
    // kept by _max_images.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

// Keys of `enabledParams` whose value is exactly true, in their order.
std::vector<std::string> enabled_keys(const Json& api_config) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object_of(api_config, "enabledParams").items())
        if (value.is_boolean() && value.get<bool>()) keys.push_back(key);
    return keys;
}

// What an error answer's body says, for a message: an excerpt of the panel's own words, or,
// for a web page (a proxy's or a gateway's error page, never the panel's answer), that it is one.
std::string answer_text(const http::Response& response) {
    const std::string body = text::trim(redaction::service_text(response.body));
    if (http::is_web_page(body, response.headers))
        return "返回的是一个网页，不是 Zealman 面板的回答（可能来自代理服务器或网关）；请确认面板已启动、地址正确，以及代理设置";
    return redaction::excerpt(body, 300);
}

}  // namespace

Json read_workflow_config(std::string_view base_url, std::string_view workflow_id, ClientPtr client) {
    const std::string root = service_url(base_url);
    const std::string failed = "读取 Zealman 工作流配置失败";
    if (!client) client = http::make_curl_client();
    http::Request r;
    r.method = "GET";
    r.url = root + "/api/workflow/config/" + media::path_segment(workflow_id);
    r.follow_redirects = true;
    r.timeouts = http::Timeouts::uniform(std::chrono::seconds(30));
    http::Response response;
    try {
        response = client->send(r);
    } catch (const http::HttpError& e) {
        // The transport error stays nested inside, so a handler can still reach the cause behind
        // the panel message.
        std::throw_with_nested(ZealmanError(failed + "：" + e.what()));
    }
    if (response.status < 200 || response.status >= 300) {
        throw ZealmanError(failed + "（HTTP " + std::to_string(response.status) + "）：" + answer_text(response));
    }
    Json reply;
    try {
        reply = response.json();
    } catch (const json::ParseError&) {
        std::throw_with_nested(ZealmanError(failed + "：面板返回了非 JSON 内容"));
    }
    if (!reply.is_object()) throw ZealmanError(failed + "：" + redaction::excerpt(value_text(reply), 300));
    return reply;
}

Json workflow_config(std::string_view base_url, std::string_view workflow_id, ClientPtr client) {
    // Checked outside the try block: inside it, the ZealmanError for a malformed address would be
    // swallowed like a failed read.
    const std::string root = service_url(base_url);
    try {
        return read_workflow_config(root, workflow_id, std::move(client));
    } catch (const ZealmanError&) {
    } catch (const http::HttpError&) {
    } catch (const std::system_error&) {
    }
    // With an empty object the lookups fall back to their defaults: no exposed inputs, "seconds"
    // as duration key, 2 picture slots.
    return Json::object();
}

Json _extra_inputs(const models::VideoConfig& config) {
    return media::extra_inputs_object<ZealmanError>(config.panel_extra);
}

// A non-empty `apiNames` entry replaces the key before the cut at the last colon. With "8:value"
// mapped to "seconds" the result is "seconds"; unmapped it is "value".
std::string _semantic(const Json& api_config, std::string_view node_key) {
    const std::string key(node_key);
    const Json* mapped = member(object_of(api_config, "apiNames"), key);
    const std::string name = !values::is_empty(mapped) ? value_text(*mapped) : key;
    return after_last_colon(name);
}

std::set<std::string> _exposed_inputs(const Json& api_config) {
    std::set<std::string> names;
    for (const auto& [key, value] : object_of(api_config, "apiNames").items()) names.insert(value_text(value));
    // Enabled keys count only when `apiNames` has no entries, so _semantic below finds no mapping
    // and works from the key itself.
    if (!names.empty()) return names;
    for (const std::string& key : enabled_keys(api_config)) names.insert(_semantic(api_config, key));
    return names;
}

Json& _normalize_aspect(Json& extra, const Json& api_config) {
    const std::set<std::string> exposed = _exposed_inputs(api_config);
    const bool first = exposed.count("aspect_ratio") > 0;
    const bool second = exposed.count("aspect_ratio_2") > 0;
    // With neither selector exposed, a user's "aspect_ratio" is left as it is and only the second
    // entry goes.
    if (!first && !second) {
        extra.erase("aspect_ratio_2");
        return extra;
    }
    // One ratio serves both selectors: the first entry wins, then the second, then the default. It
    // is held as a copy because `a` and `b` point into `extra`, which is changed below. If both
    // are exposed and only "aspect_ratio_2" is "1:1", both end up as "1:1".
    std::string ratio(DEFAULT_ASPECT_RATIO);
    if (const Json* a = member(extra, "aspect_ratio"); !values::is_empty(a)) ratio = value_text(*a);
    else if (const Json* b = member(extra, "aspect_ratio_2"); !values::is_empty(b)) ratio = value_text(*b);
    extra["aspect_ratio"] = ratio;
    if (second) extra["aspect_ratio_2"] = ratio;
    else extra.erase("aspect_ratio_2");
    return extra;
}

std::string _duration_key(const Json& api_config, const Json& workflow_template) {
    const std::vector<std::string> keys = enabled_keys(api_config);
    const Json& labels = object_of(api_config, "customLabels");
    // Three passes, strongest evidence first: input name, then node title or label, then exact
    // label. A later key that matches by name beats an earlier one that matches only by title. The
    // name is returned in its own case, so "Duration" stays "Duration".
    for (const std::string& key : keys) {
        const std::string name = _semantic(api_config, key);
        const std::string low = text::ascii_lower(name);
        if (low == "seconds" || low == "duration" || low == "duration_seconds") return name;
    }
    // Nodes by id: a template key is cut at its first ":".
    const auto node_of = [&](const std::string& id) -> Json {
        // The first template entry with this id decides. Falling back to an object keeps the
        // value() calls below valid.
        if (workflow_template.is_object())
            for (const auto& [k, node] : workflow_template.items())
                if (node_id_of(k) == id) return node.is_object() ? node : Json::object();
        return Json::object();
    };
    const auto label_of = [&](const std::string& key) {
        const Json* l = member(labels, key);
        return l ? value_text(*l) : std::string();
    };
    for (const std::string& key : keys) {
        const Json node = node_of(node_id_of(key));
        const std::string title = value_text(object_of(node, "_meta").value("title", Json()));
        const std::string cls = value_text(node.value("class_type", Json()));
        const std::string low = text::ascii_lower(title + " " + label_of(key));
        const bool words = low.find("duration") != std::string::npos || low.find("second") != std::string::npos ||
                           low.find("时长") != std::string::npos || low.find("秒") != std::string::npos;
        // The class test keeps out other nodes that merely mention a duration. An empty class
        // passes, so without a template the label alone can decide.
        if (words && (cls == "PrimitiveFloat" || cls == "PrimitiveInt" || cls.empty()))
            return _semantic(api_config, key);
    }
    // These four labels also contain a word sought above, so this pass matters only for nodes
    // whose class was refused there.
    for (const std::string& key : keys) {
        const std::string low = text::ascii_lower(label_of(key));
        if (low == "seconds" || low == "duration" || low == "时长" || low == "秒数") return _semantic(api_config, key);
    }
    return "seconds";
}

int _max_images(const Json& api_config) {
    constexpr std::string_view PREFIX = "ref_image_";
    long long highest = -1;
    for (const auto& [key, value] : object_of(api_config, "apiNames").items()) {
        const std::string name = value_text(value);
        if (text::starts_with(name, PREFIX) && all_digits(std::string_view(name).substr(PREFIX.size())))
            highest = std::max(highest, index_of(std::string_view(name).substr(PREFIX.size())));
    }
    if (highest < 0) {
        for (const std::string& key : enabled_keys(api_config)) {
            // The prefix may follow a node id: "12:ref_image_3" gives index 3, hence four slots.
            const auto at = key.rfind(PREFIX);
            if (at == std::string::npos) continue;
            const std::string_view rest = std::string_view(key).substr(at + PREFIX.size());
            if (all_digits(rest)) highest = std::max(highest, index_of(rest));
        }
    }
    if (highest < 0) return 2;
    // Slots run from 0 to the highest index, gaps included: indexes 0 and 4 give 5. The cap is
    // 1048576.
    return static_cast<int>(std::min<long long>(highest + 1, 1 << 20));
}

Json build_input_values(const std::string& prompt, double duration, const std::vector<std::string>& references,
                        const Json& extra, const std::string& duration_key, int max_images) {
    Json values = Json::object();
    values["prompt"] = prompt;
    // The fraction is dropped, not rounded: 5.9 becomes 5.
    values[duration_key] = static_cast<std::int64_t>(std::trunc(duration));
    // With five references and a limit of 2, only the first two are sent; zero or a negative limit
    // sends them all.
    const std::size_t count = max_images > 0 ? std::min(references.size(), static_cast<std::size_t>(max_images))
                                             : references.size();
    for (std::size_t i = 0; i < count; ++i) values["ref_image_" + std::to_string(i)] = references[i];
    // Written last so that the user's entries win, even over "prompt" or the duration.
    if (extra.is_object())
        for (const auto& [name, value] : extra.items()) values[name] = value;
    return values;
}

}  // namespace vantoro::zealman
