// One reading of a 2xx creating reply in every cloud mode: a reply that names
// a task is that task (recorded, polled, finished), whatever its code looks
// like; one that names none is unconfirmed, kept as "submitting" and never
// sent again by itself. Only a code that states a refusal refuses.
#include "app/json.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"

namespace vantoro::media::paid {
namespace {

TEST(CreatingReply, OnlyACodeThatStatesARefusalRefuses) {
    const struct {
        Json code;
        bool refusing;
    } rows[] = {
        {200, false},       {"200", false},     {0, false},         {"0", false},       {"success", false},
        {"Success", false}, {" OK ", false},    {"succeeded", false}, {"成功", false}, {true, false},
        {nullptr, false},   {"", false},        {false, false},     {402, true},        {"500", true},
        {"Failed", true},   {-1, true},         {Json::array({1}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(json::dump_line(row.code));
        EXPECT_EQ(refusing_code(&row.code), row.refusing);
    }
    EXPECT_FALSE(refusing_code(nullptr));
    EXPECT_EQ(read_creating_reply("t", true), CreatingReply::task);
    EXPECT_EQ(read_creating_reply("", true), CreatingReply::refused);
    EXPECT_EQ(read_creating_reply("", false), CreatingReply::unconfirmed);
}

struct Row {
    VideoProtocol protocol;
    const char* mode;
    const char* suffix;
    Json reply;
    const char* task;  // the task the reply names; nullptr: none
    // A task the reply names where the client does not look: unconfirmed, yet
    // kept with the record and quoted so it can be found on the platform.
    const char* elsewhere = nullptr;
};

const Row ROWS[] = {
    {VideoProtocol::apiz, "minimax_h3", ".task.json", Json::object(), nullptr},
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"code", "200"}, {"data", {{"task_id", "task-7"}}}}, "task-7"},
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"data", {{"task_id", "task-7"}}}}, "task-7"},
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"code", 0}, {"data", {{"task_id", "task-7"}}}}, "task-7"},
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"code", "200"}, {"message", "ok"}}, nullptr},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json",
     {{"code", "ok"}, {"msg", "success"}, {"data", {{"taskId", "task-7"}}}}, "task-7"},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json", {{"code", 200}, {"data", {{"taskId", "task-7"}}}},
     "task-7"},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json", Json::object(), nullptr},
    {VideoProtocol::ark, "ark", ".ark.task.json", Json::object(), nullptr},
    {VideoProtocol::ark, "ark", ".ark.task.json", {{"data", {{"id", "task-7"}}}}, "task-7"},
    {VideoProtocol::metaso, "metaso_h3", ".metaso.task.json", Json::object(), nullptr},
    {VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json", Json::object(), nullptr},
    {VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json", {{"code", 200}, {"data", {{"task_id", "task-7"}}}}, "task-7"},
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"code", 200}, {"task_id", "task-7"}}, nullptr, "task-7"},
    {VideoProtocol::ark, "ark", ".ark.task.json", {{"task_id", "task-7"}}, nullptr, "task-7"},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json", {{"code", 0}, {"data", {{"task_id", "task-7"}}}},
     nullptr, "task-7"},
    {VideoProtocol::metaso, "metaso_h3", ".metaso.task.json", {{"data", {{"task_id", "task-7"}}}}, nullptr, "task-7"},
    {VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json", {{"data", {{"id", "task-7"}}}}, nullptr, "task-7"},
    // A reply that echoes the key: kept and quoted with the key masked.
    {VideoProtocol::apiz, "minimax_h3", ".task.json", {{"code", 200}, {"task_id", "task-7"}, {"echo", std::string("Bearer ") + KEY}},
     nullptr, "task-7"},
};

// Three runs of the dispatcher (each up to three attempts) over one clip whose
// creating request is answered by the row's reply. An unconfirmed submission
// names its record and the way out, keeps the reply in the record and quotes
// it; deleting the record, as the message says, submits once more.
TEST(CreatingReply, EveryModeBuysOneTaskWhateverShapeItsReplyHas) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Row& row : ROWS) {
        SCOPED_TRACE(std::string(row.mode) + " " + json::dump_line(row.reply));
        testing::TempDir folder;
        StubVideoService stub(row.protocol);
        const fs::path target = folder / "06_video_clips" / "E01_C01.mp4";
        Json job = {{"mode", row.mode}, {"base_url", stub.base_url()}, {"api_key", KEY},
                    {"prompt", "雨夜"},  {"duration", 8},               {"target", target.string()}};
        if (row.protocol == VideoProtocol::runninghub) {
            write_file_replacing(folder / "wf.json", R"({"6": {"inputs": {"text": ""}}})");
            job["workflow_json"] = (folder / "wf.json").string();
        }
        stub.queue(stub.create_path(), StubReply::json(row.reply));
        if (row.task) stub.script(row.task, {stub.running(), stub.completed(row.task)});
        const fs::path record = task_record_path(target, row.suffix);
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            if (row.task) {
                EXPECT_EQ(call_job(job)["task_id"], row.task);
                EXPECT_EQ(slurp(target), testing::tiny_mp4());
                EXPECT_EQ(json::parse(slurp(record))["state"], "downloaded");
            } else {
                std::string message;
                try {
                    call_job(job);
                    ADD_FAILURE() << "no stop";
                } catch (const MediaSubmissionUnconfirmed& e) {
                    message = e.what();
                }
                const Json kept = json::parse(slurp(record));
                EXPECT_EQ(kept["state"], "submitting");
                EXPECT_FALSE(fs::exists(target));
                testing::expect_unconfirmed_way_out(message, record.filename().string());
                const std::string reply = kept.value("reply", "");
                EXPECT_NE(reply, "");
                if (row.elsewhere) {
                    EXPECT_NE(reply.find(row.elsewhere), std::string::npos) << reply;
                    EXPECT_NE(message.find(row.elsewhere), std::string::npos) << message;
                }
            }
        }
        EXPECT_EQ(stub.creation_requests().size(), 1u);
        EXPECT_EQ(stub.creations(), 0);
        if (row.task) {
            EXPECT_EQ(json::parse(slurp(record))["task_id"], row.task);
            // Asked until it finished (running, then completed), then adopted.
            EXPECT_EQ(stub.requests(stub.query_path(row.task)).size(), 2u);
        }
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
        if (!row.task) {
            fs::remove(record);
            EXPECT_EQ(call_job(job)["task_id"], "task-1");
            EXPECT_EQ(stub.creation_requests().size(), 2u);
        }
    }
}

}  // namespace
}  // namespace vantoro::media::paid
