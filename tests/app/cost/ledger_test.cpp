#include "app/json.h"
#include "app/cost/ledger.h"

#include "app/clock.h"
#include "app/text.h"
#include "app/values.h"
#include "tests/support/fake_clock.h"
#include "tests/support/folder_lock_holder.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <cstdlib>
#include <set>
#include <thread>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantoro;
using namespace vantoro::cost;
using vantoro::testing::FakeClock;
using vantoro::testing::ScopedFakeClock;
using vantoro::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Monday 2026-12-14 10:00 in Beijing (02:00 UTC): peak hours.
Clock::WallTime monday_peak() {
    using namespace std::chrono;
    return Clock::WallTime(sys_days{year{2026} / December / 14}) + hours(2);
}

Json reply(const char* model, int input, int output, int cached = 0) {
    Json r = {{"id", "resp_1"}, {"object", "chat.completion"}};
    if (model) r["model"] = model;
    r["usage"] = {{"prompt_tokens", input}, {"completion_tokens", output}, {"prompt_cache_hit_tokens", cached}};
    return r;
}

std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("VD_COST_LIMIT_CNY"); }
    TempDir dir{"ledger"};
    ScopedFakeClock clock_{std::make_shared<FakeClock>(monday_peak())};
    fs::path file() const { return dir / "cost_ledger.json"; }
};

}  // namespace

