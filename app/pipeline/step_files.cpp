/*
 * Turns JSON parse and encoding errors into StepFileError, which carries the file name, and lets
 * other exceptions through. A direct read needs only that translation, while the checkpoint route
 * must first tell whose error it caught.
 */
#include "app/pipeline/step_files.h"
#include "app/json.h"

#include "app/pipeline/pipeline.h"
#include "app/storage.h"

namespace vantoro::pipeline {

StepFileError::StepFileError(const std::string& file_name, const std::string& detail)
    : std::runtime_error(file_name + " 不是有效的 JSON 文件（" + detail +
                         "），无法继续；文件已原样保留，请修正或删除它后重试，或在第 2 步重生剧情") {}

Json read_step_json(const std::filesystem::path& dir, const std::string& name, const Json& default_value) {
    try {
        return storage::read_json(dir / name, default_value);
    } catch (const json::ParseError& e) {
        throw StepFileError(name, e.what());
    } catch (const storage::EncodingError& e) {
        throw StepFileError(name, e.what());
    }
}

Json step_checkpoint(Pipeline& p, const std::string& name, const std::function<Json()>& producer) {
    // Set when the producer starts and never cleared. The producer can raise the same exception
    // types from its own parsing, and without this flag those would be blamed on the stored file.
    bool producing = false;
    try {
        return p.checkpoint(name, [&] {
            producing = true;
            return producer();
        });
    } catch (const json::ParseError& e) {
        if (producing) throw;
        throw StepFileError(name, e.what());
    } catch (const storage::EncodingError& e) {
        if (producing) throw;
        throw StepFileError(name, e.what());
    }
}

}  // namespace vantoro::pipeline
