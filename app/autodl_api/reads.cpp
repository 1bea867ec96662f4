#include "app/autodl_api/reads.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/media/task_record.h"

#include <exception>
#include <fstream>
#include <optional>

namespace vantoro::autodl_api {

namespace {

bool passing_status(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool truthy_text(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : json::dump_line(v); }

std::string member_if_true(const Json& entry, const char* name) {
    const auto it = entry.find(name);
    if (it == entry.end() || !truthy_text(*it)) return {};
    return text_of(*it);
}

}  // namespace

Json _retry_read(const std::function<Json()>& action, std::string_view stage, std::string_view task_id,
                 const StopCheck& cancelled) {
    std::exception_ptr last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (cancelled && cancelled()) throw AutoDLAPICancelled(std::string(READ_STOPPED_MESSAGE));
        try {
            return action();
        } catch (const http::HttpStatusError& e) {
            if (!passing_status(e.status))
                std::throw_with_nested(AutoDLAPIError("AutoDL " + std::string(stage) + "失败（HTTP " +
                                                      std::to_string(e.status) + "），任务 " + std::string(task_id) +
                                                      " 已保留"));
            last = std::current_exception();
        } catch (const http::HttpNotConnected&) {
            last = std::current_exception();
        } catch (const http::HttpTimeout&) {
            last = std::current_exception();
        } catch (const http::HttpTransportError&) {
            last = std::current_exception();
        } catch (const json::ParseError&) {
            last = std::current_exception();
        }
        if (attempt < 2) clock().sleep_for(std::chrono::seconds(1 << attempt));
    }
    try {
        std::rethrow_exception(last);
    } catch (...) {
        std::throw_with_nested(_AutoDLReadUnavailable("AutoDL " + std::string(stage) + "暂不可用，任务 " +
                                                      std::string(task_id) + " 已保留"));
    }
}

std::string _video_url(const Json& results) {
    if (!results.is_array()) return {};
    for (const Json& entry : results) {
        if (!entry.is_object()) continue;
        std::string address = member_if_true(entry, "url");
        if (address.empty()) address = member_if_true(entry, "file_url");
        if (address.empty()) continue;
        const std::string kind = member_if_true(entry, "type");
        std::string bare = address.substr(0, address.find('?'));
        for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto ends = [&](std::string_view s) {
            return bare.size() >= s.size() && bare.compare(bare.size() - s.size(), s.size(), s) == 0;
        };
        if (kind == "video" || ends(".mp4") || ends(".mov") || ends(".webm")) return address;
    }
    for (const Json& entry : results) {
        if (!entry.is_object()) continue;
        const std::string address = member_if_true(entry, "url");
        if (!address.empty()) return address;
    }
    return {};
}

std::string not_video_message(std::string_view service) {
    return std::string(service) +
           " 返回的内容不是视频文件（可能是网页或错误信息），未保存；任务记录已保留，下次将从同一任务重新下载，不会重复提交";
}

void _download(http::HttpClient& client, const std::string& url, const std::filesystem::path& target) {
    http::DownloadRequest request;
    request.url = url;
    request.follow_redirects = true;
    const auto override_limit = media::video_service_hooks().time_limit;
    request.timeouts = override_limit.count() > 0
                           ? http::Timeouts::uniform(override_limit)
                           : http::Timeouts{std::chrono::seconds(15), std::chrono::seconds(60), std::chrono::seconds(60),
                                            std::chrono::milliseconds(0)};
    request.verify = [](const std::filesystem::path& temp, std::uintmax_t bytes) {
        if (bytes < MIN_VIDEO_BYTES) throw AutoDLAPIError("AutoDL 返回的视频文件过小或为空");
        if (!media::is_video_file(temp)) throw AutoDLAPIError(not_video_message("AutoDL"));
    };
    client.download(request, target, 0);
}

}  // namespace vantoro::autodl_api
