#include "app/json.h"
#include "app/media/runninghub_video.h"

#include "tests/app/paid_video/paid_video_fixture.h"

#include <stdexcept>

namespace vantoro::media::paid {
namespace {

const char* WORKFLOW = R"({
  "3": {"class_type": "Sampler", "inputs": {"seed": 7, "TEXT": "默认", "link": ["1", 0], "none": null, "flag": true}},
  "5": {"inputs": {"text": "second", "duration": 5, "ratio": "16:9", "aspect_ratio": "1:1"}},
  "6": 12,
  "7": {"class_type": "no inputs"},
  "8": {"inputs": {"prompt": 3, "Duration_Seconds": "4"}}
})";

std::string nodes_line(const Json& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        out += n["nodeId"].get<std::string>() + "." + n["fieldName"].get<std::string>() + "=" +
               json::dump_line(n["fieldValue"]) + " ";
    }
    return out;
}

TEST(RunningHubNodes, FillsThePromptDurationAndAspect) {
    testing::TempDir dir;
    const fs::path wf = dir.write("wf.json", WORKFLOW);
    EXPECT_EQ(nodes_line(runninghub_nodes(wf.string(), "雨夜", 8, "9:16")),
              "3.seed=7 3.TEXT=\"雨夜\" 3.flag=true 5.text=\"second\" 5.duration=\"8\" 5.ratio=\"9:16\" "
              "5.aspect_ratio=\"1:1\" 8.prompt=3 8.Duration_Seconds=\"8\" ");
    EXPECT_NE(nodes_line(runninghub_nodes(wf.string(), "p", 8, "16:9")).find("5.ratio=\"16:9\""), std::string::npos);

    struct Row {
        const char* content;
        const char* aspect;
        const char* message;
    };
    const std::vector<Row> rows = {
        {R"({"1": {"inputs": {"prompt": 3, "ratio": "9:16"}}})", "9:16", "RunningHub 工作流中未找到 prompt/text 输入节点"},
        {R"({"1": {"inputs": {"Positive": "x", "ratio": "1:1"}}})", "16:9", "此 RunningHub 工作流未公开 16:9 画幅输入，请选择支持画幅切换的工作流"},
        {R"({"1": {"inputs": {"ratio": "1:1"}}})", "16:9", "RunningHub 工作流中未找到 prompt/text 输入节点"},
        {R"([1, 2])", "9:16", "RunningHub 工作流文件格式异常"},
    };
    for (const auto& row : rows) {
        const fs::path file = dir.write("bad.json", row.content);
        try {
            runninghub_nodes(file.string(), "p", 8, row.aspect);
            ADD_FAILURE() << row.content;
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    EXPECT_THROW(runninghub_nodes("", "p"), MediaError);
    EXPECT_THROW(runninghub_nodes((dir / "missing.json").string(), "p"), std::filesystem::filesystem_error);
    EXPECT_THROW(runninghub_nodes(dir.write("broken.json", "{").string(), "p"), json::ParseError);
}

TEST(RunningHubNodes, OutputAddress) {
    EXPECT_EQ(runninghub_output_url(Json::parse(R"(["x", {"fileUrl": ""}, {"fileUrl": "a"}, {"fileUrl": "b"}])")), "a");
    EXPECT_EQ(runninghub_output_url(Json::array()), "");
    EXPECT_EQ(runninghub_output_url(Json::parse(R"({"fileUrl": "a"})")), "");
}

class RunningHubVideoTest : public PaidVideoTest {
protected:
    RunningHubVideoTest() : PaidVideoTest(VideoProtocol::runninghub) {}

    models::VideoConfig config() const {
        models::VideoConfig c = PaidVideoTest::config();
        c.workflow_id = "wf-1";
        c.workflow_json = dir.write("wf.json", R"({"1": {"inputs": {"text": "x", "duration": 5}}})").string();
        return c;
    }
    fs::path record() const { return clips() / "E01_C01.runninghub.task.json"; }
    VideoResult run(const CancelCheck& cancelled = {}) { return runninghub_video(config(), "雨夜", 8, target(), cancelled); }
};

TEST_F(RunningHubVideoTest, CreatesPollsOutputsAndDownloads) {
    stub.script("task-1", {stub.running(), StubReply::json({{"code", 813}}), StubReply::json({{"code", 0}, {"data", Json::array()}}),
                           stub.completed("task-1")});
    std::string at_send;
    video_service_hooks().before_submit = [&](const fs::path& p) { at_send = slurp(p); };
    const VideoResult result = run();
    const auto create = stub.creation_requests().at(0);
    const std::string nodes = "[{\"nodeId\": \"1\", \"fieldName\": \"text\", \"fieldValue\": \"雨夜\"}, {\"nodeId\": \"1\", "
                              "\"fieldName\": \"duration\", \"fieldValue\": \"8\"}]";
    EXPECT_EQ(create.body, std::string("{\"apiKey\": \"") + KEY + "\", \"workflowId\": \"wf-1\", \"nodeInfoList\": " + nodes + "}");
    EXPECT_EQ(create.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(at_send, "{\"task_id\": \"\", \"input_fingerprint\": \"" +
                           sha256_hex("{\"workflowId\": \"wf-1\", \"nodeInfoList\": " + nodes + "}") +
                           "\", \"state\": \"submitting\"}");
    const auto outputs = stub.requests(stub.query_path(""));
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0].body, std::string("{\"apiKey\": \"") + KEY + "\", \"taskId\": \"task-1\"}");
    EXPECT_EQ(fake->sleeps(), (std::vector<double>(4, 5.0)));
    EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"task-1\", \"url\": \"" + stub.video_url("task-1") +
                                           "\", \"path\": \"" + target().string() + "\"}");
    EXPECT_EQ(slurp(target()), testing::tiny_mp4());
    EXPECT_EQ(json::parse(slurp(record()))["state"], "downloaded");  // kept until the list says "completed"
}