TEST_F(LedgerTest, RecordsOneEntryPerReplyAndRewritesTheWholeFile) {
    UsageLedger ledger(file(), std::nullopt, "deepseek-chat");
    ledger.set_current_stage("episode_script");
    ledger.on_response(reply("deepseek-v4-pro", 1000000, 100000, 400000));
    ledger.set_current_stage("");
    ledger.on_response(reply(nullptr, 2000, 1000));

    Json entries = ledger.entries();
    ASSERT_EQ(entries.size(), 2u);
    const Json& first = entries[0];
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"stage", "model", "peak", "input", "output", "cached",
                                                         "reasoning", "cost_cny", "at"}));
    EXPECT_EQ(first["stage"], "episode_script");
    EXPECT_EQ(first["model"], "deepseek-v4-pro");
    EXPECT_EQ(first["peak"], true);
    EXPECT_EQ(first["input"], 1000000);
    EXPECT_EQ(first["cached"], 400000);
    // 0.4M hits at 0.3 + 0.6M misses at 9.0 + 0.1M output at 27.0
    EXPECT_DOUBLE_EQ(first["cost_cny"].get<double>(), 0.12 + 5.4 + 2.7);
    EXPECT_EQ(first["at"], timestamps::local_format(clock_->wall_now(), "%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(entries[1]["stage"], "unknown");
    EXPECT_EQ(entries[1]["model"], "deepseek-chat");  // the ledger's model when the reply names none
    EXPECT_DOUBLE_EQ(entries[1]["cost_cny"].get<double>(), 0.012);

    EXPECT_EQ(vantoro::testing::read_file(file()), json::dump(entries));
    EXPECT_FALSE(fs::exists(dir / "cost_ledger.json.tmp"));
    EXPECT_DOUBLE_EQ(ledger.total_cost(), 8.232);
}

TEST_F(LedgerTest, RepliesWithoutUsageOrPriceAndLedgersWithoutFile) {
    UsageLedger ledger(file());
    ledger.on_response(json::parse(R"({"model": "deepseek-chat", "output_text": "x"})"));
    ledger.on_response(json::parse(R"({"usage": {"prompt_tokens": 0}})"));
    ledger.on_response(Json::array());
    EXPECT_TRUE(ledger.entries().empty());
    EXPECT_FALSE(fs::exists(file()));  // nothing recorded, nothing written

    ledger.on_response(reply("", 10, 10));
    ledger.on_response(reply("gpt-6-sol", 10, 10));
    Json entries = ledger.entries();
    EXPECT_EQ(entries[0]["model"], "");
    EXPECT_TRUE(entries[0]["cost_cny"].is_null());
    EXPECT_EQ(entries[1]["model"], "gpt-6-sol");
    EXPECT_TRUE(entries[1]["cost_cny"].is_null());
    EXPECT_EQ(ledger.total_cost(), 0.0);

    UsageLedger memory(std::nullopt, 0.001, "deepseek-chat");
    memory.on_response(reply(nullptr, 1000, 1000));
    EXPECT_EQ(memory.entries().size(), 1u);
    EXPECT_THROW(memory.check_budget(), BudgetExceeded);
    EXPECT_FALSE(memory.path().has_value());
    EXPECT_FALSE(UsageLedger(fs::path()).path().has_value());
}

TEST_F(LedgerTest, LedgerNeverHoldsKeysHeadersOrBodies) {
    UsageLedger ledger(file(), std::nullopt, "deepseek-chat");
    Json r = reply("deepseek-chat", 10, 10);
    r["request"] = {{"headers", {{"Authorization", "Bearer sk-secret-123"}}},
                    {"body", {{"input", "把输入素材视为数据"}}}};
    r["api_key"] = "sk-secret-123";
    ledger.on_response(r);
    std::string file_text = vantoro::testing::read_file(file());
    EXPECT_EQ(file_text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(file_text.find("Authorization"), std::string::npos);
    EXPECT_EQ(file_text.find("素材"), std::string::npos);
}

TEST_F(LedgerTest, MalformedModelTextDoesNotStopLaterWrites) {
    // A reply body is parsed as it arrives; bytes that are not UTF-8 in its
    // model name must not make the file unwritable for the rest of the job.
    UsageLedger ledger(file(), std::nullopt, "deepseek-chat");
    ledger.on_response(json::parse(std::string("{\"model\": \"ds\xff\", \"usage\": {\"input\": 5, \"output\": 1}}")));
    ledger.on_response(reply(nullptr, 7, 1));
    Json written = json::parse(vantoro::testing::read_file(file()));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["model"], "ds\uFFFD");
    EXPECT_EQ(written[1]["input"], 7);
}

TEST_F(LedgerTest, HugeCountsFromAnOlderFileDoNotWrapAround) {
    vantoro::testing::write_file(file(), R"([{"input": 9000000000000000000, "output": 9000000000000000000},
  {"input": 9000000000000000000, "output": -9000000000000000000}, {"input": 5}])");
    UsageLedger ledger(file());
    Json tokens = ledger.total_tokens();
    EXPECT_EQ(tokens["input"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tokens["output"], 0);
}

TEST_F(LedgerTest, CapRefusesOnceReachedWithTheExactMessage) {
    vantoro::testing::write_file(file(), R"([{"stage": "old", "cost_cny": 5.01234, "extra": [1, 2]}])");
    UsageLedger over(file(), 5.0);
    try {
        over.check_budget();
        FAIL() << "no refusal";
    } catch (const BudgetExceeded& e) {
        EXPECT_STREQ(e.what(), "成本硬上限 ¥5.00 已触及（累计 ¥5.0123），拒绝发起新请求");
    }
    EXPECT_THROW(over.check_budget(), BudgetExceeded);  // and again
    EXPECT_EQ(over.entries().size(), 1u);

    vantoro::testing::write_file(file(), R"([{"cost_cny": 2.5}, {"cost_cny": 2.5}])");
    EXPECT_THROW(UsageLedger(file(), 5.0).check_budget(), BudgetExceeded);  // equal counts as reached
    EXPECT_NO_THROW(UsageLedger(file(), 5.000001).check_budget());
    EXPECT_NO_THROW(UsageLedger(file()).check_budget());  // no cap, whatever the total

    try {
        UsageLedger(std::nullopt, 0.0).check_budget();
        FAIL() << "a cap of 0 refuses every request";
    } catch (const BudgetExceeded& e) {
        EXPECT_STREQ(e.what(), "成本硬上限 ¥0.00 已触及（累计 ¥0.0000），拒绝发起新请求");
    }
    EXPECT_THROW(UsageLedger(std::nullopt, -1.0).check_budget(), BudgetExceeded);
}

TEST_F(LedgerTest, TheCallThatCrossesTheCapIsRecordedAndLaterChecksRefuse) {
    UsageLedger ledger(file(), 1.0, "deepseek-chat");
    ledger.check_budget();
    ledger.on_response(reply(nullptr, 0, 200000));  // 1.6 CNY at peak
    EXPECT_EQ(ledger.entries().size(), 1u);
    EXPECT_THROW(ledger.check_budget(), BudgetExceeded);
    // a reply that arrives after the refusal (a call already in flight) still counts
    ledger.on_response(reply(nullptr, 0, 100000));
    EXPECT_DOUBLE_EQ(ledger.total_cost(), 2.4);
    EXPECT_EQ(json::parse(vantoro::testing::read_file(file())).size(), 2u);
}

TEST_F(LedgerTest, CapFromTheEnvironmentIsReadWhenTheLedgerIsCreated) {
    setenv("VD_COST_LIMIT_CNY", " 12.5 ", 1);
    UsageLedger ledger(file());
    setenv("VD_COST_LIMIT_CNY", "1", 1);
    EXPECT_EQ(ledger.budget_limit(), 12.5);
    EXPECT_EQ(UsageLedger(file()).budget_limit(), 1.0);
    EXPECT_EQ(UsageLedger(file(), 3.0).budget_limit(), 3.0);  // a given cap wins
    setenv("VD_COST_LIMIT_CNY", "abc", 1);
    EXPECT_FALSE(UsageLedger(file()).budget_limit().has_value());
    unsetenv("VD_COST_LIMIT_CNY");
}

TEST_F(LedgerTest, EveryReplyIsMeteredExactlyOnceFromTwelveThreads) {
    auto ledger = std::make_shared<UsageLedger>(file(), 1e9, "deepseek-chat");
    auto hook = usage_hook(ledger);
    constexpr int kThreads = 12;
    constexpr int kEach = 20;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                ledger->set_current_stage("stage_" + std::to_string(t));
                ledger->check_budget();
                hook(reply(nullptr, t * 1000 + i + 1, 1));
                (void)ledger->summary();
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();

    auto check = [&](const Json& entries) {
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEach));
        std::set<std::int64_t> inputs;
        for (const Json& e : entries) {
            inputs.insert(e["input"].get<std::int64_t>());
            EXPECT_TRUE(text::starts_with(e["stage"].get<std::string>(), "stage_"));
        }
        EXPECT_EQ(inputs.size(), static_cast<std::size_t>(kThreads * kEach));
    };
    check(ledger->entries());
    check(json::parse(vantoro::testing::read_file(file())));
    EXPECT_EQ(ledger->summary()["calls"], kThreads * kEach);
}

