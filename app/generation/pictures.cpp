/*
 * Takes one still-image request, picks the maker from the config and returns what that maker
 * returns. The configuration check comes first, so an unusable config fails before any work
 * starts; the stop is then in force until the function ends. Local ComfyUI is tried first, then
 * apiz, and any other provider falls to the images endpoint. Errors are translated only on the
 * local branch; those of the two remote calls leave as thrown.
 */
#include "app/generation/pictures.h"

#include "app/http/http_client.h"
#include "app/local_comfy_image/run.h"
#include "app/media/apiz_image.h"
#include "app/media/errors.h"
#include "app/media/images_endpoint.h"
#include "app/storage.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace vantoro::generation {

namespace fs = std::filesystem;

std::string generate_character_image(const models::ImageConfig& config, const std::optional<std::string>& prompt,
                                     const fs::path& target, const std::optional<fs::path>& reference,
                                     const media::ImageRequestOptions& options) {
    if (!config.is_configured()) throw media::MediaError("未配置人物图片模型密钥：请在 配置 → 人物图片模型 → API Key / Token 中填写");
    // The run's stop reaches every exchange of the picture (its creating request, status
    // reads, the download) within a fraction of a second.
    const http::ScopedStop stop_scope(options.stop);
    if (config.is_local()) {
        try {
            return local_comfy_image::generate(config, prompt, target, reference, options);
        } catch (const media::MediaError&) {
            // Rethrown ahead of the other handlers, so a cancellation keeps its own type instead
            // of being wrapped as a plain failure.
            throw;
        } catch (const std::invalid_argument& e) {
            // The caller catches a MediaError, while the original exception stays reachable inside
            // it.
            std::throw_with_nested(media::MediaError(e.what()));
        } catch (const local_comfy_image::ImageFileError& e) {
            std::throw_with_nested(media::MediaError(e.what()));
        } catch (const fs::filesystem_error& e) {
            std::throw_with_nested(media::MediaError(storage::failure_message(e)));
        }
    }
    const std::string text = prompt.value_or(std::string());
    if (config.provider == "apiz") return media::generate_apiz_image(config, text, target, options);
    return media::run_images_endpoint(config, text, target, options);
}

}  // namespace vantoro::generation
