// A stop that waits for the answer of a paid creating request already sent (the run's stop, or
// one clip's while the run goes on): the status row and the live page's wait chip say how many
// answers it waits for, and 停止等待 (in the chip, or the run's stop button while the run stops)
// gives them up, leaving the submission unconfirmed; an answer that comes ends the wait by
// itself. A stop that waits for no answer shows what it always showed.
#include "tests/desktop/job_monitor/helpers.h"
#include "app/http/awaited_answers.h"
#include "app/http/http_client.h"
#include "app/json.h"
#include "app/media/creating_reply.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/program_root.h"
#include "tests/support/raw_reply_server.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vantoro::main_window {
namespace stop_wait_rows {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingPeer;
using testing::DialogLog;
using testing::ScopedProgramRoot;
using vantoro::testing::q;

using monitor_fixture::write_script_config;

// The ready project, with the clip its run is buying.
fs::path ready_project(const ScopedProgramRoot& root) {
    const fs::path folder = monitor_fixture::ready_project(root);
    storage::write_json(folder / "06_video_jobs.json",
                        Json::array({{{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "submitting"}}}));
    return folder;
}

// Steps 2 and 3 write their checkpoints at once; step 4 sends one creating request (when given
// a service) that a stop of the run, or of the clip E01_C01, reaches, keeps what it ended with,
// and then works until the run is stopped.
class BuyingSteps : public monitor_fixture::QuickStorySteps {
public:
    explicit BuyingSteps(std::string url) : url_(std::move(url)) {}

    Json scripts(pipeline::Pipeline& p, const Json&, const Json&, std::optional<int>) override {
        p.status("逐集剧本", 30, "正在写第2集剧本");
        {
            std::lock_guard<std::mutex> lock(m_);
            started_ = true;
        }
        cv_.notify_all();
        if (!url_.empty()) {
            http::Request request;
            request.method = "POST";
            request.url = url_ + "/v1/tasks";
            request.json = Json{{"prompt", "雪夜"}};
            request.timeouts = http::Timeouts::uniform(120s);
            const fs::path dir = p.dir;
            request.stop = [&p, dir] { return p.stop_pending() || pipeline::is_clip_stop_requested(dir, Json(1), "E01_C01"); };
            const auto client = http::make_curl_client();
            const media::CreatingExchange x = media::send_creating(*client, request);
            std::lock_guard<std::mutex> lock(m_);
            outcome_ = x.outcome;
            reason_ = x.reason;
        }
        cv_.notify_all();
        while (true) {
            p.ensure_running();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void wait_started() {
        std::unique_lock<std::mutex> lock(m_);
        ASSERT_TRUE(cv_.wait_for(lock, 60s, [this] { return started_; }));
    }
    std::optional<media::CreatingExchange::Outcome> outcome() {
        std::lock_guard<std::mutex> lock(m_);
        return outcome_;
    }
    std::string reason() {
        std::lock_guard<std::mutex> lock(m_);
        return reason_;
    }

private:
    std::string url_;
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
    std::optional<media::CreatingExchange::Outcome> outcome_;
    std::string reason_;
};

struct StarterReset {
    ~StarterReset() { set_pipeline_starter(nullptr); }
};

// Lets the window's timers run (its job poll among them) until `done` holds or `ms` passed.
bool run_until(const std::function<bool()>& done, int ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

const QString WORDS = QStringLiteral("正在等待 1 个已发出的付费请求的回复…");

TEST(StopWaitingForAnswers, TheWindowSaysWhatAStopWaitsForAndCanStopWaiting) {
    const std::string answer_body = R"({"id":"task-1","status":"SUBMITTED"})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(answer_body.size()) + "\r\nConnection: close\r\n\r\n" + answer_body;
    const struct Row {
        const char* name;
        bool buys;                          // step 4 sends a creating request
        std::chrono::milliseconds delay;    // how late the service answers it
        bool clip;                          // the clip is stopped (the run goes on), not the run
        enum { chip, stop_button, none } give_up;
    } rows[] = {
        {"the run's stop, the stop button stops the waiting", true, 90s, false, Row::stop_button},
        {"the run's stop, the answer comes", true, 6s, false, Row::none},
        {"a clip's stop, 停止等待 in the wait chip", true, 90s, true, Row::chip},
        {"the run's stop, nothing awaited", false, 0s, false, Row::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedProgramRoot root;
        write_script_config(root.path());
        const fs::path folder = ready_project(root);
        CountingPeer peer("/v1/tasks", [&](int) {
            CountingPeer::Answer a;
            a.reply = answer;
            a.delay = row.delay;
            return a;
        });
        auto steps = std::make_shared<BuyingSteps>(row.buys ? peer.base_url() : std::string());
        StarterReset reset;
        set_pipeline_starter([&](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
        });
        DialogLog log;
        auto window = std::make_unique<MainWindow>(q(folder));
        window->resize(1280, 720);
        window->show();
        ASSERT_TRUE(window->run_button->isEnabled());
        window->run_button->click();
        const std::string id = window->active_job_id.toStdString();
        ASSERT_FALSE(id.empty());
        steps->wait_started();
        if (row.buys) {
            ASSERT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.arrivals() == 1; }));
            ASSERT_TRUE(run_until([] { return http::awaited_answers() == 1; }));
        }
        // The status row says it; while the whole run stops, its stop button stops the waiting;
        // while a clip stops, the live page's wait chip says it and offers 停止等待.
        const auto shows_words = [&] {
            if (window->run_status_label->text() != WORDS) return false;
            if (!row.clip) return window->stop_button->isEnabled() && window->action_context_label->text() == WORDS;
            return window->wait_chip && !window->wait_chip->isHidden() && window->wait_label->text() == WORDS &&
                   window->stop_waiting_button && !window->stop_waiting_button->isHidden();
        };

        if (row.clip) {
            QPushButton clip_button(QStringLiteral("停止"));
            window->_stop_one_clip(Json(1), QStringLiteral("E01_C01"), &clip_button);
        } else {
            window->stop_button->click();
            EXPECT_EQ(window->run_button->text(), QStringLiteral("正在停止"));
        }

        if (!row.buys) {
            // Nothing awaited: the stop shows what it always showed, and ends.
            window->_poll_active_job();
            EXPECT_FALSE(window->run_status_label->text().contains(QStringLiteral("正在等待")))
                << window->run_status_label->text().toStdString();
            EXPECT_TRUE(!window->stop_waiting_button || window->stop_waiting_button->isHidden());
            ASSERT_TRUE(run_until([&] { return window->active_job_id.isEmpty(); }));
            EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "cancelled");
            window->close();
            window.reset();
            testing::flush_deletes();
            ASSERT_TRUE(run_until([&] { return pipeline::job_thread_state(id) == false; }));
            continue;
        }

        ASSERT_TRUE(run_until(shows_words)) << window->run_status_label->text().toStdString();
        EXPECT_TRUE(window->run_status_label->toolTip().contains(QStringLiteral("停止等待")));
        if (row.clip) {
            // The run goes on: its stop button still stops the run.
            EXPECT_TRUE(window->stop_button->isEnabled());
            EXPECT_EQ(window->stop_button->toolTip(), QStringLiteral("停止当前任务并保留检查点"));
            EXPECT_EQ(pipeline::REGISTRY.get(id).state, "running");
        } else {
            EXPECT_TRUE(window->stop_button->isEnabled());
            EXPECT_TRUE(window->stop_button->toolTip().startsWith(QStringLiteral("停止等待：") + WORDS))
                << window->stop_button->toolTip().toStdString();
        }
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && row.give_up != Row::none) {
            QApplication::processEvents();
            window->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/stop-waits-for-answers-") +
                                (row.clip ? QStringLiteral("clip") : QStringLiteral("run")) + QStringLiteral(".png"));
        }

