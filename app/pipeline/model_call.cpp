// Pipeline::call: the guarded road from a production step to the language
// model. The request runs on its own "llm-request" thread while the calling
// thread waits for its reply, waking at the latest every 0.1 s to look for a
// stop: a reply is taken the moment it arrives, and a stop ends the call at
// once and closes every open request of the run.
//
// Every request thread is counted in the run's RequestThreads until it has
// ended; Pipeline::settle_requests lets the run end (and its lock go) only
// once they all have, or once one has outlived its grace after the close.
#include "app/json.h"
#include "app/clock.h"
#include "app/http/errors.h"
#include "app/llm/errors.h"
#include "app/llm/responses_client.h"
#include "app/pipeline/pipeline.h"
#include "app/stage_prompts.h"
#include "app/storage.h"
#include "app/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

std::shared_ptr<ModelClient> make_model_client(const models::ApiConfig& api, UsageHook usage_hook) {
    return std::make_shared<llm::ResponsesClient>(api, std::move(usage_hook));
}

namespace {

constexpr int ATTEMPTS = 2;
constexpr double POLL_SECONDS = 0.1;
constexpr double RETRY_PAUSE_SECONDS = 1.0;
constexpr const char* REMINDER_LINE =
    "\n\nReturn the complete JSON directly. Keep the required content and omit explanatory prose.";

// One attempt's result, shared by the caller and the request thread (which
// may outlive the caller after a stop).
struct Attempt {
    Json value;
    std::exception_ptr error;
    std::mutex m;
    std::condition_variable finished;
    bool done = false;  // guarded by m

    void finish() {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        finished.notify_all();
    }
    // True once the request has ended; otherwise waits at most `slice` for it.
    bool wait(std::chrono::duration<double> slice) {
        std::unique_lock<std::mutex> lock(m);
        return finished.wait_for(lock, slice, [this] { return done; });
    }
};

enum class Failure { Cancelled, Timeout, Output, Transport, NotHttp, NotJson, RetryableStatus, Other };

Failure classify(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PipelineCancelled&) {
        return Failure::Cancelled;
    } catch (const llm::LLMCancelled&) {
        return Failure::Cancelled;
    } catch (const http::HttpCancelled&) {
        return Failure::Cancelled;
    } catch (const http::HttpTimeout&) {
        return Failure::Timeout;
    } catch (const http::HttpConnectTimeout&) {
        // A connection that was not made within its time limit is a timeout
        // like any other: it is reported at once and never sent again.
        return Failure::Timeout;
    } catch (const llm::LLMOutputError&) {
        return Failure::Output;
    } catch (const llm::LLMRequestError& e) {
        return e.status == 429 || e.status >= 500 ? Failure::RetryableStatus : Failure::Other;
    } catch (const http::HttpNotConnected&) {
        return Failure::Transport;
    } catch (const http::HttpNotHttpReply&) {
        return Failure::NotHttp;
    } catch (const http::HttpTransportError&) {
        return Failure::Transport;
    } catch (const json::ParseError&) {
        return Failure::NotJson;
    } catch (...) {
        return Failure::Other;
    }
}

std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

// Labels of stages whose failure message names a fixed step instead of the job's stage.
std::string fixed_label(const std::string& prompt_file) {
    if (prompt_file == "h3_english.txt") return "H3 英文提示词";
    if (prompt_file == "recreation_review.txt") return "改编稿审查";
    return "";
}

}  // namespace

std::uint64_t RequestThreads::started(std::string stage) {
    std::lock_guard<std::mutex> lock(m_);
    std::uint64_t id = next_++;
    live_[id] = Live{std::move(stage), std::nullopt};
    return id;
}

void RequestThreads::ended(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(m_);
    live_.erase(id);
}

void RequestThreads::closed(std::chrono::steady_clock::time_point at) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& entry : live_)
        if (!entry.second.closed_at) entry.second.closed_at = at;
}

std::vector<RequestThreads::Live> RequestThreads::live() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Live> out;
    for (const auto& entry : live_)
        if (!entry.second.given_up) out.push_back(entry.second);
    return out;
}

void RequestThreads::give_up() {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& entry : live_) entry.second.given_up = true;
}

std::size_t RequestThreads::count() const {
    std::lock_guard<std::mutex> lock(m_);
    return live_.size();
}

int grown_token_budget(int tokens) { return std::max(tokens, std::min(32768, std::max(20480, 2 * tokens))); }

