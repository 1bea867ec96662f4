/*
 * Prepares the English form of a clip's prompt with as few model requests as it can. The prompt
 * compiler calls back with numbered fragments; the callback answers from the cache, asks the model
 * for the rest in one request and adds the replies to the cache in memory. After the compiler
 * succeeds, a cache that gained entries and any issues are written next to each other under the
 * same key.
 */
#include "app/pipeline/h3_english.h"

#include "app/h3_reference/english.h"
#include "app/hashing.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace vantoro::pipeline {

namespace fs = std::filesystem;

namespace {
// The form of the translation a cache holds (the stage prompt's answer shape and the compiler's
// fragments): part of every translation key.
constexpr const char* H3_TRANSLATION_FORM = "english-h3-v1";
}  // namespace

fs::path h3_fragment_cache_path(const fs::path& project_dir, const std::string& prompt_hash) {
    return project_dir / H3_PROMPT_CACHE_DIR / (prompt_hash + ".fragments.json");
}

fs::path h3_notes_path(const fs::path& project_dir, const std::string& prompt_hash) {
    return project_dir / H3_PROMPT_CACHE_DIR / (prompt_hash + ".notes.json");
}

std::string h3_translation_key(const std::string& prompt) {
    // The form is hashed with the prompt, so changing that constant gives every prompt a new key
    // and leaves the old caches unused under the new names.
    return hashing::sha256_hex(std::string(H3_TRANSLATION_FORM) + "\n" + prompt);
}

namespace {

// The cache as an object of text -> English; anything unreadable or not an object counts as empty.
Json read_cache(const fs::path& file) {
    try {
        Json value = storage::read_json(file, Json::object());
        return value.is_object() ? value : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

}  // namespace

Json read_h3_fragment_cache(const fs::path& project_dir, const std::string& key, const std::string& earlier_key,
                            bool* from_earlier) {
    if (from_earlier != nullptr) *from_earlier = false;
    const fs::path file = h3_fragment_cache_path(project_dir, key);
    std::error_code ec;
    // The file named by key wins as soon as it exists, even if it turns out unreadable and counts
    // as empty. A failed existence check also stays with key instead of trying the earlier name.
    if (earlier_key.empty() || earlier_key == key || fs::exists(file, ec) || ec) return read_cache(file);
    // Set before the earlier file is read, so true does not prove that this file exists; the
    // caller also checks that the cache is not empty.
    if (from_earlier != nullptr) *from_earlier = true;
    return read_cache(h3_fragment_cache_path(project_dir, earlier_key));
}

std::string _prepare_h3_english(Pipeline& p, const std::string& prompt, const std::string& cache_key,
                                std::int64_t episode, const std::string& clip_id, const std::string& earlier_key) {
    const fs::path cache_file = h3_fragment_cache_path(p.dir, cache_key);
    bool from_earlier = false;
    Json cache = read_h3_fragment_cache(p.dir, cache_key, earlier_key, &from_earlier);
    // A cache found under its earlier name moves to this one, so the clip keeps it once its prompt hash changes.
    bool gained = from_earlier && !cache.empty();
    std::vector<std::string> issues;

    // Requests map an id to Chinese text, while the cache maps the text itself to English. With
    // {"1": A, "2": B} and only A cached, the model is sent {"2": B}, and the answer holds both
    // ids. The lambda changes cache and gained by reference, so it must not outlive this function.
    const h3_reference::TranslateFn translate = [&](const Json& requested) -> Json {
        Json answer = Json::object();
        Json missing = Json::object();
        for (auto it = requested.begin(); it != requested.end(); ++it) {
            const Json& text = it.value();
            if (text.is_string()) {
                if (auto hit = cache.find(text.get<std::string>()); hit != cache.end()) {
                    answer[it.key()] = *hit;
                    continue;
                }
            }
            // A value that is not a string can't be a cache key, so it goes to the model each time
            // and is not stored.
            missing[it.key()] = text;
        }
        // Fully cached prompts end here without a model request.
        if (missing.empty()) return answer;
        const Json reply = p.call("h3_english.txt", Json{{"fragments", missing}},
                                  R"({"translations":{"1":"English text"}})", 8192);
        const Json batch = reply.is_object() ? reply.value("translations", Json()) : Json();
        // Without a usable reply the cached hits are still returned; with no hits, the malformed
        // value itself goes back for the compiler to handle.
        if (!batch.is_object()) return answer.empty() ? batch : answer;
        for (auto it = missing.begin(); it != missing.end(); ++it) {
            auto got = batch.find(it.key());
            // An id the model left out is neither answered nor cached, so a later run asks for it
            // again. Ids that were not requested are ignored.
            if (got == batch.end()) continue;
            answer[it.key()] = *got;
            if (it.value().is_string()) {
                // Stored by text, not by id, because ids belong to a single request. If two ids
                // carry the same text, they share one entry and the later one stays.
                cache[it.value().get<std::string>()] = *got;
                gained = true;
            }
        }
        return answer;
    };

    std::string result;
    try {
        result = h3_reference::english_h3_prompt(prompt, translate, &issues);
    } catch (const PipelineCancelled&) {
        // Passed on unwrapped, so that callers can still tell a stop from a failure.
        throw;
    } catch (const std::exception& error) {
        // Only these two families and their subclasses are reworded for the user; others, such as
        // std::bad_alloc, keep their type.
        if (dynamic_cast<const std::invalid_argument*>(&error) == nullptr &&
            dynamic_cast<const std::runtime_error*>(&error) == nullptr)
            throw;
        // Must run inside the handler, since it captures the exception being handled;
        // failure_report can then list it as a cause.
        std::throw_with_nested(std::invalid_argument("第" + std::to_string(episode) + "集 " + clip_id +
                                                     " 的 H3 提示词准备失败：" + error.what() +
                                                     "。尚未提交这批视频。"));
    }
    // An unchanged cache is not rewritten. One read under the earlier name counts as gained, so it
    // is copied to the new name even if no fragment was translated.
    if (gained) storage::write_json(cache_file, cache);
    if (!issues.empty()) storage::write_json(h3_notes_path(p.dir, cache_key), Json(issues));
    return result;
}

}  // namespace vantoro::pipeline
