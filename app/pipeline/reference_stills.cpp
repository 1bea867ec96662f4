#include "app/project_folders.h"
#include "app/pipeline/reference_stills.h"

#include "app/asset_images/generate.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/prompts.h"
#include "app/generation/pictures.h"
#include "app/media/errors.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/result_pool.h"
#include "app/project_paths.h"
#include "app/redaction.h"
#include "app/text.h"
#include "app/values.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

namespace vantoro::pipeline {

namespace fs = std::filesystem;
using asset_images::value_text;

namespace {

std::size_t worker_count(int concurrency, std::size_t jobs) {
    const long long c = std::min<long long>({static_cast<long long>(concurrency), 6LL, static_cast<long long>(jobs)});
    return static_cast<std::size_t>(std::max(1LL, c));
}

media::ImageRequestOptions run_options(const Pipeline& p) {
    media::ImageRequestOptions options;
    options.stop = [&p] {
        try {
            p.ensure_running();
            return false;
        } catch (const PipelineCancelled&) {
            return true;
        }
    };
    return options;
}

std::string progress_text(std::size_t done, std::size_t total, const char* unit) {
    return "已处理 " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
}

std::string positional(std::string_view prefix, std::size_t position) {
    std::string digits = std::to_string(position);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(prefix) + "_" + digits;
}

// Counts the batch's records that did not end "completed" and leaves the batch's note and
// its count in the run's record.
class FailedPictures {
public:
    void add(const Json& record) {
        ++total_;
        if (record.value("status", Json()) == Json("completed")) return;
        if (failed_++ == 0) first_error_ = value_text(record.value("error", Json()));
    }
    void tell(Pipeline& p, const std::string& batch) const {
        if (failed_ == 0) return;
        const std::string note = redaction::redact(failed_pictures_note(batch, failed_, total_, first_error_), p.secrets());
        p.note_for_end(note);
        REGISTRY.add_error(p.job.id, note);
        // The count is kept as a number beside the note: the window reads it, not the words.
        REGISTRY.add_failed_pictures(p.job.id, static_cast<int>(failed_));
    }

private:
    std::size_t total_ = 0;
    std::size_t failed_ = 0;
    std::string first_error_;
};

double within(PercentRange range, std::size_t done, std::size_t total) {
    return range.from + (range.to - range.from) * static_cast<double>(done) / static_cast<double>(total);
}

}  // namespace

std::string failed_pictures_note(const std::string& batch, std::size_t failed, std::size_t total,
                                 const std::string& first_error) {
    std::string note = batch + " " + std::to_string(failed) + "/" + std::to_string(total) + " 张未生成";
    if (!first_error.empty()) note += "（" + redaction::excerpt(first_error, 200) + "）";
    return note + "，可在第5步资产页重新生成";
}

void _generate_reference_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& character_ids,
                                const std::optional<IdSet>& visual_ids) {
    const PercentRange first{47.0, 47.5}, second{47.5, 48.0};
    if (p.cfg.image.provider == "krea2_local") {
        _asset_images(p, assets, visual_ids, first);
        _character_images(p, assets, character_ids, second);
    } else {
        _character_images(p, assets, character_ids, first);
        _asset_images(p, assets, visual_ids, second);
    }
}