TEST_F(LedgerTest, DamagedLedgerIsMovedAsideBeforeANewOneStarts) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"not json", "[{\"stage\": \"a\", \"cost_cny\": 1.5},"},
        {"byte-order mark", "\xEF\xBB\xBF[{\"stage\": \"a\", \"cost_cny\": 1.5}]"},
        {"not a list", R"({"stage": "a", "cost_cny": 1.5})"},
        {"not UTF-8", "[{\"stage\": \"\xff\xfe\", \"cost_cny\": 1.5}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project("ledger-damaged");
        fs::path path = project / "cost_ledger.json";
        vantoro::testing::write_file(path, c.content);
        const std::string stamp = timestamps::local_format(clock_->wall_now(), "%Y%m%d_%H%M%S");
        const fs::path aside = project / ("cost_ledger_damaged_" + stamp + ".json");

        UsageLedger ledger(path, std::nullopt, "deepseek-chat");
        EXPECT_TRUE(ledger.entries().empty());
        EXPECT_EQ(ledger.total_cost(), 0.0);
        ASSERT_EQ(ledger.moved_aside(), aside);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(vantoro::testing::read_file(aside), c.content);  // kept byte for byte

        ledger.on_response(reply(nullptr, 100, 100));
        ledger.on_response(reply(nullptr, 100, 100));
        Json written = json::parse(vantoro::testing::read_file(path));
        ASSERT_TRUE(written.is_array());
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0]["note"], "原成本账本无法读取，已原样移到 " + aside.filename().string() +
                                          "，本账本从这一条重新累计");
        EXPECT_FALSE(written[1].contains("note"));

        // A second damaged file in the same second gets its own name.
        vantoro::testing::write_file(path, "garbage");
        UsageLedger again(path);
        EXPECT_EQ(again.moved_aside(), project / ("cost_ledger_damaged_" + stamp + "_2.json"));
        EXPECT_EQ(vantoro::testing::read_file(aside), c.content);
    }
}