        if (row.give_up == Row::chip) window->stop_waiting_button->click();
        if (row.give_up == Row::stop_button) window->stop_button->click();
        ASSERT_TRUE(run_until([&] { return steps->outcome().has_value(); }, row.give_up == Row::none ? 60000 : 20000));
        if (row.give_up == Row::none) {
            EXPECT_EQ(*steps->outcome(), media::CreatingExchange::Outcome::answered) << steps->reason();
        } else {
            // Given up: the submission stays unconfirmed, and says why.
            EXPECT_EQ(*steps->outcome(), media::CreatingExchange::Outcome::unconfirmed);
            EXPECT_NE(steps->reason().find("已停止等待回复"), std::string::npos) << steps->reason();
        }
        EXPECT_EQ(http::answers_awaited_after_stop(), 0);
        if (row.clip) {
            ASSERT_TRUE(run_until([&] { return !window->run_status_label->text().contains(QStringLiteral("正在等待")); }));
            EXPECT_EQ(pipeline::REGISTRY.get(id).state, "running");
            EXPECT_EQ(window->stop_button->toolTip(), QStringLiteral("停止当前任务并保留检查点"));
            window->stop_button->click();
        }
        // The run ends stopped, its checkpoints kept.
        ASSERT_TRUE(run_until([&] { return window->active_job_id.isEmpty(); }));
        EXPECT_EQ(window->run_status_label->text(), QStringLiteral("已停止"));
        EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "cancelled");
        EXPECT_TRUE(window->stop_waiting_button.isNull() || window->stop_waiting_button->isHidden());
        EXPECT_EQ(peer.arrivals(), 1);
        window->close();
        window.reset();
        testing::flush_deletes();
        ASSERT_TRUE(run_until([&] { return pipeline::job_thread_state(id) == false; }));
    }
    ::unsetenv("DEEPSEEK_API_KEY");
}

}  // namespace stop_wait_rows
}  // namespace vantoro::main_window
