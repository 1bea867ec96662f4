// A board the user saves in another program while the run's storyboard request for that
// episode is out: the run keeps the user's board (file, index and the boards it goes on with)
// and says which episode kept the user's edit. The other program is a child process; the
// model is the stub server on 127.0.0.1, holding its answer until the child has saved.
#include "app/storyboard/continuity_review.h"
#include "app/storyboard/driver.h"

#include "app/json.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "tests/app/storyboard/step_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include <unistd.h>

namespace vantoro::storyboard {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using vantoro::testing::StubLlmServer;

constexpr int HELD = 2;  // the episode whose request is held while the user saves

// Another program that saves episode HELD's board once told to: the board on disk then, marked
// as the step-6 editor marks it, with a line of the user's own.
class OtherProgram {
public:
    explicit OtherProgram(fs::path project) {
        int go_pipe[2], done_pipe[2];
        if (::pipe(go_pipe) != 0 || ::pipe(done_pipe) != 0) throw std::runtime_error("pipe");
        _child = ::fork();
        if (_child == 0) {
            ::close(go_pipe[1]);
            ::close(done_pipe[0]);
            char byte = 0;
            int code = 1;
            if (::read(go_pipe[0], &byte, 1) == 1) {
                try {
                    const fs::path board_file = project / "05_storyboards" / "episode_002.json";
                    Json board = storage::read_json(board_file);
                    board["clips"][0]["user_note"] = "林晚在门口停了三秒（用户改）";
                    board["user_edited"] = true;
                    storyboard_text::save_board(project, board_file, board);
                    storyboard_text::flush_board_index(project);
                    code = 0;
                } catch (...) {
                    code = 2;
                }
            }
            const char result = static_cast<char>(code);
            (void)!::write(done_pipe[1], &result, 1);
            ::_exit(code);
        }
        ::close(go_pipe[0]);
        ::close(done_pipe[1]);
        _go = go_pipe[1];
        _done = done_pipe[0];
    }
    ~OtherProgram() {
        ::close(_go);
        ::close(_done);
        if (_child > 0) vantoro::testing::wait_child(_child, std::chrono::seconds(30));
    }
    // Has the child save and waits until it has (true when it saved).
    bool save_now() {
        const char byte = 1;
        if (::write(_go, &byte, 1) != 1) return false;
        char result = 1;
        return ::read(_done, &result, 1) == 1 && result == 0;
    }

private:
    pid_t _child = -1;
    int _go = -1, _done = -1;
};

Json file_json(const fs::path& path) { return storage::read_json(path); }

// Whether two boards are one (told without printing whole boards).
bool same(const Json& a, const Json& b) { return json::dump(a) == json::dump(b); }

TEST(BoardSavedDuringItsRequest, TheRunKeepsTheUsersBoardAndSaysWhichEpisode) {
    struct Case {
        const char* label;
        bool edited_before;  // the board was already the user's before the run read it
        bool force;          // 重生 (every board built again) or a run that rebuilds a stale board
    };
    const Case cases[] = {
        {"重生 of a generated board", false, true},
        {"重生 of a board the user had edited", true, true},
        {"a run rebuilding a stale board", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vantoro::testing::ScopedProgramRoot root;
        root.install_prompts_and_skills();
        vantoro::testing::TempDir temp("vantoro-saved-during-request");
        const fs::path dir = temp / "账本";
        fs::create_directories(dir);
        // Forked while no thread of this program holds a lock: the index writer is idle.
        storyboard_text::flush_all_board_indexes();
        OtherProgram other(dir);

        StubLlmServer stub;
        std::vector<StubLlmServer::Canned> canned;
        for (int e = 1; e <= 3; ++e) canned.push_back({"导演兼分镜师", {"clip_slots"}, e, "episode_card/episode", plan_for(e)});
        std::atomic<bool> hold{false}, saved{false};
        stub.set_responder(StubLlmServer::RESPONSES_PATH, [&](const vantoro::testing::RecordedRequest& request) {
            const StubLlmServer::Canned* entry = StubLlmServer::pick(canned, request);
            if (entry == nullptr) return StubLlmServer::error(400, "no canned reply");
            if (entry->episode == HELD && hold.exchange(false)) saved = other.save_now();
            return StubLlmServer::responses_reply(entry->reply.dump());
        });

        models::ProjectConfig cfg;
        cfg.title = "账本";
        cfg.source_text = "林晚在公司做会计，发现账目不对。";
        cfg.episode_count = 3;
        cfg.api.api_key = "sk-saved-during-request-01";
        cfg.api.base_url = stub.base_url();
        pipeline::Pipeline p(cfg, pipeline::REGISTRY.create(), dir, pipeline::Pipeline::MODE_TEXT_ONLY, {});
        Json scripts = scripts_of(3);
        const Json outline = outline_of(3), assets = sc::plan_library(), bible = Json::object();

        // The boards of a first run.
        _storyboards(p, bible, outline, scripts, assets, false);
        const fs::path held_file = dir / "05_storyboards" / "episode_002.json";
        if (c.edited_before) {
            Json board = file_json(held_file);
            board["user_edited"] = true;
            storyboard_text::save_board(dir, held_file, board);
            storyboard_text::flush_board_index(dir);
        }
        if (!c.force) scripts[HELD - 1]["title"] = "账本（改）";  // the board is stale now

        hold = true;
        const Json boards = _storyboards(p, bible, outline, scripts, assets, c.force);
        ASSERT_TRUE(saved) << "the other program saved while the request was out";
        const Json users = file_json(held_file);
        ASSERT_EQ(users["clips"][0].value("user_note", ""), "林晚在门口停了三秒（用户改）") << "the user's board stays";
        EXPECT_EQ(users["user_edited"], true);
        EXPECT_TRUE(same(boards[HELD - 1], users)) << "the run goes on with the user's board";
        EXPECT_TRUE(same(file_json(dir / "05_storyboards_index.json")[HELD - 1], users)) << "the index holds it";
        for (int e : {1, 3})
            EXPECT_TRUE(same(boards[e - 1], file_json(dir / "05_storyboards" / pipeline::script_file_name(e)))) << e;

        const std::string said = file_json(dir / "status.json").value("message", "");
        EXPECT_NE(said.find("第2集"), std::string::npos) << said;
        EXPECT_NE(said.find("保留"), std::string::npos) << said;
        bool noted = false;
        for (const Json& issue : file_json(dir / "quality_soft_issues.json"))
            noted |= issue.dump().find("第2集") != std::string::npos && issue.dump().find("用户") != std::string::npos;
        EXPECT_TRUE(noted);
        // The run's closing message says it too.
        p.status("文本层已重生", 100, "已重生成 3 集");
        EXPECT_EQ(file_json(dir / "status.json").value("message", ""),
                  "已重生成 3 集；第2集分镜在生成期间已由用户修改保存：保留用户的修改，新生成的分镜未写入");
    }
}

// The continuity review writes the whole index after the step: a board the user saved since the
// step wrote the index stays in it.
TEST(BoardSavedDuringItsRequest, TheReviewsIndexWriteKeepsABoardSavedAfterTheStep) {
    StepProject project(3, [](int episode, int) { return plan_for(episode); });
    const fs::path dir = project.dir.path();
    storyboard_text::flush_all_board_indexes();
    OtherProgram other(dir);

    const Json boards = _storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets, false);
    ASSERT_TRUE(other.save_now());
    const Json users = file_json(dir / "05_storyboards" / "episode_002.json");
    ASSERT_EQ(users.value("user_edited", false), true);
    _review_active_continuity(*project.p, project.outline, project.scripts, boards, false);
    EXPECT_TRUE(same(file_json(dir / "05_storyboards_index.json")[HELD - 1], users));
}


}  // namespace
}  // namespace vantoro::storyboard