TEST_F(RunningHubVideoTest, CreateRefusalsAndMissingTask) {
    stub.queue(stub.create_path(), StubReply::json({{"code", 1001}, {"msg", std::string("bad ") + KEY}}));
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "bad ***");
    }
    EXPECT_FALSE(fs::exists(record()));
    // A gateway that echoes the request body (with its key) in a refusal.
    stub.set_responder(stub.create_path(), [](const testing::RecordedRequest& r) { return StubReply::text(r.body, 400); });
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("API 400: {\"apiKey\": \"***\"", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(record()));
    stub.queue(stub.create_path(), StubReply::json({{"code", 5}}));
    EXPECT_THROW(run(), MediaError);
    EXPECT_FALSE(fs::exists(record()));

    stub.queue(stub.create_path(), StubReply::json({{"msg", "ok"}, {"data", {{"taskId", ""}}}}));
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaSubmissionUnconfirmed& e) {
        EXPECT_NE(std::string(e.what()).find("（RunningHub 未返回 taskId）"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(files_holding(dir.path(), KEY).empty());
}

// Only the task-failed answer (its data holds a failedReason) closes the
// record; any other code keeps the task for the next call.
TEST_F(RunningHubVideoTest, FailedTaskReportsItsReason) {
    const std::string trace(600, 't');
    struct Row {
        Json reply;
        std::string message;
        const char* state;  // the record's state afterwards
    };
    const std::vector<Row> rows = {
        {{{"code", 805}, {"msg", "失败"}, {"data", {{"failedReason", {{"traceback", trace}, {"exception_message", "e"}}}}}}, "失败：" + trace.substr(0, 500), "failed"},
        // An unknown code keeps the task; the message names the record and the task.
        {{{"code", 500}, {"msg", ""}, {"data", Json::array({1})}},
         "RunningHub 返回未知状态（code 500）。任务记录：E01_C01.runninghub.task.json（任务编号 task-2），"
         "服务最后的回答：code 500：",
         "submitted"},
        {{{"code", 500}, {"data", {{"failedReason", {{"exception_message", "显存不足"}}}}}}, "RunningHub 错误 500：显存不足", "failed"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string task = "task-" + std::to_string(++n);
        stub.script(task, {StubReply::json(row.reply)});
        try {
            run();
            ADD_FAILURE();
        } catch (const MediaError& e) {
            if (row.state == std::string("failed")) {
                EXPECT_EQ(e.what(), row.message);
            } else {
                EXPECT_EQ(std::string(e.what()).rfind(row.message, 0), 0u) << e.what();
            }
        }
        EXPECT_EQ(json::parse(slurp(record()))["state"], row.state);
        EXPECT_EQ(json::parse(slurp(record()))["task_id"], task);
        fs::remove(record());
    }
}

TEST_F(RunningHubVideoTest, StopCancelsTheTaskAndKeepsTheRecord) {
    EXPECT_THROW(run([] { return true; }), MediaCancelled);
    EXPECT_EQ(stub.request_count(), 0u);
    stub.hold("task-1");
    stub.queue(StubVideoService::CANCEL_PATH, StubReply::text("down", 500));
    int asked = 0;
    try {
        run([&] { return ++asked > 2; });
        ADD_FAILURE();
    } catch (const MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "RunningHub 任务已停止");
    }
    const auto cancels = stub.requests(StubVideoService::CANCEL_PATH);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].body, std::string("{\"apiKey\": \"") + KEY + "\", \"taskId\": \"task-1\"}");
    EXPECT_TRUE(fs::exists(record()));
    stub.release("task-1");
    EXPECT_EQ(run()["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(RunningHubVideoTest, WorkflowFailuresSendNothing) {
    models::VideoConfig c = config();
    c.aspect_ratio = "16:9";
    EXPECT_THROW(runninghub_video(c, "p", 8, target()), MediaError);
    c.workflow_json = "";
    EXPECT_THROW(runninghub_video(c, "p", 8, target()), MediaError);
    EXPECT_EQ(stub.request_count(), 0u);
    EXPECT_FALSE(fs::exists(clips()));
}

TEST(RunningHubVideoKill, EveryMomentEndsWholeOrUnconfirmed) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    kill_matrix(VideoProtocol::runninghub, "runninghub", ".runninghub.task.json", [](Json& job, const fs::path& folder) {
        std::ofstream(folder / "wf.json") << R"({"1": {"inputs": {"prompt": "x"}}})";
        job["workflow_json"] = (folder / "wf.json").string();
        job["workflow_id"] = "wf-9";
    });
}

}  // namespace
}  // namespace vantoro::media::paid
