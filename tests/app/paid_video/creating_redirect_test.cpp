// A creating request answered by a redirect went to a service that moved (or
// to an address written wrong): in every paid mode, through the dispatcher,
// the submission stays open with its record or marker kept, and the message
// names the address the service points to (an absolute or relative
// Location, without its query) and says to check the service address in the
// settings, as the image services' creating requests say it too.
#include "app/generation/pictures.h"
#include "app/generation/video.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* ADVICE = "请在设置中检查服务地址";

struct Redirect {
    const char* name;
    int status;
    const char* location;  // nothing: no Location header
    // The address named, after "服务把请求转到了 "; nothing: none given.
    std::string named(const std::string& base) const {
        if (!location) return {};
        const std::string to = location;
        return to.rfind("/", 0) == 0 ? base + to : to.substr(0, to.find('?'));
    }
    StubReply reply() const {
        StubReply r = StubReply::text("", status);
        if (location) r.headers = {{"Location", location}};
        return r;
    }
};

const Redirect REDIRECTS[] = {
    {"301 to another host, a key in its query", 301, "https://moved.example/v2/tasks?token=sk-MOVED-9"},
    {"308 to a path of the same service", 308, "/v2/tasks"},
    {"302 naming no address", 302, nullptr},
};

void expect_redirect_named(const std::string& message, const Redirect& redirect, const std::string& base) {
    EXPECT_TRUE(holds(message, "HTTP " + std::to_string(redirect.status) + "：")) << message;
    const std::string named = redirect.named(base);
    if (!named.empty()) {
        EXPECT_TRUE(holds(message, "服务把请求转到了 " + named + "（")) << message;
    } else {
        EXPECT_TRUE(holds(message, "没有给出可用的地址")) << message;
    }
    EXPECT_TRUE(holds(message, ADVICE)) << message;
    EXPECT_FALSE(holds(message, "sk-MOVED-9")) << message;
    EXPECT_FALSE(holds(message, "服务的创建回复：\"\"")) << message;
}

TEST(CreatingRedirect, TheMessageNamesWhereTheServicePointsAndKeepsTheRecord) {
    ScopedFakeClock fake;
    for (const Redirect& redirect : REDIRECTS) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + redirect.name);
            const FreshClip clip;
            mode->server().queue(mode->create_path(), redirect.reply());
            const DispatcherOutcome outcome = call_dispatcher(mode->config(), clip.target);
            EXPECT_NE(outcome.kind, "ok") << outcome.message;
            EXPECT_EQ(mode->server().requests(mode->create_path()).size(), 1u);
            const fs::path kept = mode->marker(clip.target).value_or(mode->record(clip.target));
            EXPECT_TRUE(fs::exists(kept));
            expect_unconfirmed_way_out(outcome.message, kept.filename().string());
            expect_redirect_named(outcome.message, redirect, mode->server().url(""));
        }
    }
}

TEST(CreatingRedirect, ThePictureServicesSayItTheSameWay) {
    ScopedFakeClock fake;
    for (const Redirect& redirect : REDIRECTS) {
        for (const char* provider : {"apiz", "ark"}) {
            SCOPED_TRACE(std::string(provider) + ": " + redirect.name);
            StubServer service;
            const std::string path = std::string(provider) == "apiz" ? "/api/v3/tasks/create" : "/images/generations";
            service.set_fallback(path, redirect.reply());
            TempDir dir;
            models::ImageConfig config;
            config.provider = provider;
            config.base_url = service.url("");
            config.model = "seedream-4";
            config.api_key = "image-secret";
            try {
                generation::generate_character_image(config, "少女", dir / "p.png");
                ADD_FAILURE() << "no failure";
            } catch (const media::MediaError& e) {
                expect_redirect_named(e.what(), redirect, service.url(""));
            }
            EXPECT_FALSE(fs::exists(dir / "p.png"));
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
