// English direction for the H3 video prompts of step 7. The prompt compiler
// leaves some stage direction of a clip in Chinese; each such fragment is
// translated by the language model once per project: the cache
// `06_h3_prompt_cache/<key>.fragments.json` maps a fragment's Chinese text to
// its English, so only fragments missing from it are asked for, all in one
// request. Translation issues go to `<key>.notes.json`. A clip's cache is
// named by its translation key (h3_translation_key): what the translation
// depends on, so a clip whose untranslated prompt is unchanged keeps its
// English word for word, whatever else of its inputs changed (a new picture
// in a mode that sends no picture sends the same request). Caches an earlier
// release named by the clip's prompt hash are still read.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* H3_PROMPT_CACHE_DIR = "06_h3_prompt_cache";

std::filesystem::path h3_fragment_cache_path(const std::filesystem::path& project_dir, const std::string& prompt_hash);
std::filesystem::path h3_notes_path(const std::filesystem::path& project_dir, const std::string& prompt_hash);

// The name of the translation cache of the untranslated H3 prompt `prompt`:
// lower-case hex SHA-256 of the translation's form and the prompt. The clip's
// pictures, voices and video settings are not part of it.
std::string h3_translation_key(const std::string& prompt);

// The translation cache named `key` (text -> English), else, when that file
// does not exist and `earlier_key` is given, the one named `earlier_key` (a
// clip's prompt hash, as an earlier release named it). Anything unreadable or
// not an object counts as empty. `from_earlier` tells which one answered.
Json read_h3_fragment_cache(const std::filesystem::path& project_dir, const std::string& key,
                            const std::string& earlier_key = {}, bool* from_earlier = nullptr);

// The English form of a rendered, untranslated H3 prompt, with the cache
// named `cache_key` (read_h3_fragment_cache with `earlier_key`; a cache read
// under the earlier name is written under `cache_key`). A stop passes on as
// PipelineCancelled; a failed model request (or any other value or runtime
// error of the translation) becomes std::invalid_argument
// "第{episode}集 {clip_id} 的 H3 提示词准备失败：{reason}。尚未提交这批视频。"
// with the failure nested. The cache is rewritten only when it gained entries.
std::string _prepare_h3_english(Pipeline& p, const std::string& prompt, const std::string& cache_key,
                                std::int64_t episode, const std::string& clip_id, const std::string& earlier_key = {});

}  // namespace vantoro::pipeline
