/*
 * Produces stills and character sheets, either by typesetting a page locally or by calling the
 * image service. generate handles one index record and marks it completed only after its file has
 * been made or an existing one accepted. krea_character_views works in two passes:
 * krea_character_base makes or reuses a portrait, which is then the reference image for the sheet.
 * Extra prompt text changes both routes: it turns typesetting off, and it sends the portrait to a
 * temporary folder.
 */
#include "app/project_folders.h"
#include "app/asset_images/generate.h"

#include "app/asset_images/index.h"
#include "app/asset_images/prompts.h"
#include "app/generation/pictures.h"
#include "app/media/service_helpers.h"
#include "app/prop_typesetting/layout.h"
#include "app/prop_typesetting/page.h"
#include "app/text.h"
#include "app/values.h"

#include <unistd.h>

namespace vantoro::asset_images {

// Added prompt text can only be followed by the image model, since the page renderer is given just
// the record. Any non-blank addition therefore rules typesetting out.
bool typeset_here(const Json& record, std::string_view prompt_addition) {
    return text::trim(prompt_addition).empty() && !prop_typesetting::text_layout(record).empty();
}

Json generate(const fs::path& folder, const models::ImageConfig& image_config, const Json& record, bool force,
              std::string_view prompt_addition, const media::ImageRequestOptions& options, const Json& assets) {
    const std::string kind = value_text(record.value("kind", Json()));
    const std::string id = value_text(record.value("id", Json()));
    // Runs before anything is created or drawn. Callers that pass null assets go without this
    // check.
    if (!assets.is_null()) refuse_still_name_collision(folder, assets, record);
    storage::create_folders(image_folder(folder));
    const std::string provider = image_config.provider.empty() ? std::string("ark") : image_config.provider;
    const fs::path target = target_path(folder, kind, id, provider);
    const std::string layout = typeset_here(record, prompt_addition) ? prop_typesetting::text_layout(record) : std::string();
    const std::string source = value_text(record.value("source", Json()));
    std::error_code ec;
    // An existing file is reused unless force is set. When the record has a text layout, the file
    // must also have come from typesetting or an upload: one with source "generated" is replaced
    // by a typeset page. The update on reuse passes no prompt or source.
    if (fs::exists(target, ec) && !force && (layout.empty() || source == "typeset" || source == "upload"))
        return update_record(folder, kind, id, Json{{"status", "completed"}, {"path", target.string()}, {"error", ""}});

    const std::string prompt = value_text(record.value("prompt", Json()));
    if (!layout.empty()) {
        prop_typesetting::render(record, target);
    } else {
        const Json full = append_prompt_text(prompt, prompt_addition);
        generation::generate_character_image(image_config, value_text(full), target, std::nullopt, options);
    }
    // Reached only if drawing did not throw. The prompt is stored without the addition, so a later
    // run starts from the record's own wording and the addition does not pile up.
    return update_record(folder, kind, id,
                         Json{{"status", "completed"},
                              {"path", target.string()},
                              {"prompt", prompt},
                              {"error", ""},
                              {"source", layout.empty() ? "generated" : "typeset"},
                              {"source_name", ""}});
}

// For target "a/hero.png" the portrait is "a/_base/hero.png". A portrait already there is returned
// whatever the prompt says, so it has to be removed before a new prompt can take effect.
fs::path krea_character_base(const models::ImageConfig& config, std::string_view prompt, const fs::path& target,
                             const media::ImageRequestOptions& options) {
    const fs::path base = target.parent_path() / "_base" / target.filename();
    std::error_code ec;
    if (fs::is_regular_file(base, ec)) return base;
    generation::generate_character_image(config, std::string(prompt) + "\n" + std::string(BASE_INSTRUCTION), base,
                                     std::nullopt, options);
    return base;
}

namespace {
// A fresh folder of this user's own under the system's temporary folder.
fs::path make_private_temp_dir() {
    // The user id in the name keeps users who share one temporary folder apart.
    const fs::path parent = fs::temp_directory_path() / ("vantoro-" + std::to_string(::getuid()));
    storage::create_folders(parent);
    fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path dir = parent / ("sheet-" + media::random_hex(8));
        // create_directory returns false when the folder already exists, so a name in use leads to
        // another random one, for at most 16 tries.
        if (fs::create_directory(dir)) return dir;
    }
    throw std::runtime_error("无法创建临时文件夹：" + parent.string());
}
}  // namespace

std::string krea_character_views(const models::ImageConfig& config, std::string_view prompt, const fs::path& target,
                                 std::string_view prompt_addition, const media::ImageRequestOptions& options) {
    if (!text::trim(prompt_addition).empty()) {
        // A portrait made with an addition goes under this folder's own "_base". Beside the
        // target, it would be reused by later calls that have no addition or a different one.
        const fs::path temp = make_private_temp_dir();
        // The destructor removes the folder on exceptions too. It runs after the return expression
        // is evaluated, so the portrait still exists while the sheet is generated.
        struct Remove {
            fs::path dir;
            ~Remove() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } remove{temp};
        const Json joined = append_prompt_text(std::string(prompt), prompt_addition);
        const fs::path base = krea_character_base(config, value_text(joined), temp / target.filename(), options);
        return generation::generate_character_image(config, std::nullopt, target, base, options);
    }
    const fs::path base = krea_character_base(config, prompt, target, options);
    // The sheet carries no prompt: the views workflow runs on its own wording and
    // takes the character's look from the base portrait alone.
    return generation::generate_character_image(config, std::nullopt, target, base, options);
}

}  // namespace vantoro::asset_images
