#include "app/media/picture_submission.h"

#include "app/media/errors.h"
#include "app/media/service_helpers.h"

namespace vantoro::media {

namespace fs = std::filesystem;

void refuse_open_picture_submission(const TaskRecord& submission) {
    try {
        submission.resume_or_submit();
    } catch (const MediaSubmissionUnconfirmed&) {
        throw;
    } catch (...) {
        // Not a record of this picture's submission: nothing open to refuse.
    }
}

CreatingExchange send_picture_creating(const TaskRecord& submission, const ImageRequestOptions& options,
                                       http::Request request, const std::vector<std::string>& keys) {
    request.stop = options.stop;
    submission.mark_submitting();
    CreatingExchange x = send_creating(options.http(), std::move(request), keys);
    switch (x.outcome) {
        case CreatingExchange::Outcome::answered: return x;
        case CreatingExchange::Outcome::not_sent: submission.remove(); x.rethrow();
        case CreatingExchange::Outcome::refused:
            submission.remove();
            _json(x.response, keys);
            x.rethrow();
        case CreatingExchange::Outcome::unconfirmed: break;
    }
    // No answer came: the service may hold the picture's task.
    if (x.response.status == 0) submission.unconfirmed(x.reason, x.kept ? &*x.kept : nullptr);
    submission.remove();
    return x;
}

fs::path images_submission_path(const fs::path& target) { return task_record_path(target, ".images_submit_pending.json"); }

}  // namespace vantoro::media
