/*
 * Builds the series outline batch by batch and keeps every stage of it on disk, so that an
 * interrupted run can continue. The plan is written first, then each batch is taken from its cache
 * or from the model, appended to the whole and saved. New cards are renumbered, repaired and
 * cleared of source amounts before the delivery gate, and only cards that pass it reach the cache.
 * The delivery gate stops the run, while the card audit and the final series check only record
 * soft issues.
 */
#include "app/pipeline/outline_stage.h"

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/tiers.h"
#include "app/continuity/gates.h"
#include "app/pipeline/outline_helpers.h"
#include "app/pipeline/pipeline.h"
#include "app/quality_gates/card_audit.h"
#include "app/quality_gates/card_repair.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantoro::pipeline {

namespace fs = std::filesystem;

bool _requires_story_delivery(const models::ProjectConfig& cfg, const Json& bible) {
    if (adaptation::is_tidy(Json(cfg.adaptation_strength))) return false;
    return bible.is_object() && bible.contains("series_resolution");
}

// The name serves as the cache key. A changed batch size gives other spans and so other names, and
// caches stored under the old spans are no longer found.
std::string outline_batch_name(long long start, long long end) {
    auto pad = [](long long n) {
        std::string s = std::to_string(n);
        return s.size() < 3 ? std::string(3 - s.size(), '0') + s : s;
    };
    return "02_outline_batch_" + pad(start) + "_" + pad(end) + ".json";
}

namespace {

// Overwrites whatever episode the card carries, counting up from start. The cards must be objects,
// as _normalize_outline leaves them.
void renumber(Json& cards, long long start) {
    long long i = 0;
    for (auto& card : cards) card["episode"] = start + i++;
}

Json last_card(const Json& all) { return all.empty() ? Json() : all.back(); }

}  // namespace

