/*
 * Keeps a paid picture from being bought twice, using a marker file that follows one purchase from
 * request to saved picture. An open submission is refused first, the request is then sent and its
 * reply sorted, and the answer is written into the marker before the picture is fetched. A later
 * run with the same fingerprint finds that answer and only repeats the fetch. The marker is
 * removed when the service refuses the request or the picture is in place; a failed fetch leaves
 * it there.
 */
#include "app/media/picture_submission.h"

#include "app/json.h"
#include "app/media/errors.h"
#include "app/media/service_helpers.h"
#include "app/cancellation.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

// Written by keep_picture_answer and required by kept_picture_answer; a marker in another state
// holds no answer to fetch.
constexpr const char* ANSWERED_STATE = "answered";

// The marker's content when it is a readable JSON object.
std::optional<Json> read_marker(const fs::path& path) {
    // A marker that is missing, unreadable, not UTF-8 or not a JSON object yields nullopt rather
    // than an error, so callers see one case: no answer kept.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !text::is_valid_utf8(bytes)) return std::nullopt;
    try {
        Json value = json::parse(bytes);
        if (value.is_object()) return value;
    } catch (const json::ParseError&) {
    }
    return std::nullopt;
}

// Used while another failure is being handled: a stop check that itself throws counts as not
// stopped, so it cannot replace that failure. An empty check also gives false.
bool stopped(const ImageRequestOptions& options) {
    try {
        return options.stop && options.stop();
    } catch (...) {
        return false;
    }
}

}  // namespace

void refuse_open_picture_submission(const TaskRecord& submission) {
    try {
        // Called only for its exception; the returned id is dropped, as a picture has no task to
        // resume.
        submission.resume_or_submit();
    } catch (const MediaSubmissionUnconfirmed&) {
        throw;
    } catch (...) {
        // Not a record of this picture's submission: nothing open to refuse.
    }
}

CreatingExchange send_picture_creating(const TaskRecord& submission, const ImageRequestOptions& options,
                                       http::Request request, const std::vector<std::string>& keys) {
    // Lets a stop end the exchange while it is under way, not just between steps.
    request.stop = options.stop;
    CreatingExchange x = submission.submit(options.http(), std::move(request), keys);
    if (x.outcome == CreatingExchange::Outcome::refused) {
        // Reading the refused response comes first, so an error it raises from the reply wins;
        // rethrow covers a response that raises none.
        _json(x.response, keys);
        x.rethrow();
    }
    return x;
}

void read_picture_reply(const TaskRecord& submission, bool named, const Json& reply, const std::string& refusal,
                        const std::string& reason) {
    // The picture has no task id, so any non-empty word stands in for one when the reply names a
    // picture. A refusal removes the marker, so the next run may submit again; an unclear reply
    // goes to unconfirmed with the marker still there.
    switch (read_creating_reply(named ? "picture" : "", refusing_code(json::member(reply, "code")))) {
        case CreatingReply::task: return;
        case CreatingReply::refused: submission.remove(); throw MediaError(refusal);
        case CreatingReply::unconfirmed: break;
    }
    submission.unconfirmed(reason, &reply);
}

fs::path images_submission_path(const fs::path& target) { return task_record_path(target, ".images_submit_pending.json"); }

fs::path picture_answer_file(const fs::path& target, std::string_view fingerprint) {
    // The first 12 characters of the fingerprint keep answers to different requests for one target
    // in separate files.
    return task_record_path(target, std::string(PICTURE_ANSWER_INFIX) + std::string(fingerprint.substr(0, 12)) + ".bin");
}

// Replaces the marker's content, so from here it stands for an answer instead of an open
// submission. If the write fails, the error says the picture was already paid for.
void keep_picture_answer(const TaskRecord& submission, const PictureAnswer& answer, const std::string& key) {
    Json value = Json::object();
    value["task_id"] = "";
    value["input_fingerprint"] = submission.fingerprint();
    value["state"] = ANSWERED_STATE;
    if (!answer.url.empty()) value["url"] = masked_address(answer.url, key);
    // Only the name is stored; kept_picture_answer looks for it beside the marker, so the folder
    // can be moved as a whole.
    if (!answer.file.empty()) value["file"] = path_text(answer.file.filename());
    try {
        storage::write_text(submission.path(), ascii_json_line(value));
    } catch (const std::exception& e) {
        throw MediaError("无法记录已付费图片的结果：" + path_text(submission.path().filename()) + "（" +
                         storage::failure_message(e) + "）");
    }
}

