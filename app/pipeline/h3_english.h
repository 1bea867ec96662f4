// English direction for the H3 video prompts of step 7. The prompt compiler
// leaves some stage direction of a clip in Chinese; each such fragment is
// translated by the language model once per project: the cache
// `06_h3_prompt_cache/<prompt hash>.fragments.json` maps a fragment's Chinese
// text to its English, so only fragments missing from it are asked for, all
// in one request. Translation issues go to `<prompt hash>.notes.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* H3_PROMPT_CACHE_DIR = "06_h3_prompt_cache";

std::filesystem::path h3_fragment_cache_path(const std::filesystem::path& project_dir, const std::string& prompt_hash);
std::filesystem::path h3_notes_path(const std::filesystem::path& project_dir, const std::string& prompt_hash);

// The English form of a rendered, untranslated H3 prompt. A stop passes on as
// PipelineCancelled; a failed model request (or any other value or runtime
// error of the translation) becomes std::invalid_argument
// "第{episode}集 {clip_id} 的 H3 提示词准备失败：{reason}。尚未提交这批视频。"
// with the failure nested. The cache is rewritten only when it gained entries.
std::string _prepare_h3_english(Pipeline& p, const std::string& prompt, const std::string& prompt_hash,
                                std::int64_t episode, const std::string& clip_id);

}  // namespace vantoro::pipeline