Json Pipeline::call(const std::string& prompt_file, const Json& payload, const std::string& schema, int tokens) {
    ledger->set_current_stage(text::replace_all(prompt_file, ".txt", ""));
    ledger->check_budget();
    const bool long_output =
        std::find(LONG_OUTPUT_PROMPTS.begin(), LONG_OUTPUT_PROMPTS.end(), prompt_file) != LONG_OUTPUT_PROMPTS.end();
    stage_prompts::Options options;
    options.style_name = cfg.visual_style;
    const std::string system = stage_prompts::system_prompt(prompt_file, cfg.adaptation_strength, cfg.clip_seconds,
                                                            cfg.speech_rate, cfg.max_dialogue_chars, options);
    std::string user = json::dump_line(payload);
    std::string label = fixed_label(prompt_file);
    if (label.empty()) label = REGISTRY.get(job.id).stage;

    std::exception_ptr last_error;
    Failure last_kind = Failure::Other;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        ensure_running();
        if (!stop_pending()) client->reset();

        auto record = std::make_shared<Attempt>();
        std::shared_ptr<ModelClient> model = client;
        std::shared_ptr<RequestThreads> threads = request_threads_;
        const std::uint64_t thread_id = threads->started(prompt_file);
        try {
            std::thread([record, model, threads, thread_id, system, user, schema, tokens, long_output] {
                pthread_setname_np(pthread_self(), "llm-request");
                try {
                    record->value = model->json(system, user, schema, tokens, long_output);
                } catch (...) {
                    record->error = std::current_exception();
                }
                // The thread is uncounted before the caller can see the
                // reply, so a run that ends right after it settles at once.
                threads->ended(thread_id);
                record->finish();
            }).detach();
        } catch (...) {
            threads->ended(thread_id);
            throw;
        }

        while (!record->wait(std::chrono::duration<double>(POLL_SECONDS))) {
            if (stop_pending()) {
                // Closes every open request of the run, not only this one:
                // none keeps running until the provider answers.
                client->cancel();
                request_threads_->closed(clock().mono_now());
                throw PipelineCancelled();
            }
        }
        if (stop_pending()) throw PipelineCancelled();
        if (!record->error) return std::move(record->value);

        last_error = record->error;
        last_kind = classify(last_error);
        if (last_kind == Failure::Cancelled) throw PipelineCancelled();
        if (last_kind == Failure::Timeout) {
            throw ModelCallError("模型请求超时（" + prompt_file + "，单请求上限 " +
                                     std::to_string(llm::REQUEST_TIMEOUT_CAP_SECONDS) +
                                     " 秒）。服务可能繁忙；请稍后重试当前步骤，不会自动重复提交。",
                                 last_error);
        }
        const bool recoverable = last_kind == Failure::Output || last_kind == Failure::Transport ||
                                 last_kind == Failure::NotHttp || last_kind == Failure::NotJson ||
                                 last_kind == Failure::RetryableStatus;
        if (!recoverable || attempt == ATTEMPTS - 1) break;
        if (last_kind == Failure::Output) {
            tokens = grown_token_budget(tokens);
            user += REMINDER_LINE;
        }
        _wait_or_cancel(RETRY_PAUSE_SECONDS);
    }

    std::string detail;
    if (last_kind == Failure::Transport)
        detail = "连接模型接口失败，请检查服务地址、网络和服务状态";
    else if (last_kind == Failure::NotHttp)
        detail = "模型接口返回的不是 HTTP 响应";
    else if (last_kind == Failure::NotJson)
        detail = "接口返回了非 JSON 响应，请检查服务地址或网关状态";
    else
        detail = message_of(last_error);
    throw ModelCallError((label.empty() ? prompt_file : label) + "：" + detail, last_error);
}

std::vector<std::string> Pipeline::settle_requests(bool note) {
    if (request_threads_->live().empty()) return {};
    client->cancel();
    request_threads_->closed(clock().mono_now());
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(REQUEST_THREAD_GRACE_SECONDS));
    for (;;) {
        std::vector<RequestThreads::Live> live = request_threads_->live();
        if (live.empty()) return {};
        const auto now = clock().mono_now();
        bool waiting = false;
        for (const auto& request : live) {
            if (!request.closed_at) {
                // Opened after the close above: closed now, and given its own grace.
                client->cancel();
                request_threads_->closed(now);
                waiting = true;
            } else if (now - *request.closed_at < grace) {
                waiting = true;
            }
        }
        if (!waiting) {
            std::vector<std::string> stages;
            for (const auto& request : live)
                if (std::find(stages.begin(), stages.end(), request.stage) == stages.end())
                    stages.push_back(request.stage);
            request_threads_->give_up();
            if (note) note_stuck_requests(stages);
            return stages;
        }
        // The grace period runs on the process clock (a test's fake clock lets
        // it pass at once); each slice also gives the threads real time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        clock().sleep_for(std::chrono::duration<double>(0.02));
    }
}

void Pipeline::note_stuck_requests(const std::vector<std::string>& stages) {
    if (stages.empty()) return;
    std::string names;
    for (const auto& stage : stages) names += (names.empty() ? "" : "、") + stage;
    const std::string line = timestamps::local_iso_now() + " 模型请求在关闭 " +
                             std::to_string(static_cast<int>(REQUEST_THREAD_GRACE_SECONDS)) + " 秒后仍未结束（" +
                             names + "），任务已结束；迟到的回复仍会计入成本账本\n";
    try {
        std::lock_guard<std::recursive_mutex> guard(storage::lock());
        const fs::path log = dir / "error.log";
        std::string text;
        std::error_code ec;
        if (fs::exists(log, ec)) {
            std::ifstream in(log, std::ios::binary);
            std::ostringstream buf;
            buf << in.rdbuf();
            text = buf.str();
            if (!text.empty() && text.back() != '\n') text += '\n';
        }
        storage::write_text(log, text + line);
    } catch (const std::exception&) {
        // The note is a courtesy; the run's end does not depend on it.
    }
}

}  // namespace vantoro::pipeline
