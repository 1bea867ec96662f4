/*
 * Produces the scripts of a series in parallel, one per outline card, and keeps the script index
 * current while doing so. _scripts prepares a shared context and starts a pool whose workers run
 * make_script, which either takes over a stored script or requests one, checks it and saves it
 * with its text copy. Outcomes return through a queue to the calling thread, the only one here
 * that writes the index. Episode files are written by the workers, one episode each, so what they
 * finished stays on disk when the run fails.
 */
#include "app/project_folders.h"
#include "app/pipeline/script_step.h"

#include "app/continuity/gates.h"
#include "app/dialogue/contract.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/style_repair.h"
#include "app/episode_context/episode_context.h"
#include "app/pipeline/outline_stage.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/quality_gates/script_payoff.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantoro::pipeline {

namespace fs = std::filesystem;

namespace {

// An absent member becomes null, so ledger entries have the same set of keys whatever the card
// holds.
Json card_member(const Json& card, const char* key) {
    auto it = card.find(key);
    return it == card.end() ? Json() : *it;
}

// Premise and conflict are joined by a blank and then trimmed, so a card with only one of them
// leaves no stray blank at either end.
Json ledger_entry(const Json& card) {
    const std::string summary =
        text::trim(values::text_or_empty(card_member(card, "premise")) + " " +
                   values::text_or_empty(card_member(card, "conflict")));
    return Json{{"episode", card_member(card, "episode")},
                {"title", card_member(card, "title")},
                {"summary", summary},
                {"twist_payoff", card_member(card, "twist_payoff")},
                {"emotional_payoff", card_member(card, "emotional_payoff")},
                {"ending_hook", card_member(card, "ending_hook")},
                {"continuity_out", card_member(card, "continuity_out")}};
}

// Writes the readable copy beside the episode's JSON.
void write_copy(const ScriptContext& ctx, const Json& script, long long n) {
    storage::write_text(ctx.txt_folder / script_text_name(n), _script_to_text(script, n));
}

// Stricter than _load_scripts, which accepts an object without scenes when the index has nothing
// better: here such a file, or one with an empty scene list, leads to a new request.
bool reusable(const Json& stored) {
    if (!stored.is_object()) return false;
    auto it = stored.find("scenes");
    return it != stored.end() && it->is_array() && !it->empty();
}

}  // namespace

Json script_request(const Pipeline& p, const ScriptContext& ctx, std::size_t index) {
    const Json& outline = ctx.outline;
    const Json& card = outline[index];
    // The min keeps the unsigned subtraction from wrapping. With a window of 5, index 8 starts at
    // card 3 and index 2 starts at card 0; a window of zero or less leaves both the window and the
    // ledger empty.
    const std::size_t window_start =
        p.cfg.context_window <= 0 ? index
                                  : index - std::min<std::size_t>(index, static_cast<std::size_t>(p.cfg.context_window));
    Json window = Json::array();
    Json ledger = Json::array();
    for (std::size_t i = window_start; i < index; ++i) {
        window.push_back(outline[i]);
        // A card that is not an object still goes into the window but gets no ledger entry, so the
        // two lists can differ in length.
        if (outline[i].is_object()) ledger.push_back(ledger_entry(outline[i]));
    }
    Json future = Json::array();
    // Looks at most two cards ahead: of 5 cards, index 3 gets only card 4, and the last index gets
    // none.
    for (std::size_t i = index + 1; i < outline.size() && i <= index + 2; ++i) future.push_back(outline[i]);
    // Measured against the whole outline, not the number of scripts being made, so a run limited
    // to the first episodes does not treat its last one as the ending.
    const bool final = index + 1 == outline.size();
    return Json{{"bible", episode_context::script_bible(ctx.bible, card, window, future)},
                {"episode_seconds", p.cfg.episode_seconds},
                {"duration_contract", p.cfg.duration_contract()},
                {"episode_card", card},
                {"next_cards", future},
                {"auto_constraints", Json::array()},
                {"is_final_episode", final},
                {"causal_ledger", ledger},
                {"speech_rate", p.cfg.speech_rate},
                {"max_dialogue_chars", p.cfg.max_dialogue_chars},
                {"dialogue_contract",
                 dialogue::contract(Json(p.cfg.clip_seconds), Json(p.cfg.speech_rate), Json(p.cfg.max_dialogue_chars))}};
}