// A different fingerprint means the prompt, settings or place changed, and the old answer is not
// used. The stored file must be a bare name: "../a.bin" is ignored because its filename is
// "a.bin". With neither address nor file, the answer is still returned and fetch_into_place
// reports it as gone.
std::optional<PictureAnswer> kept_picture_answer(const TaskRecord& submission) {
    const std::optional<Json> marker = read_marker(submission.path());
    if (!marker || member_text(*marker, "state") != ANSWERED_STATE) return std::nullopt;
    if (member_text(*marker, "input_fingerprint") != submission.fingerprint()) return std::nullopt;
    PictureAnswer answer;
    answer.url = member_text(*marker, "url");
    const std::string file = member_text(*marker, "file");
    // Only a file beside the marker, by its name alone.
    if (!file.empty() && fs::path(file).filename() == fs::path(file)) answer.file = submission.path().parent_path() / file;
    return answer;
}

namespace {

// Saves the picture of `answer` at `target`; throws whatever the fetch met.
void fetch_into_place(const PictureAnswer& answer, const fs::path& target, const ImageRequestOptions& options,
                      std::string_view root) {
    // The address wins when an answer has both an address and a file.
    if (!answer.url.empty()) {
        fetch_result<MediaError>(root, answer.url, [&] { _download(answer.url, target, &options.http(), check_image_file); });
        return;
    }
    std::string bytes;
    try {
        if (answer.file.empty()) throw MediaError("记录中没有图片的地址或内容");
        bytes = read_file_bytes(answer.file);
        check_image_bytes(bytes);
    } catch (const std::exception& e) {
        // The bytes the service answered with are gone: nothing to fetch them from again.
        throw_task_gone<MediaError>(std::string("保存的图片内容已丢失或不完整：") + e.what());
    }
    // Outside the try on purpose of meaning: failing to write the target is not a lost picture, so
    // it must not be reported as gone while the kept bytes are still good.
    write_file_replacing(target, bytes);
}

}  // namespace

void save_kept_picture(const TaskRecord& submission, const PictureAnswer& answer, const fs::path& target,
                       const ImageRequestOptions& options, std::string_view root) {
    // Every failure leaves before the removal below, so the marker stays for another attempt.
    // Cancellations pass through unchanged; other errors are wrapped with the original nested
    // inside.
    try {
        fetch_into_place(answer, target, options, root);
    } catch (const Cancelled&) {
        throw;
    } catch (const MediaCancelled&) {
        throw;
    } catch (const std::exception& e) {
        // Stopped by the run: the answer stays for the next generation, nothing said of it.
        ensure_not_stopped([&options] { return stopped(options); });
        std::throw_with_nested(MediaError(kept_picture_failure("人物图片接口", submission.path(), e)));
    }
    // Saved in place: the purchase is done. The marker goes first, so no marker is ever
    // left naming bytes that are gone.
    submission.remove();
    if (!answer.file.empty()) {
        std::error_code ignored;
        // A file that cannot be deleted does not turn a saved picture into a failure.
        fs::remove(answer.file, ignored);
    }
}

// Words the failure in one of two ways: a picture that is gone needs the marker deleted by hand
// before it is bought again, while any other failure promises a free retry. The service's words
// are made valid UTF-8 before being shortened to 300.
std::string kept_picture_failure(std::string_view service, const fs::path& marker, const std::exception& error) {
    std::string said = redaction::excerpt(text::to_valid_utf8(failure_answer(error)), 300);
    if (said.empty()) said = "无";
    const std::string name = path_text(marker.filename());
    if (is_task_gone(error)) {
        return std::string(service) + "此前已付费生成的图片无法再从服务给出的结果获取（" + said +
               "）；为避免重复扣费，不会自动重新购买。提交记录：" + name +
               "；如需重新购买此图片，请删除该记录文件后重新生成（会重新计费）";
    }
    return std::string(service) + "已付费生成的图片未能下载保存（" + said + "）。提交记录 " + name +
           " 已保留，下次生成会免费重新获取该图片，不会重复扣费；如服务给出的地址已无法提供此图片，"
           "删除该记录文件后重新生成（会重新计费）";
}

}  // namespace vantoro::media
