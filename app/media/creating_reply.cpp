#include "app/media/creating_reply.h"

#include "app/json.h"
#include "app/media/task_record.h"
#include "app/text.h"
#include "app/values.h"

#include <array>

namespace vantoro::media {

bool refusing_code(const Json* code) {
    if (values::is_empty(code)) return false;
    if (code->is_boolean()) return !code->get<bool>();
    if (code->is_number()) return code->get<double>() != 200.0;
    if (!code->is_string()) return true;
    static constexpr std::array<std::string_view, 7> SUCCESS = {"0",       "200",       "ok",  "success",
                                                                "succeed", "succeeded", "成功"};
    const std::string word = text::ascii_lower(text::trim(code->get_ref<const std::string&>()));
    for (const std::string_view s : SUCCESS)
        if (word == s) return false;
    return true;
}

CreatingReply read_creating_reply(std::string_view task_id, bool refused) {
    if (!task_id.empty()) return CreatingReply::task;
    return refused ? CreatingReply::refused : CreatingReply::unconfirmed;
}

std::string record_created_task(const TaskRecord& record, const std::string& task_id,
                                const std::optional<std::string>& refusal, const std::string& unconfirmed_reason,
                                const Json& reply) {
    switch (read_creating_reply(task_id, refusal.has_value())) {
        case CreatingReply::task: record.mark_submitted(task_id); return task_id;
        case CreatingReply::refused: record.remove(); throw MediaError(*refusal);
        case CreatingReply::unconfirmed: break;
    }
    record.unconfirmed(unconfirmed_reason, &reply);
}

}  // namespace vantoro::media