void _check_script_delivery(const Json& script, const Json& card, long long episode, bool final) {
    auto issues = quality_gates::script_delivery_issues(script, card, final);
    if (script.is_object()) {
        auto it = script.find("episode");
        const Json value = it == script.end() ? Json() : *it;
        // The number may be an integer, an equal real or its exact decimal text: for episode 7, 7,
        // 7.0 and "7" match, while "007" does not.
        const bool same_number = (value.is_number_integer() && value.get<long long>() == episode) ||
                                 (value.is_number_float() && value.get<double>() == static_cast<double>(episode)) ||
                                 (value.is_string() && value.get<std::string>() == std::to_string(episode));
        if (!same_number) issues.push_back("剧本集号与集卡不对应");
    }
    if (issues.empty()) return;
    std::string message = "第" + std::to_string(episode) + "集剧本未达到剧情交付要求：";
    // At most three issues are spelled out, but one is enough to throw. The number mismatch is
    // appended last, so three earlier issues push it out of the message.
    for (std::size_t i = 0; i < issues.size() && i < 3; ++i) message += (i ? "；" : "") + issues[i];
    throw std::invalid_argument(message);
}

std::pair<std::size_t, Json> make_script(Pipeline& p, const ScriptContext& ctx, std::size_t index) {
    p.ensure_running();
    const Json& card = ctx.outline[index];
    // index counts from 0 and selects the card; n counts from 1 and appears in file names, checks
    // and messages.
    const long long n = static_cast<long long>(index) + 1;
    const bool final = index + 1 == ctx.outline.size();
    const fs::path path = ctx.folder / script_file_name(n);
    const std::string where = "第" + std::to_string(n) + "集";

    Json script = storage::read_json(path, nullptr);
    if (reusable(script)) {
        // A stored script that falls short ends in an exception, not in a new request, and its
        // file stays as it is.
        if (ctx.require_delivery) _check_script_delivery(script, card, n, final);
        // Only a missing text copy is restored; an existing one is not compared with the JSON.
        if (!fs::exists(ctx.txt_folder / script_text_name(n))) write_copy(ctx, script, n);
        return {index, script};
    }

    script = p.call("episode_script.txt", script_request(p, ctx, index), SCRIPT_SCHEMA, 8000);
    // Changes the script in place, so the checks below and the stored file see the repaired
    // wording.
    dialogue::repair_script_style(script);
    // Must run before the file is written: a rejected script left on disk would be picked up as
    // reusable by the next run.
    if (ctx.require_delivery) _check_script_delivery(script, card, n, final);
    continuity::ScriptGateOptions options;
    options.max_chars = p.cfg.max_dialogue_chars;
    options.episode_seconds = p.cfg.episode_seconds;
    options.card = card;
    // Failures of this gate are recorded as soft issues and the script is still stored. Exceptions
    // of other types leave the method before anything is written.
    try {
        continuity::validate_episode_script(script, n, options);
    } catch (const std::invalid_argument& e) {
        p._soft_issue(SCRIPT_STAGE, where, e.what());
    } catch (const Json::type_error& e) {
        p._soft_issue(SCRIPT_STAGE, where, e.what());
    }
    // JSON goes first, as it decides reuse. If writing the copy then fails before the file exists,
    // the next run finds the JSON and supplies the copy.
    storage::write_json(path, script);
    write_copy(ctx, script, n);
    auto notes = dialogue::syntax_emotion_issues(script);
    for (auto& note : dialogue::staccato_issues(script)) notes.push_back(std::move(note));
    if (!notes.empty()) {
        // The min makes this a cut only; a plain resize to 3 would pad a shorter list. Syntax
        // notes come first, so they take precedence over staccato ones.
        notes.resize(std::min<std::size_t>(notes.size(), 3));
        p._soft_issue(SCRIPT_STAGE, where + "·句法强度", text::join(notes, "；"));
    }
    return {index, script};
}

namespace {

// A first-in-first-out pool: `workers` threads take indexes 0..total-1 in
// order and post each outcome; every submitted index runs to its end.
class ScriptPool {
public:
    // `error` is set when the maker threw, and `script` is then null, so a reader must look at
    // `error` first.
    struct Outcome {
        std::size_t index;
        Json script;
        std::exception_ptr error;
    };