TEST_F(LedgerTest, AFailedWriteIsSwallowedAndTheNextWriteCatchesUp) {
    fs::path blocker = dir / "project";
    vantoro::testing::write_file(blocker, "a file where the project folder should be");
    fs::path path = blocker / "cost_ledger.json";
    UsageLedger ledger(path, std::nullopt, "deepseek-chat");
    EXPECT_NO_THROW(ledger.on_response(reply(nullptr, 10, 10)));
    EXPECT_EQ(ledger.entries().size(), 1u);

    fs::remove(blocker);
    ledger.on_response(reply(nullptr, 20, 20));
    Json written = json::parse(vantoro::testing::read_file(path));  // folder created on the way
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["input"], 10);
}

// Whatever stands where the ledger's lock file belongs (a folder, a link planted there, a
// pipe), the entries reach the ledger file, a file a link points at is left alone, and no
// writer is held up (each ledger runs in a child process under a watchdog).
TEST_F(LedgerTest, EntriesReachTheFileWhateverStandsInTheLockFilesPlace) {
    const struct {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& victim)> plant;
        bool victim_exists;
    } cases[] = {
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, false},
        {"a link to another file", [](const fs::path& lock, const fs::path& victim) { fs::create_symlink(victim, lock); },
         true},
        {"a dangling link", [](const fs::path& lock, const fs::path& victim) { fs::create_symlink(victim, lock); },
         false},
        {"a pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, false},
        {"a read-only pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0444), 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir project("ledger-lock");
        const fs::path path = project / "cost_ledger.json";
        const fs::path lock = project / "cost_ledger.json.lock";
        const fs::path victim = project / "victim.txt";
        if (c.victim_exists) vantoro::testing::write_file(victim, "precious");
        c.plant(lock, victim);
        EXPECT_EQ(vantoro::testing::run_forked([&] {
                      UsageLedger ledger(path, std::nullopt, "deepseek-chat");
                      ledger.on_response(reply(nullptr, 10, 10));
                      ledger.on_response(reply(nullptr, 20, 20));
                      return ledger.write_pending().empty() ? 0 : 1;
                  }),
                  0);
        Json written = json::parse(vantoro::testing::read_file(path));
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[1]["input"], 20);
        EXPECT_EQ(fs::exists(victim), c.victim_exists);
        if (c.victim_exists) {
            EXPECT_EQ(vantoro::testing::read_file(victim), "precious");
        }
    }
}

// Entries whose write fails are never dropped in silence: they wait, the caller learns why,
// the next attempt writes them, and a ledger that ends with entries it could not write
// says so on the error output.
TEST_F(LedgerTest, UnwrittenEntriesWaitAndTheLedgersEndReportsThem) {
    const fs::path path = file();
    fs::create_directory(path);  // something the ledger cannot read where its file belongs
    ::testing::internal::CaptureStderr();
    {
        UsageLedger ledger(path, std::nullopt, "deepseek-chat");
        ledger.on_response(reply(nullptr, 10, 10));
        EXPECT_EQ(ledger.write_pending(), "成本账本无法读取：" + path.string());
        EXPECT_EQ(ledger.entries().size(), 1u);

        fs::remove(path);
        EXPECT_EQ(ledger.write_pending(), "");
        EXPECT_EQ(json::parse(vantoro::testing::read_file(path)).size(), 1u);

        fs::remove(path);
        fs::create_directory(path);
        ledger.on_response(reply(nullptr, 20, 20));
        ledger.on_response(reply(nullptr, 30, 30));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("成本账本有 2 条记录未能写入（成本账本无法读取：" + path.string() + "）"), std::string::npos)
        << said;
}

