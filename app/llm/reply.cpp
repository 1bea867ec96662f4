/*
 * Gets the model's text out of a decoded service reply and reads the JSON in it. extract_text
 * handles replies built from status and output, extract_chat_text those built from choices, and
 * parse_json turns raw text into an object or array. Each returns a usable result or throws:
 * LLMError when the answer was stopped, filtered or refused, LLMOutputError when it is cut off,
 * empty or not the JSON needed. Reasons for failure are checked before any text is returned, so
 * partial output is not mistaken for an answer.
 */
#include "app/llm/reply.h"
#include "app/json.h"

#include "app/llm/errors.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vantoro::llm {

namespace {

using json::member;

// Lenient readers: an empty value, or one of the wrong kind, reads as an
// empty object or array.
const Json& object_or_empty(const Json* v) {
    // Static, because the function returns a reference that must stay valid after the call. Null
    // is accepted, so the result of member can be passed straight in.
    static const Json empty = Json::object();
    return (v && v->is_object()) ? *v : empty;
}

const Json& array_or_empty(const Json* v) {
    static const Json empty = Json::array();
    return (v && v->is_array()) ? *v : empty;
}

std::string string_or_empty(const Json* v) { return (v && v->is_string()) ? v->get<std::string>() : std::string(); }

bool is_blank(const std::string& s) { return text::trim(s).empty(); }

}  // namespace

std::string extract_text(const Json& data) {
    // A missing status, or one not named below, counts as finished and goes on to the text.
    const std::string status = string_or_empty(member(data, "status"));
    if (status == "failed" || status == "cancelled") throw LLMError("服务商中止了模型响应");
    if (status == "incomplete") {
        const Json& details = object_or_empty(member(data, "incomplete_details"));
        if (string_or_empty(member(details, "reason")) == "content_filter") {
            throw LLMError("模型响应被服务商内容过滤中止");
        }
        throw LLMOutputError("模型响应未完成，输出可能超出长度预算");
    }
    if (const Json* output_text = member(data, "output_text"); output_text && output_text->is_string()) {
        const std::string& t = output_text->get_ref<const std::string&>();
        // Blank only leads to the search through output below; a usable text is returned
        // untrimmed.
        if (!is_blank(t)) return t;
    }
    std::vector<std::string> texts;
    for (const Json& item : array_or_empty(member(data, "output"))) {
        if (!item.is_object()) continue;
        for (const Json& part : array_or_empty(member(item, "content"))) {
            if (!part.is_object()) continue;
            const std::string type = string_or_empty(member(part, "type"));
            // One refusal part rejects the whole reply, even when earlier parts already gave text.
            if (type == "refusal") throw LLMError("模型拒绝输出本次请求的内容");
            if (type == "output_text" || type == "text") texts.push_back(string_or_empty(member(part, "text")));
        }
    }
    // One non-blank part is enough, and then all are joined, blank ones included, because white
    // space between parts may belong to the text.
    if (std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return !is_blank(t); })) {
        std::string joined;
        for (const auto& t : texts) joined += t;
        return joined;
    }
    throw LLMOutputError("模型响应没有正文，可能只返回了推理过程");
}

std::string extract_chat_text(const Json& data) {
    const Json& choices = array_or_empty(member(data, "choices"));
    if (choices.empty()) throw LLMOutputError("模型接口没有返回候选结果");
    // Only the first candidate is read. If it is no object, the member lookups find nothing and
    // the function ends in the empty-text error.
    const Json& first = choices.at(0);
    const Json& message = object_or_empty(member(first, "message"));
    const std::string finish = string_or_empty(member(first, "finish_reason"));
    if (finish == "content_filter" || !values::is_empty(member(message, "refusal"))) {
        throw LLMError("模型拒绝输出或被服务商内容过滤中止");
    }
    if (finish == "length" || finish == "max_tokens") throw LLMOutputError("模型输出达到长度上限，JSON 未完整返回");

    // Stays unset when content is missing or neither string nor array. Array parts are joined
    // without a separator, as pieces of one text.
    std::optional<std::string> content;
    if (const Json* c = member(message, "content")) {
        if (c->is_array()) {
            std::string joined;
            for (const Json& part : *c) {
                if (!part.is_object()) continue;
                const std::string type = string_or_empty(member(part, "type"));
                const Json* t = member(part, "text");
                if ((type == "text" || type == "output_text") && t && t->is_string()) joined += t->get<std::string>();
            }
            content = joined;
        } else if (c->is_string()) {
            content = c->get<std::string>();
        }
    }
    if (content && !is_blank(*content)) return *content;
    if (!values::is_empty(member(message, "reasoning_content")) || !values::is_empty(member(message, "reasoning"))) {
        throw LLMOutputError("模型只返回了推理过程，没有输出正文");
    }
    throw LLMOutputError("模型返回了空正文");
}

Json parse_json(const std::string& raw) {
    std::string body = text::trim(raw);
    if (body.empty()) throw LLMOutputError("模型返回了空正文");
    if (text::starts_with(body, "```")) {
        // Drops the opening fence line with its language tag, then cuts at the last fence, so
        // backticks inside the JSON do not end it early. A one-line "```{}```" has no line to drop
        // and becomes "```{}", which the search below still reads.
        if (auto nl = body.find('\n'); nl != std::string::npos) body = body.substr(nl + 1);
        if (auto close = body.rfind("```"); close != std::string::npos) body = body.substr(0, close);
        body = text::trim(body);
    }
    Json value;
    // Separates a failed parse from one that gave the wrong kind: a bare 42 parses, skips the
    // search and is refused by the final check.
    bool parsed = false;
    try {
        value = json::parse(body);
        parsed = true;
    } catch (const json::ParseError&) {
    } catch (const nlohmann::json::exception&) {
    }
    if (!parsed) {
        const auto brace = body.find('{');
        const auto bracket = body.find('[');
        if (brace == std::string::npos && bracket == std::string::npos) {
            throw LLMOutputError("模型正文不是完整、合法的 JSON");
        }
        // npos is the largest size_t, so min picks whichever bracket exists, or the earlier of
        // two. "Result: [1] ok" starts at 8 and gives [1]; the text after it is ignored, and so is
        // end.
        const auto start = std::min(brace, bracket);
        try {
            std::size_t end = 0;
            value = json::parse_prefix(std::string_view(body).substr(start), end);
        } catch (const json::ParseError&) {
            throw LLMOutputError("模型正文不是完整、合法的 JSON");
        } catch (const nlohmann::json::exception&) {
            throw LLMOutputError("模型正文不是完整、合法的 JSON");
        }
    }
    if (!value.is_object() && !value.is_array()) throw LLMOutputError("模型返回了 JSON，但缺少所需的对象或数组");
    return value;
}

}  // namespace vantoro::llm