void _character_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids, PercentRange range) {
    struct Job {
        const Json* entry;
        std::string id;
    };
    std::vector<Job> jobs;
    const Json* characters = nullptr;
    if (assets.is_object()) {
        auto it = assets.find("characters");
        if (it != assets.end() && it->is_array()) characters = &*it;
    }
    if (characters) {
        std::size_t pos = 0;
        std::set<std::string> ids;
        for (const auto& entry : *characters) {
            ++pos;
            if (!entry.is_object()) continue;
            std::string id = value_text(entry.value("id", Json()));
            if (id.empty()) id = positional("character", pos);
            if (allowed_ids && !allowed_ids->count(id)) continue;
            // A later entry with an id an earlier one has: the id's portrait and record are the
            // first entry's, never made twice.
            if (!ids.insert(id).second) continue;
            jobs.push_back({&entry, id});
        }
    }
    const auto& image = p.cfg.image;
    if (jobs.empty() || !image.enabled) return;
    const fs::path folder = p.dir;
    storage::create_folders(asset_images::character_folder(folder));

    // Adopt portraits found on disk that the index does not record as finished.
    std::map<std::string, Json> index;
    for (auto& r : asset_images::load_character_records(folder)) index[value_text(r.value("id", Json()))] = r;
    std::vector<Job> pending;
    for (const auto& job : jobs) {
        auto found = asset_images::character_image_path(folder, job.id);
        if (!found) {
            pending.push_back(job);
            continue;
        }
        Json previous = index.count(job.id) ? index[job.id] : Json::object();
        // A record whose stored path still leads to this portrait (inside the
        // project, after a move too) is left as it is.
        if (previous.value("status", Json()) == Json("completed") &&
            storage::resolve_project_path(folder, value_text(previous.value("path", Json()))) == found)
            continue;
        previous["id"] = job.id;
        previous["name"] = job.entry->value("name", Json(""));
        previous["status"] = "completed";
        previous["path"] = found->string();
        asset_images::merge_character_record(folder, previous);
    }
    if (pending.empty()) return;

    const bool two_stage = image.provider == "krea2_local";
    const auto options = run_options(p);
    auto prompt_of = [](const Json& entry) { return text::trim(value_text(entry.value("prompt", Json()))); };
    auto name_or_id = [](const Json& entry, const std::string& id) {
        std::string n = value_text(entry.value("name", Json()));
        return n.empty() ? id : n;
    };

    // The portrait file another character keeps (ids compared as a case-insensitive disk does)
    // is neither taken nor drawn over.
    const auto keeper_of = [&assets, index = asset_images::load_character_records(folder)](const Job& job) {
        return asset_images::portrait_file_keeper(assets, index, job.id, asset_images::PortraitName::Generated);
    };
    if (two_stage) {
        for (const auto& job : pending) {
            p.ensure_running();
            fs::path target;
            try {
                target = asset_images::portrait_target(folder, job.id, "krea2_local");
            } catch (const asset_images::ValueError&) {
                continue;
            }
            if (keeper_of(job)) continue;
            const std::string prompt = prompt_of(*job.entry);
            std::error_code ec;
            if (fs::exists(target, ec) || prompt.empty()) continue;
            p.status("人物定妆图", range.from, "生成角色底图 · " + name_or_id(*job.entry, job.id));
            asset_images::krea_character_base(image, prompt, target, options);
        }
    }

    std::vector<std::function<Json()>> tasks;
    for (const auto& job : pending) {
        tasks.push_back([&p, &image, folder, job, two_stage, &options, prompt_of, &keeper_of] {
            p.ensure_running();
            const Json name = job.entry->value("name", Json(""));
            fs::path target;
            try {
                target = asset_images::portrait_target(folder, job.id, image.provider);
                if (auto keeper = keeper_of(job)) {
                    const std::string shown = value_text(name);
                    throw asset_images::ValueError(asset_images::collision_message(*keeper, shown.empty() ? job.id : shown));
                }
            } catch (const asset_images::ValueError& e) {
                return Json{{"id", job.id}, {"name", name}, {"status", "failed"}, {"error", e.what()}, {"prompt", ""}};
            }
            std::error_code ec;
            if (fs::exists(target, ec))
                return Json{{"id", job.id}, {"name", name}, {"status", "completed"}, {"path", target.string()}};
            const std::string prompt = prompt_of(*job.entry);
            if (prompt.empty())
                return Json{{"id", job.id}, {"name", name}, {"status", "failed"}, {"error", "缺少人物形象提示词"}};
            try {
                if (two_stage) {
                    asset_images::krea_character_views(image, prompt, target, "", options);
                } else {
                    generation::generate_character_image(
                        image, asset_images::character_reference_prompt(prompt, p.cfg.visual_style), target,
                        std::nullopt, options);
                }
            } catch (const PipelineCancelled&) {
                throw;
            } catch (const std::exception& e) {
                return Json{{"id", job.id}, {"name", name}, {"status", "failed"}, {"error", e.what()}, {"prompt", prompt}};
            }
            return Json{{"id", job.id}, {"name", name}, {"status", "completed"}, {"path", target.string()}, {"prompt", prompt}};
        });
    }
    const std::size_t total = tasks.size();
    ResultPool<Json> pool(worker_count(image.concurrency, total), "character-image", std::move(tasks));
    FailedPictures failed;
    for (std::size_t done = 1; done <= total; ++done) {
        Json record = pool.next();
        asset_images::merge_character_record(folder, record);
        failed.add(record);
        if (two_stage && record.value("status", Json()) == Json("failed")) {
            std::string who = value_text(record.value("name", Json()));
            if (who.empty()) who = value_text(record.value("id", Json()));
            throw media::MediaError("角色 " + who + " 四视图生成失败：" + value_text(record.value("error", Json())));
        }
        p.status("人物定妆图", within(range, done, total), progress_text(done, total, "个角色"));
    }
    failed.tell(p, "人物定妆图");
}

void _asset_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids, PercentRange range) {
    const auto& image = p.cfg.image;
    if (!assets.is_object() || !image.enabled) return;
    const fs::path folder = p.dir;
    const auto records = asset_images::build_records(folder, assets, image.provider, p.cfg.visual_style);
    std::vector<Json> pending;
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& r : records) {
        // A later entry with an id an earlier one has: its record says so, and the id's still is
        // the first entry's.
        if (!keys.emplace(value_text(r.value("kind", Json())), value_text(r.value("id", Json()))).second) continue;
        if (r.value("status", Json()) == Json("completed")) continue;
        if (allowed_ids && !allowed_ids->count(value_text(r.value("id", Json())))) continue;
        pending.push_back(r);
    }
    if (pending.empty()) return;
    const auto options = run_options(p);
    std::vector<std::function<Json()>> tasks;
    for (const auto& record : pending) {
        tasks.push_back([&p, &image, &assets, &options, folder, record] {
            p.ensure_running();
            try {
                return asset_images::generate(folder, image, record, false, "", options, assets);
            } catch (const PipelineCancelled&) {
                throw;
            } catch (const std::exception& e) {
                return asset_images::update_record(folder, value_text(record.value("kind", Json())),
                                                   value_text(record.value("id", Json())),
                                                   Json{{"status", "failed"}, {"error", e.what()}});
            }
        });
    }
    const std::size_t total = tasks.size();
    ResultPool<Json> pool(worker_count(image.concurrency, total), "asset-image", std::move(tasks));
    FailedPictures failed;
    for (std::size_t n = 1; n <= total; ++n) {
        Json record = pool.next();
        failed.add(record);
        if (image.provider == "krea2_local" && record.value("status", Json()) == Json("failed")) {
            std::string who = value_text(record.value("name", Json()));
            if (who.empty()) who = value_text(record.value("id", Json()));
            throw media::MediaError(who + " 出图失败：" + value_text(record.value("error", Json())));
        }
        p.status("场景道具设定图", within(range, n, total), progress_text(n, total, "个场景/道具"));
    }
    failed.tell(p, "场景道具设定图");
}

}  // namespace vantoro::pipeline