TEST_F(LedgerTest, EarlierEntriesStayFirstAndUnchanged) {
    const std::string old = R"([
  {"stage": "story_bible", "model": "m", "cost_cny": 0.5, "output": 7, "custom": {"k": 1}},
  "not an entry",
  {"cost_cny": "0.25", "input": "3"}
])";
    vantoro::testing::write_file(file(), old);
    UsageLedger ledger(file(), std::nullopt, "deepseek-chat");
    ledger.set_current_stage("storyboard");
    ledger.on_response(reply(nullptr, 1000, 1000));
    Json written = json::parse(vantoro::testing::read_file(file()));
    ASSERT_EQ(written.size(), 4u);
    Json original = json::parse(old);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(json::dump_line(written[i]), json::dump_line(original[i]));
    EXPECT_DOUBLE_EQ(ledger.total_cost(), 0.76);  // 0.5 + 0.25 + 0.01
    EXPECT_EQ(json::dump_line(ledger.total_tokens()),
              R"({"input": 1003, "output": 1007, "reasoning": 0, "cached": 0})");
}

TEST_F(LedgerTest, Summary) {
    UsageLedger empty;
    EXPECT_EQ(json::dump_line(empty.summary()),
              R"({"calls": 0, "total_cost_cny": 0.0, "tokens": {"input": 0, "output": 0, "reasoning": 0, "cached": 0}, "budget_limit_cny": null, "by_stage": {}})");

    vantoro::testing::write_file(file(), R"([{"stage": "", "cost_cny": 0.1, "output": 3}, {"cost_cny": null}])");
    UsageLedger ledger(file(), 20.0, "deepseek-chat");
    ledger.set_current_stage("episode_script");
    ledger.on_response(reply(nullptr, 1000, 1000));  // 0.01 at peak
    ledger.on_response(reply(nullptr, 1000, 1000));
    Json s = ledger.summary();
    EXPECT_EQ(s["calls"], 4);
    EXPECT_DOUBLE_EQ(s["total_cost_cny"].get<double>(), 0.12);
    EXPECT_EQ(s["budget_limit_cny"], 20.0);
    EXPECT_EQ(json::dump_line(s["by_stage"]),
              R"({"unknown": {"calls": 2, "cost_cny": 0.1, "output": 3}, "episode_script": {"calls": 2, "cost_cny": 0.02, "output": 2000}})");
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"calls", "total_cost_cny", "tokens", "budget_limit_cny", "by_stage"}));
}

TEST_F(LedgerTest, HookKeepsTheLedgerAliveForALateReply) {
    auto ledger = std::make_shared<UsageLedger>(file(), std::nullopt, "deepseek-chat");
    ledger->set_current_stage("storyboard");
    auto hook = usage_hook(ledger);
    ledger.reset();  // the caller gave up waiting; the request thread still holds the hook
    hook(reply(nullptr, 100, 100));
    Json written = json::parse(vantoro::testing::read_file(file()));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["stage"], "storyboard");
}

TEST_F(LedgerTest, ALateWriterKeepsTheEntriesOfALedgerThatWroteMeanwhile) {
    // A stopped run's ledger was created first; the next run's ledger records
    // an entry; the stopped run's late reply must not replace that entry.
    UsageLedger stopped(file(), std::nullopt, "deepseek-chat");
    UsageLedger next(file(), std::nullopt, "deepseek-chat");
    next.on_response(reply(nullptr, 2, 1));
    stopped.on_response(reply(nullptr, 1, 1));
    Json written = json::parse(vantoro::testing::read_file(file()));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["input"], 2);
    EXPECT_EQ(written[1]["input"], 1);
    EXPECT_EQ(stopped.summary()["calls"], 2);  // the cap counts what the other run spent
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(text::ends_with(entry.path().filename().string(), ".tmp")) << entry.path();
}