Json _generate_outline(Pipeline& p, const Json& bible) {
    const long long total = p.cfg.episode_count;
    const bool require_delivery = _requires_story_delivery(p.cfg, bible);
    std::string outcome;
    if (require_delivery) {
        // The key is sure to exist, because require_delivery is true only when the bible contains
        // it; operator[] on a const object must not be given a missing key.
        const Json& resolution = bible["series_resolution"];
        auto it = resolution.is_object() ? resolution.find("outcome") : resolution.end();
        if (!resolution.is_object() || it == resolution.end() || !it->is_string() ||
            text::trim(it->get<std::string>()).empty())
            throw std::invalid_argument("故事圣经缺少主线结局（series_resolution.outcome），请在第 2 步重生剧情");
        outcome = it->get<std::string>();
    }
    const fs::path outline_path = p.dir / "02_series_outline.json";

    Json cached = _normalize_outline(storage::read_json(outline_path, nullptr));
    // Numbers must run from 1 to total in order. A partial outline left by a stopped run fails
    // this, and the work goes on from the batch caches.
    if (Pipeline::_outline_span_matches(cached, 1, total)) {
        if (require_delivery) _check_outline_delivery(cached, total, outcome);
        storage::write_json(outline_path, cached);
        p.status(OUTLINE_STAGE, 22, "使用已缓存的完整大纲");
        return cached;
    }

    std::optional<adaptation::SourceFingerprint> fingerprint;
    if (adaptation::needs_fingerprint_rewrite(Json(p.cfg.adaptation_strength))) {
        const Json adapted = storage::read_json(p.dir / "00_adapted_novel.json", Json::object());
        fingerprint = adaptation::source_fingerprint(std::string_view(p.cfg.source_text));
        if (adapted.is_object()) {
            auto it = adapted.find("adapted_novel");
            const adaptation::TermSet used =
                adaptation::money_terms(it == adapted.end() ? Json() : *it);
            // Amounts the adapted novel itself uses are taken out of the fingerprint, so
            // sanitizing does not strip them from cards that follow the adapted story.
            for (const auto& amount : used) fingerprint->amounts.erase(amount);
        }
    }

    storage::write_json(p.dir / "02_outline_plan.json", Json{{"episode_count", total}});
    std::vector<std::pair<long long, long long>> batches;
    // Thirty episodes give 1-12, 13-24 and 25-30; the last batch is cut at total.
    for (long long start = 1; start <= total;) {
        const long long end = std::min(start + OUTLINE_BATCH_SIZE - 1, total);
        batches.emplace_back(start, end);
        start = end + 1;
    }
    const std::string batch_total = std::to_string(batches.size());

    Json all = Json::array();
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto [start, end] = batches[b];
        const long long count = end - start + 1;
        const std::string batch_label = "（批次 " + std::to_string(b + 1) + "/" + batch_total + "）";
        p.ensure_running();
        const fs::path cache_path = p.dir / outline_batch_name(start, end);
        Json cards = _normalize_outline(storage::read_json(cache_path, nullptr));
        // A cache with a wrong count or numbering is dropped whole and the batch is requested
        // again. A missing file ends up here too, as an empty array.
        if (!Pipeline::_outline_span_matches(cards, start, count)) cards = Json::array();

        if (!cards.empty()) {
            if (require_delivery) _check_outline_delivery(cards, total, outcome, last_card(all));
        } else {
            Json previous = Json::array();
            // Gives the model up to two preceding cards for continuity. The size test keeps the
            // unsigned subtraction from wrapping when fewer than two exist.
            for (std::size_t i = all.size() >= 2 ? all.size() - 2 : 0; i < all.size(); ++i)
                if (all[i].is_object()) previous.push_back(all[i]);
            Json payload = {{"start_episode", start},
                            {"end_episode", end},
                            {"batch_count", count},
                            {"total_episodes", total},
                            {"progress_desc", _progress_desc(start, end, total)},
                            {"episode_seconds", p.cfg.episode_seconds},
                            {"duration_contract", p.cfg.duration_contract()},
                            {"bible", bible},
                            {"previous_cards", previous}};
            p.ensure_running();
            // Outline progress runs from 8 to 22: with 24 of 48 cards done it is 8 + 24 * 14 / 48
            // = 15. completed_outline_count relies on 22 meaning finished, so the two must change
            // together.
            p.status(OUTLINE_STAGE, 8 + static_cast<double>(all.size()) * 14 / static_cast<double>(total),
                     "正在生成第 " + std::to_string(start) + "-" + std::to_string(end) + " 集" + batch_label + "…");
            cards = _normalize_outline(p.call("series_outline_batch.txt", payload, OUTLINE_SCHEMA, 16000));
            // The retry sends the same payload plus the feedback, which names the count received
            // and the span wanted. A second wrong count ends the step, and nothing is cached for
            // this batch.
            if (static_cast<long long>(cards.size()) != count) {
                payload["outline_validation_feedback"] =
                    "上一份只解析出 " + std::to_string(cards.size()) + " 张集卡。返回从第 " + std::to_string(start) +
                    " 集到第 " + std::to_string(end) + " 集的完整数组，共 " + std::to_string(count) + " 张，每集单列。";
                cards = _normalize_outline(p.call("series_outline_batch.txt", payload, OUTLINE_SCHEMA, 16000));
            }
            if (static_cast<long long>(cards.size()) != count)
                throw std::runtime_error("全剧大纲第 " + std::to_string(start) + "-" + std::to_string(end) +
                                         " 集生成失败：期望 " + std::to_string(count) + " 集，模型重试后返回 " +
                                         std::to_string(cards.size()) + " 集");
            // Numbers are set before the gate, since the gate recognises the final episode by its
            // number.
            renumber(cards, start);
            for (auto& card : cards) quality_gates::repair_card_style(card);
            // Done before the gate and the cache write, so that the text judged and stored is the
            // text with the source amounts already removed.
            if (fingerprint) cards = adaptation::sanitize_fingerprints_value(cards, *fingerprint);
            // Throws before the cache is written, so a rejected batch is requested afresh on the
            // next run. The last accepted card is passed in to catch a repeat across the batch
            // boundary.
            if (require_delivery) _check_outline_delivery(cards, total, outcome, last_card(all));
            for (const auto& card : cards) {
                const long long ep = card["episode"].get<long long>();
                quality_gates::AuditCardOptions options;
                // Episode 1 has nothing before it to continue from.
                options.require_continuity_in = ep > 1;
                options.require_causal_chain = true;
                const auto issues = quality_gates::audit_card(card, ep, options);
                if (!issues.empty())
                    p._soft_issue(OUTLINE_STAGE, "第" + std::to_string(ep) + "集", text::join(issues, "；"));
            }
            storage::write_json(cache_path, cards);
        }
        // Fresh cards are already numbered. For cached ones this turns a number stored as text,
        // such as "13", which the span check accepts, into a real integer.
        renumber(cards, start);
        for (auto& card : cards) all.push_back(std::move(card));
        // The file holds a partial outline until the last batch. The plan file written earlier
        // lets completed_outline_count tell the two apart.
        storage::write_json(outline_path, all);
        p.status(OUTLINE_STAGE, 8 + static_cast<double>(all.size()) * 14 / static_cast<double>(total),
                 "已生成 " + std::to_string(all.size()) + "/" + std::to_string(total) + " 集" + batch_label);
    }

    try {
        continuity::validate_series_outline(all, {.require_level = true});
    } catch (const std::invalid_argument& e) {
        // A failed series check, or a card whose JSON has an unexpected type, is noted and the
        // finished outline is still delivered.
        p._soft_issue(OUTLINE_STAGE, "全剧节奏与完整性", e.what());
    } catch (const Json::type_error& e) {
        p._soft_issue(OUTLINE_STAGE, "全剧节奏与完整性", e.what());
    }
    storage::write_json(outline_path, all);
    p.status(OUTLINE_STAGE, 22, "全剧 " + std::to_string(total) + " 集大纲已生成并拼接完成");
    return all;
}

}  // namespace vantoro::pipeline