    // The threads hold `this` and start at once, when the other members are already initialised.
    // The pool must stay at its address until close() has joined them.
    ScriptPool(std::size_t total, std::size_t workers, ScriptMaker maker) : total_(total), maker_(std::move(maker)) {
        for (std::size_t w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
    }
    ~ScriptPool() { close(); }

    // Hands over outcomes in the order they finish, not by index. Each index posts exactly one, so
    // a call beyond `total` would wait forever.
    Outcome next() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !done_.empty(); });
        Outcome o = std::move(done_.front());
        done_.pop_front();
        return o;
    }

    // Waits without cancelling: indexes not yet taken are still worked through first. The joinable
    // test lets the destructor call this again after an explicit close.
    void close() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "script");
        for (;;) {
            std::size_t index;
            {
                // The lock covers only the choice of an index. The maker runs outside it,
                // otherwise the episodes would be made one after another.
                std::lock_guard<std::mutex> lock(m_);
                if (next_ >= total_) return;
                index = next_++;
            }
            Outcome o{index, Json(), nullptr};
            try {
                auto [i, script] = maker_(index);
                o.index = i;
                o.script = std::move(script);
            } catch (...) {
                // An exception leaving a thread function would end the process, so it is carried
                // to the reader of next() instead.
                o.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                done_.push_back(std::move(o));
            }
            cv_.notify_all();
        }
    }

    std::size_t total_;
    ScriptMaker maker_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t next_ = 0;
    std::deque<Outcome> done_;
    std::vector<std::thread> threads_;
};

}  // namespace

Json _scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<double> limit,
              const std::function<ScriptMaker(const ScriptContext&)>& maker) {
    ScriptContext ctx;
    ctx.outline = outline.is_array() ? outline : Json::array();
    ctx.bible = bible;
    ctx.folder = p.dir / SCRIPTS_FOLDER;
    ctx.txt_folder = p.dir / SCRIPTS_TEXT_FOLDER;
    storage::create_folders(ctx.folder);
    storage::create_folders(ctx.txt_folder);
    long long total = static_cast<long long>(ctx.outline.size());
    // The fraction is dropped and the result held between 0 and the outline's length: of 5 cards,
    // 2.9 gives 2, 9 gives 5 and -1 gives 0.
    if (limit) total = std::max(0LL, std::min(static_cast<long long>(std::trunc(*limit)), total));
    ctx.require_delivery = _requires_story_delivery(p.cfg, bible);
    const fs::path index_path = p.dir / SCRIPTS_INDEX_FILE;
    if (total == 0) {
        // With nothing to make, the index is still overwritten with an empty list, so entries of
        // an earlier run do not linger.
        storage::write_json(index_path, Json::array());
        return Json::array();
    }
    // No more threads than episodes, and at least one even if the concurrency setting is 0;
    // without a worker, next() would not return.
    const long long workers = std::max(1LL, std::min<long long>({p.cfg.llm_concurrency, MAX_SCRIPT_WORKERS, total}));
    const std::string lanes = "（" + std::to_string(workers) + " 路并发）";
    p.status(SCRIPT_STAGE, 24, "正在生成 " + std::to_string(total) + " 集逐集剧本" + lanes + "…");

    // The default maker refers to p and ctx by reference, so both must outlive the pool; the
    // pool's inner scope ensures that.
    ScriptMaker make = maker ? maker(ctx) : ScriptMaker([&p, &ctx](std::size_t i) { return make_script(p, ctx, i); });
    // One slot per episode, because outcomes arrive out of order while the index must be in
    // episode order.
    std::vector<std::optional<Json>> slots(static_cast<std::size_t>(total));
    std::exception_ptr failure;
    {
        ScriptPool pool(static_cast<std::size_t>(total), static_cast<std::size_t>(workers), make);
        try {
            for (long long completed = 1; completed <= total; ++completed) {
                auto outcome = pool.next();
                if (outcome.error) std::rethrow_exception(outcome.error);
                slots.at(outcome.index) = std::move(outcome.script);
                Json index = Json::array();
                // The interim index holds finished scripts only and may have gaps: with episodes 1
                // and 3 done it has two entries, so position is no guide to the episode number
                // until the end.
                for (const auto& s : slots)
                    if (s) index.push_back(*s);
                storage::write_json(index_path, index);
                // Progress runs from 24 to 46: 5 of 10 scripts give 24 + 5 * 22 / 10 = 35.
                p.status(SCRIPT_STAGE, 24 + static_cast<double>(completed) * 22 / static_cast<double>(total),
                         "已完成 " + std::to_string(completed) + "/" + std::to_string(total) + " 集剧本" + lanes);
            }
        } catch (...) {
            // Collecting stops at the first failure, which is held back until the workers are
            // joined. Episodes they complete meanwhile are saved to their own files but not added
            // to the index here.
            failure = std::current_exception();
        }
        pool.close();
    }
    if (failure) std::rethrow_exception(failure);
    Json scripts = Json::array();
    // Without a failure, `total` outcomes were taken, so no slot is empty provided the maker
    // returns the index it was given; a custom maker has to keep to that.
    for (auto& s : slots) scripts.push_back(std::move(*s));
    storage::write_json(index_path, scripts);
    return scripts;
}

}  // namespace vantoro::pipeline