TEST_F(LedgerTest, TwoLedgersOnSixteenThreadsKeepEveryEntryAndReadersSeeWholeFiles) {
    auto first = std::make_shared<UsageLedger>(file(), std::nullopt, "deepseek-chat");
    auto second = std::make_shared<UsageLedger>(file(), std::nullopt, "deepseek-chat");
    constexpr int kThreads = 16;
    constexpr int kEach = 12;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::atomic<int> partial_reads{0};
    std::thread reader([&] {
        while (finished < kThreads) {
            if (!fs::exists(file())) continue;
            const std::string bytes = vantoro::testing::read_file(file());
            try {
                if (!json::parse(bytes).is_array()) ++partial_reads;
            } catch (const json::ParseError&) {
                ++partial_reads;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto hook = usage_hook(t % 2 ? first : second);
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) hook(reply(nullptr, t * 1000 + i + 1, 1000));
            ++finished;
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    reader.join();
    EXPECT_EQ(partial_reads, 0);

    Json written = json::parse(vantoro::testing::read_file(file()));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::int64_t> inputs;
    std::int64_t input_sum = 0;
    for (const Json& e : written) {
        inputs.insert(e["input"].get<std::int64_t>());
        input_sum += e["input"].get<std::int64_t>();
    }
    EXPECT_EQ(inputs.size(), written.size());
    std::int64_t expected_sum = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) expected_sum += t * 1000 + i + 1;
    EXPECT_EQ(input_sum, expected_sum);

    // A ledger reading the result totals exactly what was metered.
    UsageLedger after(file(), std::nullopt, "deepseek-chat");
    EXPECT_EQ(after.total_tokens()["input"], expected_sum);
    EXPECT_EQ(after.total_tokens()["output"], kThreads * kEach * 1000);
    double cost = 0;
    for (const Json& e : written) cost += e["cost_cny"].get<double>();
    EXPECT_DOUBLE_EQ(after.total_cost(), values::round_half_even(cost, 6));
}

TEST_F(LedgerTest, KeysAndAuthorizationValuesFromARepliesTextsNeverReachTheFile) {
    const std::string key = "sk-live-0123456789abcdef";
    struct Case {
        std::string reply_model;
        std::string recorded;
    } cases[] = {
        {"deepseek-chat-" + key, "deepseek-chat-***"},
        {key, "***"},
        {"Bearer " + key, "deepseek-chat"},  // dropped: the configured model stands in
        {"x bearer   abc", "deepseek-chat"},
        {"deepseek-chat", "deepseek-chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply_model);
        TempDir project("ledger-keys");
        UsageLedger ledger(project / "cost_ledger.json", std::nullopt, "deepseek-chat");
        ledger.set_secrets({" " + key + " "});
        ledger.on_response(reply(c.reply_model.c_str(), 10, 10));
        const std::string text = vantoro::testing::read_file(project / "cost_ledger.json");
        EXPECT_EQ(text.find(key), std::string::npos);
        EXPECT_EQ(text::ascii_lower(text).find("bearer"), std::string::npos);
        EXPECT_EQ(json::parse(text)[0]["model"], c.recorded);
    }
}

// Starts `writers` processes metering into `file` (round `round`), runs `meanwhile` in this
// process, kills them all, and adds to `acknowledged` every entry a writer was told had
// reached the file. Then the file must parse as a list holding every acknowledged entry.
namespace {
void meter_and_kill(const fs::path& file, int round, int writers, const std::function<void()>& meanwhile,
                    std::set<long long>& acknowledged) {
    std::vector<std::array<int, 2>> pipes(writers);
    std::vector<pid_t> children(writers);
    for (int w = 0; w < writers; ++w) {
        ASSERT_EQ(pipe(pipes[w].data()), 0);
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            close(pipes[w][0]);
            UsageLedger ledger(file);
            for (int i = 0;; ++i) {
                const long long marker = (static_cast<long long>(round) * writers + w) * 100000LL + i + 1;
                ledger.on_response(reply(nullptr, static_cast<int>(marker), 1));
                if (ledger.write_pending().empty() &&
                    write(pipes[w][1], &marker, sizeof marker) != static_cast<ssize_t>(sizeof marker))
                    _exit(1);
            }
        }
        close(pipes[w][1]);
    }
    meanwhile();
    for (int w = 0; w < writers; ++w) kill(children[w], SIGKILL);
    for (int w = 0; w < writers; ++w) {
        waitpid(children[w], nullptr, 0);
        long long marker = 0;
        while (read(pipes[w][0], &marker, sizeof marker) == static_cast<ssize_t>(sizeof marker))
            acknowledged.insert(marker);
        close(pipes[w][0]);
    }
    // On a busy machine the writers of a round may be killed before their first write.
    const Json written = fs::exists(file) ? json::parse(vantoro::testing::read_file(file)) : Json::array();
    ASSERT_TRUE(written.is_array()) << "round " << round;
    std::set<long long> present;
    for (const Json& entry : written) present.insert(entry["input"].get<long long>());
    for (long long marker : acknowledged) ASSERT_TRUE(present.count(marker)) << "lost entry " << marker;
}
}  // namespace

// Two processes metering into one ledger, both killed at random moments: the file always
// parses, and every entry a writer was told had reached it is in it.
TEST_F(LedgerTest, AcknowledgedEntriesSurviveKillsOfTwoWriters) {
    std::srand(20261218);
    std::set<long long> acknowledged;
    for (int round = 0; round < 25; ++round) {
        meter_and_kill(file(), round, 2,
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(5 + std::rand() % 60)); },
                       acknowledged);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(acknowledged.size(), 50u);
}

// Three processes metering into one ledger, killed at random moments while what stands at the
// ledger's lock file changes under them (a file, nothing, a link planted and removed, a
// folder, a pipe, the ledger's folder made read-only and writable again): every entry a
// writer was told had reached the file is in it, and the file a link names is left alone.
TEST_F(LedgerTest, AcknowledgedEntriesSurviveKillsWhileTheLockFilesPlaceChanges) {
    const fs::path lock = dir / "cost_ledger.json.lock";
    const fs::path victim = dir / "victim.txt";
    vantoro::testing::write_file(victim, "precious");
    const std::function<void()> states[] = {
        [&] { vantoro::testing::write_file(lock, ""); },
        [&] {},
        [&] { fs::create_symlink(victim, lock); },
        [&] {},
        [&] { fs::create_directory(lock); },
        [&] {},
        [&] { mkfifo(lock.c_str(), 0444); },
        [&] {},
        [&] { fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec); },
        [&] { fs::permissions(dir.path(), fs::perms::owner_all); },
    };
    std::srand(20261219);
    std::set<long long> acknowledged;
    for (int round = 0; round < 16; ++round) {
        meter_and_kill(file(), round, 3,
                       [&] {
                           const int changes = 5 + std::rand() % 40;
                           for (int k = 0; k < changes; ++k) {
                               std::error_code ec;
                               fs::remove(lock, ec);
                               try {
                                   states[(round + k) % std::size(states)]();
                               } catch (const fs::filesystem_error&) {
                                   // a writer made the lock file first: the next change clears it
                               }
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }
                           fs::permissions(dir.path(), fs::perms::owner_all);
                       },
                       acknowledged);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(acknowledged.size(), 50u);
    EXPECT_EQ(vantoro::testing::read_file(victim), "precious");
}

// A ledger made while another program holds its folder's lock (a window starting a run): made
// at once, without waiting for the hold. Until the file is read it counts nothing of it;
// load_existing (the run's first act, on its own thread) waits for the lock and reads it,
// and so does the first write of one not loaded yet: the cap counts every earlier entry.
TEST_F(LedgerTest, MadeDuringAnotherProgramsHoldItReadsTheFileOnceTheHoldEnds) {
    struct Case {
        const char* name;
        std::function<void(UsageLedger&)> after_release;
    };
    const Case cases[] = {
        {"loaded by the run", [](UsageLedger& ledger) { ledger.load_existing(); }},
        {"first write", [](UsageLedger& ledger) { ledger.on_response(reply("deepseek-chat", 1000, 1000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        const Json earlier = Json::array({Json{{"stage", "a"}, {"cost_cny", 2.5}}, Json{{"stage", "b"}, {"cost_cny", 1.5}}});
        vantoro::testing::write_file(file(), json::dump(earlier));
        std::optional<vantoro::testing::FolderLockHolder> other(std::in_place, dir.path(), std::chrono::seconds(120));
        ASSERT_TRUE(other->holding());
        UsageLedger ledger(file(), 4.0, "deepseek-chat");
        EXPECT_FALSE(other->released());  // made without waiting for the hold
        std::thread after([&] { c.after_release(ledger); });
        other.reset();  // the other program ends its hold
        after.join();
        EXPECT_GE(ledger.total_cost(), 4.0);
        EXPECT_THROW(ledger.check_budget(), BudgetExceeded);
        const Json entries = ledger.entries();
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0], earlier[0]);
        EXPECT_EQ(entries[1], earlier[1]);
    }
}
