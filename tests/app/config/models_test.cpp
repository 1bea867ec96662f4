/*
 * Checks how the settings and job records are built from JSON, corrected, refused and written
 * back. from_json converts each value to its field's kind, then either accepts it, replaces it
 * with an allowed value, or collects a FieldError; the failures arrive together in one
 * ValidationError. Fields written directly on a finished record skip these checks. The tests
 * compare the key order of the JSON output as well as the values, and keep to_json, which holds
 * the service keys, apart from to_stored_json, which leaves them out.
 */
#include "app/models.h"

#include "app/clock.h"
#include "app/json.h"
#include "app/text.h"
#include "app/visual_style.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace m = vantoro::models;
using vantoro::Json;

namespace {

// Keeps the order of iteration, so comparing the result with a list checks the order of the fields
// as well as their names.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Gives the smallest input that ProjectConfig accepts, since source_text is its one required
// field, with the entries of extra laid over it. A case can thus name just the field it is about,
// and an error can come from nothing else.
Json base(Json extra = Json::object()) {
    Json j = {{"source_text", "原文"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    return j;
}

// The single error of a construction that must fail.
m::FieldError only_error(const Json& values) {
    try {
        m::ProjectConfig::from_json(values);
    } catch (const m::ValidationError& e) {
        // EXPECT is used because an ASSERT can return only from a void function. The emptiness
        // check below then guards front().
        EXPECT_EQ(e.errors().size(), 1u) << e.what();
        if (!e.errors().empty()) return e.errors().front();
    }
    // Reached when from_json returned normally. The empty error handed back lets the caller finish
    // its own comparisons.
    ADD_FAILURE() << "construction did not fail: " << values.dump();
    return {};
}

TEST(ServiceRecords, DefaultsAndDerivedValues) {
    const auto api = m::ApiConfig::from_json(Json::object());
    EXPECT_EQ(keys_of(api.to_json()), (std::vector<std::string>{"provider", "base_url", "api_key", "model",
                                                                 "reasoning_effort", "timeout_seconds", "thinking_mode"}));
    EXPECT_EQ(api.model, "gpt-6-sol");
    EXPECT_EQ(api.timeout_seconds, 600);

    const auto image = m::ImageConfig::from_json(Json::object());
    EXPECT_FALSE(image.is_configured());
    EXPECT_FALSE(image.uses_krea2());
    EXPECT_EQ(image.concurrency, 3);

    const auto video = m::VideoConfig::from_json(Json::object());
    // The pair is width, then height: 540 by 960 is the upright 9:16 frame, while the resolution
    // setting reads 720p.
    EXPECT_EQ(video.frame_size(), std::make_pair(540, 960));
    Json vj = video.to_json();
    EXPECT_EQ(keys_of(vj),
              (std::vector<std::string>{"mode", "provider", "base_url", "model", "api_key", "workflow_id", "workflow_json",
                                        "panel_extra", "aspect_ratio", "resolution", "audio_references", "generate_audio",
                                        "concurrency", "generation_timeout_seconds", "query_timeout_seconds", "asr_check",
                                        "asr_max_attempts", "asr_model"}));
    // An empty list is written as [], not as null and not left out.
    EXPECT_EQ(vj["audio_references"], Json::array());
    EXPECT_EQ(vj["resolution"], "720p");

    // Copies never share lists.
    m::VideoConfig a = video, b = video;
    a.audio_references.push_back("x.wav");
    EXPECT_TRUE(b.audio_references.empty());
}

TEST(ServiceRecords, ImageIsConfigured) {
    struct Case { Json values; bool configured; };
    // Being switched off outweighs both a key and a local provider. The two local providers need
    // no key, but their names must match in case: "Comfyui_local" without a key does not count.
    // For other providers the key only has to be non-empty, so a single space passes, as it is not
    // trimmed here.
    const Case cases[] = {
        {{{"enabled", false}, {"api_key", "k"}}, false},
        {{{"enabled", false}, {"provider", "comfyui_local"}}, false},
        {{{"provider", "comfyui_local"}}, true},
        {{{"provider", "krea2_local"}}, true},
        {{{"provider", "Comfyui_local"}}, false},
        {{{"provider", "ark"}, {"api_key", " "}}, true},
        {{{"provider", "ark"}, {"api_key", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.dump());
        EXPECT_EQ(m::ImageConfig::from_json(c.values).is_configured(), c.configured);
    }
    EXPECT_TRUE(m::ImageConfig::from_json({{"provider", "krea2_local"}}).uses_krea2());
}

TEST(ServiceRecords, VideoChecks) {
    EXPECT_EQ(m::VideoConfig::from_json({{"aspect_ratio", "16:9"}}).frame_size(), std::make_pair(960, 540));
    // 3 is not one of the allowed steps and falls back to 2 without an error, while the text "8"
    // is converted and kept.
    EXPECT_EQ(m::VideoConfig::from_json({{"concurrency", 3}}).concurrency, 2);
    EXPECT_EQ(m::VideoConfig::from_json({{"concurrency", "8"}}).concurrency, 8);
    try {
        // VideoConfig itself is strict: the trailing space in "16:9 " is enough to be refused. The
        // model number 7 is no error, because a text field takes it as "7", so three odd values
        // give two errors.
        m::VideoConfig::from_json({{"aspect_ratio", "16:9 "}, {"resolution", "4k"}, {"model", 7}});
        FAIL();
    } catch (const m::ValidationError& e) {
        ASSERT_EQ(e.errors().size(), 2u);
        EXPECT_EQ(e.errors()[0].field, "aspect_ratio");
        EXPECT_EQ(e.errors()[1].field, "resolution");
    }
    // Direct writes are not checked.
    m::VideoConfig v;
    v.aspect_ratio = "4:3";
    v.concurrency = 5;
    // frame_size still has to answer for a ratio it does not know: 4:3 gets the upright frame. The
    // concurrency of 5 is written out as it stands, where from_json would have made it 2.
    EXPECT_EQ(v.frame_size(), std::make_pair(540, 960));
    EXPECT_EQ(v.to_json()["concurrency"], 5);
}

TEST(RecordConversion, FieldKinds) {
    // Unknown names are ignored; a text field given a number holds its text.
    auto api = m::ApiConfig::from_json({{"model", 7}, {"unknown", [] { return 1; }()}, {"timeout_seconds", " 30 "}});
    EXPECT_EQ(api.model, "7");
    EXPECT_EQ(api.timeout_seconds, 30);
    // A fractional number is cut, not rounded: 4.9 gives 4.
    EXPECT_EQ(m::ApiConfig::from_json({{"timeout_seconds", 4.9}}).timeout_seconds, 4);
    EXPECT_EQ(m::ApiConfig::from_json({{"timeout_seconds", true}}).timeout_seconds, 1);
    EXPECT_EQ(m::ApiConfig::from_json({{"model", 2.5}}).model, "2.5");

    struct Bad { Json values; const char* field; };
    // Text for a whole-number field must spell a whole number: the number 4.9 is accepted above,
    // but the text "4.5" is refused. Null, lists and objects are never converted, not even for a
    // text field, so a null model does not become an empty string or the default.
    const Bad bad[] = {
        {{{"timeout_seconds", "4.5"}}, "timeout_seconds"},
        {{{"timeout_seconds", nullptr}}, "timeout_seconds"},
        {{{"timeout_seconds", Json::array()}}, "timeout_seconds"},
        {{{"model", nullptr}}, "model"},
        {{{"model", Json::object()}}, "model"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.values.dump());
        try {
            m::ApiConfig::from_json(b.values);
            ADD_FAILURE();
        } catch (const m::ValidationError& e) {
            // ASSERT stops the test here, since the next line would index an empty list.
            ASSERT_EQ(e.errors().size(), 1u);
            EXPECT_EQ(e.errors()[0].field, b.field);
        }
    }

    // A switch takes 0 and words such as "false" or "Yes", whatever their case. Other values are
    // refused instead of counting as true, so 2 and "maybe" both throw.
    EXPECT_FALSE(m::ImageConfig::from_json({{"enabled", 0}}).enabled);
    EXPECT_FALSE(m::ImageConfig::from_json({{"enabled", "false"}}).enabled);
    EXPECT_TRUE(m::ImageConfig::from_json({{"enabled", "Yes"}}).enabled);
    EXPECT_THROW(m::ImageConfig::from_json({{"enabled", 2}}), m::ValidationError);
    EXPECT_THROW(m::ImageConfig::from_json({{"enabled", "maybe"}}), m::ValidationError);
    // A list in place of the whole record gives the same error type as a bad field, so callers
    // need just one handler.
    EXPECT_THROW(m::ApiConfig::from_json(Json::array()), m::ValidationError);
}

// The normalisers never throw: whatever they cannot use becomes 720p, 9:16 or 2. This is what sets
// them apart from the strict checks of VideoConfig.
TEST(TierNormalisers, Tables) {
    struct Res { Json v; const char* r; };
    // Blanks around the text and upper case are forgiven, so " 1080P " gives 1080p. The number 720
    // is not text and takes the fallback, which happens to be the same tier.
    for (const auto& c : {Res{"720p", "720p"}, Res{"1080p", "1080p"}, Res{" 1080P ", "1080p"}, Res{"480p", "480p"},
                          Res{"4k", "720p"}, Res{"", "720p"}, Res{nullptr, "720p"}, Res{720, "720p"}}) {
        EXPECT_EQ(m::normalize_video_resolution(c.v), c.r) << c.v.dump();
    }
    struct Ar { Json v; const char* r; };
    // "16:9" is found anywhere inside the text, before or after other words. Without the digits,
    // 宽屏横 still gives 16:9, but 横屏 alone does not and ends as 9:16.
    for (const auto& c : {Ar{"9:16", "9:16"}, Ar{"16:9", "16:9"}, Ar{" 16:9 ", "16:9"}, Ar{"16:9（横屏）", "16:9"},
                          Ar{"横屏 16:9", "16:9"}, Ar{"宽屏横", "16:9"}, Ar{"横屏", "9:16"}, Ar{"", "9:16"},
                          Ar{nullptr, "9:16"}, Ar{"4:3", "9:16"}}) {
        EXPECT_EQ(m::normalize_video_aspect_ratio(c.v), c.r) << c.v.dump();
    }
    struct Cc { Json v; int r; };
    // Only the whole numbers 1, 2, 4 and 8, or text spelling them, pass. 4.0 falls to 2 although
    // it equals 4, and true falls to 2 although the timeout field above reads it as 1.
    for (const auto& c : {Cc{1, 1}, Cc{2, 2}, Cc{4, 4}, Cc{8, 8}, Cc{" 4 ", 4}, Cc{"8", 8}, Cc{3, 2}, Cc{0, 2},
                          Cc{16, 2}, Cc{-1, 2}, Cc{4.0, 2}, Cc{"4.0", 2}, Cc{nullptr, 2}, Cc{"many", 2}, Cc{true, 2}}) {
        EXPECT_EQ(m::normalize_video_concurrency(c.v), c.r) << c.v.dump();
    }
}

TEST(ProjectConfigRecord, DefaultsFromSourceTextAlone) {
    const auto cfg = m::ProjectConfig::from_json(base());
    EXPECT_EQ(cfg.title, "未命名短剧");
    EXPECT_EQ(cfg.genre, "自动判断");
    EXPECT_EQ(cfg.visual_style, vantoro::visual_style::DEFAULT_NAME);
    EXPECT_EQ(cfg.episode_count, 48);
    EXPECT_EQ(cfg.episode_seconds_min, 60);
    EXPECT_EQ(cfg.episode_seconds_max, 90);
    // 75 is a default of its own and not the middle of the band: a band of 60 to 120 keeps 75 too,
    // as the alignment test shows.
    EXPECT_EQ(cfg.episode_seconds, 75);
    EXPECT_EQ(cfg.clip_seconds, 15);
    EXPECT_EQ(cfg.speech_rate, 3.2);
    EXPECT_EQ(cfg.duration_contract(),
              "本剧每集目标时长 75 秒，允许区间 60–90 秒；按剧情需要在此区间内伸缩，不为凑秒数删字或注水，也不把短原文硬拉长。");
    EXPECT_EQ(keys_of(cfg.to_json()),
              (std::vector<std::string>{"title", "original_title", "source_text", "genre", "visual_style", "episode_count",
                                        "episode_seconds_min", "episode_seconds_max", "episode_seconds",
                                        "video_resolution", "video_aspect_ratio", "video_concurrency", "clip_seconds",
                                        "speech_rate", "max_dialogue_chars", "llm_concurrency", "context_window",
                                        "generation_mode", "pilot_episodes", "pilot_approved", "adaptation_strength",
                                        "api", "image", "video"}));
    // A record rebuilt from its own stored form is the same record.
    EXPECT_EQ(m::ProjectConfig::from_json(cfg.to_json()), cfg);
}

TEST(ProjectConfigRecord, MissingSourceText) {
    // only_error expects a single error, so this also shows that no other field is required.
    auto e = only_error(Json::object());
    EXPECT_EQ(e.field, "source_text");
}

TEST(ProjectConfigRecord, FieldChecks) {
    struct Ok { Json values; const char* field; Json stored; };
    // Being accepted and being stored unchanged are two steps. A clip length of 8 or 12 lies
    // within 8 to 15 and raises nothing, yet 15 is stored; a speech rate of 5.5 is allowed but
    // lowered to 3.2, while 3.1 stays; 24 dialogue characters become 20. Episode seconds are
    // pulled into 60 to 120 without an error, so 45 gives 60 and 130 gives 120. An unknown style
    // becomes the default style, and a field the record does not know, such as source_files, is
    // ignored.
    const Ok ok[] = {
        {{{"episode_count", 1}}, "episode_count", 1},
        {{{"episode_count", 200}}, "episode_count", 200},
        {{{"episode_seconds", 45}}, "episode_seconds", 60},
        {{{"episode_seconds", 130}}, "episode_seconds", 120},
        {{{"episode_seconds_min", 30}}, "episode_seconds_min", 60},
        {{{"clip_seconds", 12}}, "clip_seconds", 15},
        {{{"clip_seconds", 8}}, "clip_seconds", 15},
        {{{"speech_rate", 5.5}}, "speech_rate", 3.2},
        {{{"speech_rate", 4.0}}, "speech_rate", 3.2},
        {{{"speech_rate", 3.1}}, "speech_rate", 3.1},
        {{{"speech_rate", 3}}, "speech_rate", 3.0},
        {{{"max_dialogue_chars", 24}}, "max_dialogue_chars", 20},
        {{{"max_dialogue_chars", 8}}, "max_dialogue_chars", 8},
        {{{"max_dialogue_chars", 16}}, "max_dialogue_chars", 16},
        {{{"adaptation_strength", 0}}, "adaptation_strength", 0},
        {{{"adaptation_strength", 100}}, "adaptation_strength", 100},
        {{{"video_resolution", " 1080P "}}, "video_resolution", "1080p"},
        {{{"video_resolution", "8k"}}, "video_resolution", "720p"},
        {{{"video_aspect_ratio", "16:9 横屏"}}, "video_aspect_ratio", "16:9"},
        {{{"video_aspect_ratio", "竖"}}, "video_aspect_ratio", "9:16"},
        {{{"video_concurrency", "4"}}, "video_concurrency", 4},
        {{{"video_concurrency", 3}}, "video_concurrency", 2},
        {{{"visual_style", ""}}, "visual_style", "真人影视级实拍"},
        {{{"visual_style", "未知风格"}}, "visual_style", "真人影视级实拍"},
        {{{"visual_style", " 黑色电影\n"}}, "visual_style", "黑色电影"},
        {{{"source_files", Json::array({"a.txt"})}, {"pilot_approved", "true"}}, "pilot_approved", true},
    };
    for (const auto& c : ok) {
        SCOPED_TRACE(c.values.dump());
        EXPECT_EQ(m::ProjectConfig::from_json(base(c.values)).to_json()[c.field], c.stored);
    }

    struct Bad { Json values; const char* field; const char* message; };
    // A range check must be written so that NaN fails it: NaN is neither below 3.0 nor above 5.5,
    // so testing for those two cases alone would let it through.
    const double nan = std::nan("");
    // A null message means that only the field name is checked. NaN fails episode_count while
    // being converted to a whole number, but reaches the range check of speech_rate, which holds
    // fractions. An error inside a nested record carries the dotted path, as in video.resolution;
    // a value that is no record at all is reported under the plain name api.
    const Bad bad[] = {
        {{{"episode_count", 0}}, "episode_count", "集数必须为 1–200"},
        {{{"episode_count", 201}}, "episode_count", "集数必须为 1–200"},
        {{{"episode_count", "1e12"}}, "episode_count", nullptr},
        // Whole numbers beyond 64 bits are still whole numbers: the range check speaks.
        {{{"episode_count", "99999999999999999999"}}, "episode_count", "集数必须为 1–200"},
        {{{"episode_count", 1e300}}, "episode_count", "集数必须为 1–200"},
        {{{"episode_count", 18446744073709551615ull}}, "episode_count", "集数必须为 1–200"},
        {{{"adaptation_strength", " -99999999999999999999 "}}, "adaptation_strength", "改编幅度必须为 0–100"},
        {{{"episode_count", std::nan("")}}, "episode_count", nullptr},
        {{{"clip_seconds", 7}}, "clip_seconds", "片段时长必须为 8–15 秒"},
        {{{"clip_seconds", 16}}, "clip_seconds", "片段时长必须为 8–15 秒"},
        {{{"speech_rate", 2.9}}, "speech_rate", "对白语速必须为 3.0–5.5 汉字/秒"},
        {{{"speech_rate", 5.6}}, "speech_rate", "对白语速必须为 3.0–5.5 汉字/秒"},
        {{{"speech_rate", nan}}, "speech_rate", "对白语速必须为 3.0–5.5 汉字/秒"},
        {{{"speech_rate", "nan"}}, "speech_rate", "对白语速必须为 3.0–5.5 汉字/秒"},
        {{{"max_dialogue_chars", 7}}, "max_dialogue_chars", "单句台词上限必须为 8–24 字"},
        {{{"max_dialogue_chars", 25}}, "max_dialogue_chars", "单句台词上限必须为 8–24 字"},
        {{{"adaptation_strength", -1}}, "adaptation_strength", "改编幅度必须为 0–100"},
        {{{"adaptation_strength", 101}}, "adaptation_strength", "改编幅度必须为 0–100"},
        {{{"video_concurrency", "four"}}, "video_concurrency", nullptr},
        {{{"video", {{"resolution", "4k"}}}}, "video.resolution", nullptr},
        {{{"api", "not a record"}}, "api", nullptr},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.values.dump());
        auto e = only_error(base(c.values));
        EXPECT_EQ(e.field, c.field);
        if (c.message) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

TEST(ProjectConfigRecord, EveryFailedFieldIsReportedInOrder) {
    try {
        // The input order differs from the reported order on purpose: speech_rate comes first here
        // and last in the errors, which follow the order of the record's fields. The minimum of
        // 120 above the maximum of 60 adds no error, because a reversed band is swapped.
        m::ProjectConfig::from_json({{"speech_rate", 9}, {"episode_count", 0}, {"episode_seconds_min", 120},
                                     {"episode_seconds_max", 60}});
        FAIL();
    } catch (const m::ValidationError& e) {
        const std::vector<m::FieldError> expected = {{"source_text", "缺少必填字段"},
                                                     {"episode_count", "集数必须为 1–200"},
                                                     {"speech_rate", "对白语速必须为 3.0–5.5 汉字/秒"}};
        EXPECT_EQ(e.errors(), expected);
        // The headline carries the number of errors, here 3, followed by one line for each.
        EXPECT_EQ(std::string(e.what()),
                  "ProjectConfig 设置无效（3 项）：\n- source_text：缺少必填字段\n- episode_count：集数必须为 1–200\n"
                  "- speech_rate：对白语速必须为 3.0–5.5 汉字/秒");
        // This line compiles only while ValidationError derives publicly from
        // std::invalid_argument, so code that catches the standard type keeps working.
        const std::invalid_argument& as_value_error = e;
        (void)as_value_error;
    }
}

// The order of work shows in the results: bounds are limited to 60 to 120 and put in order, then
// the band is stretched until it holds the target. The target wins over the band.
TEST(ProjectConfigRecord, DurationBandAlignment) {
    struct Case { Json values; int lo, target, hi; };
    // 120 and 60 are swapped to 60 and 120. A target of 110 lifts the default upper end from 90 to
    // 110, and a target of 75 lowers a lower end of 90 to 75. Limits of 10 and 500 are cut to 60
    // and 120.
    const Case cases[] = {
        {{{"episode_seconds_min", 120}, {"episode_seconds_max", 60}, {"episode_seconds", 90}}, 60, 90, 120},
        {{{"episode_seconds", 110}}, 60, 110, 110},
        {{{"episode_seconds_min", 90}, {"episode_seconds_max", 120}, {"episode_seconds", 75}}, 75, 75, 120},
        {{{"episode_seconds_min", 60}, {"episode_seconds_max", 90}, {"episode_seconds", 100}}, 60, 100, 100},
        {{{"episode_seconds_min", 10}, {"episode_seconds_max", 500}}, 60, 75, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.dump());
        auto cfg = m::ProjectConfig::from_json(base(c.values));
        EXPECT_EQ(cfg.episode_seconds_min, c.lo);
        EXPECT_EQ(cfg.episode_seconds, c.target);
        EXPECT_EQ(cfg.episode_seconds_max, c.hi);
    }
    // A band that already holds its target is left alone: 80, 90 and 100 come back as given.
    auto cfg = m::ProjectConfig::from_json(base({{"episode_seconds_min", 80}, {"episode_seconds_max", 100},
                                                 {"episode_seconds", 90}}));
    EXPECT_EQ(cfg.duration_contract(),
              "本剧每集目标时长 90 秒，允许区间 80–100 秒；按剧情需要在此区间内伸缩，不为凑秒数删字或注水，也不把短原文硬拉长。");
}

TEST(ProjectConfigRecord, DurationLabels) {
    struct Case { int lo, hi; const char* label; };
    // Whole minutes are written as minutes and other values as seconds, so 60 and 90 give a label
    // with mixed units. Two whole minutes share one unit, and equal ends give one value instead of
    // a range.
    for (const auto& c : {Case{60, 120, "1–2分钟"}, Case{60, 90, "1分钟–90秒"}, Case{120, 120, "2分钟"},
                          Case{90, 90, "90秒"}, Case{75, 105, "75秒–105秒"}, Case{90, 120, "90秒–2分钟"}}) {
        EXPECT_EQ(m::ProjectConfig::duration_label(c.lo, c.hi), c.label);
    }
}

TEST(ProjectConfigRecord, StoredFormHoldsNoKey) {
    auto cfg = m::ProjectConfig::from_json(base({{"api", {{"api_key", "sk-secret"}, {"model", "m"}}},
                                                 {"image", {{"api_key", "img-secret"}}},
                                                 {"video", {{"api_key", "vid-secret"}}}}));
    EXPECT_EQ(cfg.api.api_key, "sk-secret");
    // to_json still carries the key in clear, so the form meant for storage must come from
    // to_stored_json.
    EXPECT_EQ(cfg.to_json()["api"]["api_key"], "sk-secret");
    Json stored = cfg.to_stored_json();
    const std::string text = vantoro::json::dump(stored);
    // The field name is searched for as well as the three values, so even an empty api_key entry
    // in any of the nested records would fail the test.
    for (const char* secret : {"sk-secret", "img-secret", "vid-secret", "api_key"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(stored["api"]["model"], "m");
    EXPECT_EQ(keys_of(stored["api"]), (std::vector<std::string>{"provider", "base_url", "model", "reasoning_effort",
                                                                  "timeout_seconds", "thinking_mode"}));
    // Read back from the stored form, the keys are simply empty.
    EXPECT_EQ(m::ProjectConfig::from_json(stored).api.api_key, "");
}

TEST(JobStatusRecord, DefaultsStoredFormAndCopies) {
    auto s = m::JobStatus::from_json({{"id", "0123456789abcdef0123456789abcdef"}});
    EXPECT_EQ(vantoro::json::dump_line(s.to_json()),
              "{\"id\": \"0123456789abcdef0123456789abcdef\", \"state\": \"queued\", \"stage\": \"等待\", "
              "\"progress\": 0, \"step_progress\": 0, \"step\": 1, \"message\": \"\", \"project_dir\": \"\", "
              "\"errors\": [], \"failed_pictures\": 0, \"metrics\": {}, \"created_at\": \"\", \"updated_at\": \"\"}");

    // The lambda runs at once and returns the caught errors. If nothing is thrown it returns an
    // empty list, which the size check catches before the first element is used.
    auto missing = [] {
        try {
            m::JobStatus::from_json(Json::object());
        } catch (const m::ValidationError& e) {
            return e.errors();
        }
        return std::vector<m::FieldError>{};
    }();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].field, "id");

    m::JobStatus other = m::JobStatus::from_json({{"id", "b"}});
    // The copy is taken before the changes below, so a list or object shared between copies would
    // show up in it.
    m::JobStatus snapshot = s;
    s.errors.push_back("失败");
    s.metrics["clips"] = 3;
    EXPECT_TRUE(other.errors.empty());
    EXPECT_TRUE(snapshot.errors.empty());
    EXPECT_TRUE(snapshot.metrics.empty());

    s.progress = 12.3;
    // The record holds any text as its state and writes it out as given; keeping to known states
    // is up to the code that sets them.
    s.state = "not-a-state";
    EXPECT_EQ(vantoro::json::dump_line(s.to_json()["progress"]), "12.3");
    EXPECT_EQ(s.to_json()["state"], "not-a-state");
    // The kind of number is visible in the output: the untouched default prints as 0, while a
    // progress of 5 passed to from_json is held as a floating number and prints as 5.0.
    EXPECT_EQ(vantoro::json::dump_line(m::JobStatus::from_json({{"id", "x"}, {"progress", 5}}).to_json()["progress"]),
              "5.0");
    // The elements of the list are checked too: errors must hold text, so an object inside it is
    // refused.
    EXPECT_THROW(m::JobStatus::from_json({{"id", "x"}, {"errors", Json::array({Json::object()})}}), m::ValidationError);
}

TEST(JobStatusRecord, TimestampIsLocalWithOffset) {
    vantoro::testing::ScopedFakeClock fake;
    const std::string stamp = m::status_timestamp();
    // Both sides take their time from the fake clock, so the comparison does not depend on when
    // the test runs.
    EXPECT_EQ(stamp, vantoro::timestamps::local_iso(fake->wall_now()));
    // Whole seconds and a numeric offset with a colon are required; a fraction or a closing Z
    // would not match.
    static const vantoro::text::Regex form{R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"};
    EXPECT_TRUE(form.fullmatch(stamp)) << stamp;
}

}  // namespace
