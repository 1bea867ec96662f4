/*
 * Checks the helpers around media services, from request headers and reply parsing to image
 * checks, downloads and file replacement. Tables of inputs drive the pure functions, with exact
 * messages expected for failures. Download tests run against a local stub server and look at both
 * the target's content and the names in its folder, so a forgotten temporary file shows up. The
 * pause test runs on a fake clock and needs no real waiting.
 */
#include "app/json.h"
#include "app/media/service_helpers.h"
#include "app/pipeline/job_registry.h"
#include "app/text.h"

#include "tests/support/fake_clock.h"
#include "tests/support/picture_forms.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using testing::StubReply;
using testing::StubServer;
using testing::TempDir;

// Names in `folder` (hidden temporary files included).
using vantoro::testing::names_in;

// A call that does not throw gives "(no error)", so comparing it with an expected message fails
// visibly.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MediaHeaders, BearerKeyAsGivenAndJsonContentType) {
    http::Headers expected = {{"Authorization", "Bearer "}, {"Content-Type", "application/json"}};
    EXPECT_EQ(_headers(""), expected);
    // The key is not trimmed, so its own leading space follows the one after "Bearer". front()
    // relies on Authorization being the first header.
    EXPECT_EQ(_headers(" k1 ").front().second, "Bearer  k1 ");
}

TEST(MediaJson, ReadsRepliesByStatusAndShape) {
    // 字 takes three bytes in UTF-8, so a cut at 600 bytes would keep 200 characters and differ
    // from a cut at 600 characters.
    const std::string long_body = text::replace_all(std::string(700, 'x'), "x", "字") + "tail";
    // The status is judged before the body: a 500 fails although its body is a valid object, while
    // 399 still passes. After that, text that does not parse, the empty body of a 204 included,
    // and valid JSON that is no object get different messages.
    struct Case {
        int status;
        std::string body;
        std::string message;  // empty: an object comes back
    } cases[] = {
        {500, R"({"error":"boom"})", R"(API 500: {"error":"boom"})"},
        {404, long_body, "API 404: " + text::cp_left(long_body, 600)},
        {200, "[1, 2]", "媒体接口返回格式异常"},
        {200, "<html>oops</html>", "媒体接口返回的不是 JSON"},
        {204, "", "媒体接口返回的不是 JSON"},
        {399, R"({"a": 1})", ""},
        {200, R"({"data": []})", ""},
    };
    for (const auto& c : cases) {
        http::Response r;
        r.status = c.status;
        r.body = c.body;
        if (c.message.empty()) {
            EXPECT_TRUE(_json(r).is_object()) << c.body;
        } else {
            EXPECT_EQ(error_of([&] { _json(r); }), c.message) << c.status;
        }
    }
    http::Response html;
    html.status = 200;
    html.body = "<html>";
    try {
        _json(html);
        FAIL();
    } catch (const MediaError& e) {
        // The parser's exception travels nested inside the MediaError. Without a nested one,
        // rethrow_if_nested does nothing and this check fails.
        EXPECT_THROW(std::rethrow_if_nested(e), json::ParseError);
    }
}

TEST(MediaApizTaskError, FirstRealReasonInItsPlace) {
    // Within data, its own error comes before the one in output, and output comes before result.
    // Words of success such as "查询成功", "  Success " and "OK" are no reasons, whatever their case
    // or surrounding blanks, and the search moves on. So do 0, false and null, whereas 500 becomes
    // "500". A data or output that is no object is skipped, and an answer that is no object gives
    // the fallback.
    struct Case {
        const char* answer;
        const char* expected;
    } cases[] = {
        {R"({"data": {"error": "查询成功"}, "error": "余额不足"})", "余额不足"},
        {R"({"error": "  Success "})", "fallback"},
        {R"({"error": "OK", "data": {"error": "ok"}})", "fallback"},
        {R"({"data": {"output": {"error": "out"}, "result": {"error": "res"}}})", "out"},
        {R"({"data": {"error": "d", "output": {"error": "out"}}})", "d"},
        {R"({"data": "内容违规", "error": "top"})", "top"},
        {R"({"error": 500})", "500"},
        {R"({"error": "\u3000 真实原因 \n"})", "真实原因"},
        {R"({"data": {"error": false, "result": {"error": 0}}, "error": null})", "fallback"},
        {R"({"data": {"output": "bad", "result": {"error": "Quota Exceeded"}}})", "Quota Exceeded"},
        {R"([1, 2])", "fallback"},
        {R"("error")", "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_apiz_task_error(json::parse(c.answer), "fallback"), c.expected) << c.answer;
    }
}

TEST(MediaBase64, DecodesOnlyStrictStandardText) {
    EXPECT_EQ(decode_base64(testing::base64(testing::png_bytes())), testing::png_bytes());
    EXPECT_EQ(decode_base64("YWI="), "ab");
    EXPECT_EQ(decode_base64("YQ=="), "a");
    EXPECT_EQ(decode_base64(""), "");
    // Bad input here covers missing, misplaced and repeated padding, blanks, and "-" from the
    // URL-safe alphabet. "YR==" has the right shape but leaves stray bits: R is 17, binary 010001,
    // whose first two bits complete the "a" and whose last four should be zero. In "YQ==" Q is 16,
    // binary 010000, so that one decodes.
    for (const char* bad : {"YWI", "YW=I", "Y===", "YWI=YWI=", "YW I", "YWJ-", "YR==", "YWJ=\n"}) {
        EXPECT_EQ(error_of([&] { decode_base64(bad); }), BAD_BASE64_MESSAGE) << bad;
    }
}

TEST(MediaImageSignature, PngJpegWebpOnly) {
    EXPECT_TRUE(has_image_signature(testing::png_bytes(), true));
    EXPECT_TRUE(has_image_signature(testing::jpeg_bytes()));
    EXPECT_TRUE(has_image_signature(testing::webp_bytes()));
    // With the second argument true only PNG counts, so the same JPEG that passed above is
    // refused.
    EXPECT_FALSE(has_image_signature(testing::jpeg_bytes(), true));
    EXPECT_FALSE(has_image_signature(testing::html_page()));
    // The explicit length keeps the zero bytes in the string. RIFF alone is not enough, since
    // other formats such as WAVE share that container.
    EXPECT_FALSE(has_image_signature(std::string("RIFF\0\0\0\0WAVE", 12)));
    EXPECT_FALSE(has_image_signature(""));
}

// An image counts only when whole: its decoder reads every row and the image's end. Every
// cut of a whole image is refused; bytes after the image's end change nothing.
TEST(MediaImageWhole, EndsWhereItsFormatSays) {
    for (const std::string& whole : {testing::png_bytes(), testing::jpeg_bytes(), testing::webp_bytes()}) {
        EXPECT_TRUE(image_is_whole(whole));
        EXPECT_NO_THROW(check_image_bytes(whole));
        // Starting at 12 keeps the full "RIFF", size and "WEBP" header in the shortest cut. The
        // signature is therefore present every time and the error is MediaImageIncomplete, not the
        // one for data that is no image.
        for (std::size_t size = 12; size < whole.size(); ++size) {
            EXPECT_FALSE(image_is_whole(whole.substr(0, size))) << size << " of " << whole.size();
            try {
                check_image_bytes(whole.substr(0, size));
                ADD_FAILURE() << size;
            } catch (const MediaImageIncomplete& e) {
                EXPECT_STREQ(e.what(), INCOMPLETE_IMAGE_MESSAGE);
            }
        }
    }
    EXPECT_TRUE(image_is_whole(testing::png_bytes() + "trailing"));
    EXPECT_TRUE(image_is_whole(testing::jpeg_bytes() + std::string(4, '\0')));
    EXPECT_TRUE(image_is_whole(testing::jpeg_bytes() + "more"));
    EXPECT_TRUE(image_is_whole(testing::webp_bytes() + "x"));
    // A chunk length that runs past the end, and one that would overflow.
    EXPECT_FALSE(image_is_whole(testing::png_bytes().substr(0, 8) + std::string("\0\0\1\0IDAT", 8) + std::string(20, 'x')));
    // The first eight bytes are the PNG signature, followed by a chunk length of 4294967295.
    // Adding the 12 bytes of length, type and checksum in 32 bits would wrap around to 11 and seem
    // to fit.
    EXPECT_FALSE(image_is_whole(testing::png_bytes().substr(0, 8) + std::string("\xff\xff\xff\xffIDAT", 8) +
                                std::string(20, 'x')));
    // Signatures followed by no picture their decoder reads.
    EXPECT_FALSE(image_is_whole(std::string("\xFF\xD8\xFF\xE0", 4) + "stub jpeg" + std::string("\xFF\xD9", 2)));
    // The size field is right: 12 bytes for "WEBP", "VP8 " and "stub". Counting container bytes
    // would accept this data, so only decoding can refuse it.
    EXPECT_FALSE(image_is_whole(std::string("RIFF\x0c\0\0\0WEBPVP8 ", 16) + "stub"));
    EXPECT_THROW(check_image_bytes(testing::html_page()), MediaError);
}

// The forms people have: whole ones are whole whatever follows the image's end, cut ones
// are not; the media type comes from the content, whatever the file's name says.
TEST(MediaImageWhole, RealFormsAreJudgedByTheirDecoder) {
    for (const auto& form : testing::picture_forms()) {
        SCOPED_TRACE(form.name);
        EXPECT_EQ(image_is_whole(form.bytes), form.whole);
        if (form.whole) {
            EXPECT_NO_THROW(check_image_bytes(form.bytes));
        } else {
            EXPECT_THROW(check_image_bytes(form.bytes), MediaImageIncomplete);
        }
        // The type is expected for cut forms as well, so finding it does not depend on the image
        // being whole.
        EXPECT_EQ(image_media_type(form.bytes), form.type);
    }
    EXPECT_EQ(image_media_type(testing::html_page()), "");
    EXPECT_EQ(data_url("abc", "audio/mpeg"), "data:audio/mpeg;base64,YWJj");
    // The PNG content overrides the image/jpeg passed in, while the audio type above is kept as
    // given. Searching with rfind from position 0 tests for a prefix.
    EXPECT_EQ(data_url(testing::png_bytes(), "image/jpeg").rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST(MediaRandomHex, LengthAndVariety) {
    const std::string a = random_hex(12);
    // The argument counts bytes, and each byte becomes two hex digits.
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, random_hex(12));
}

// The clips folder does not exist at first, so a test that starts without put_old_target also
// shows that the download creates it.
class MediaDownloadTest : public ::testing::Test {
protected:
    StubServer server;
    TempDir dir;
    fs::path target = dir / "clips" / "E01_C03.png";

    void put_old_target() { testing::write_file(target, "old picture"); }
};

TEST_F(MediaDownloadTest, StoresTheBodyCreatingFolders) {
    server.set_fallback("/f.png", StubReply::text(testing::png_bytes(), 200, "image/png"));
    _download(server.url("/f.png"), target);
    EXPECT_EQ(testing::read_file(target), testing::png_bytes());
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"E01_C03.png"});
    ASSERT_EQ(server.requests().size(), 1u);
    // The service key must not go out with a plain file download.
    EXPECT_FALSE(server.requests()[0].header("Authorization"));
}

TEST_F(MediaDownloadTest, FollowsARedirectToTheFile) {
    server.set_fallback("/moved", StubReply{302, "", "text/plain", {{"Location", server.url("/real.png")}}});
    server.set_fallback("/real.png", StubReply::text("final bytes", 200, "image/png"));
    // Without a check argument the content is not examined, so these bytes are stored although
    // they are no picture.
    _download(server.url("/moved"), target);
    EXPECT_EQ(testing::read_file(target), "final bytes");
}

TEST_F(MediaDownloadTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    server.set_fallback("/moved", StubReply{302, "", "text/plain", {{"Location", server.url("/denied")}}});
    server.set_fallback("/denied", StubReply::text("forbidden", 403));
    server.set_fallback("/empty", StubReply::text("", 200));
    server.set_fallback("/page", StubReply::text(testing::html_page(), 200, "text/html"));
    server.set_fallback("/cut", StubReply::dropped());
    // The rows fail at different points: a redirect that ends in 403, an empty body, a page
    // refused by the check, and a connection dropped midway. Each time the old picture must
    // survive, so new content may replace it only after the whole download has passed.
    struct Case {
        std::string path;
        FileCheck check;
        std::string message;  // empty: an HTTP layer error
    } cases[] = {
        {"/moved", {}, ""},
        {"/empty", {}, EMPTY_DOWNLOAD_MESSAGE},
        {"/page", check_image_file, NOT_AN_IMAGE_MESSAGE},
        {"/cut", {}, ""},
    };
    for (const auto& c : cases) {
        put_old_target();
        // A leftover of an interrupted earlier run does not matter either.
        try {
            _download(server.url(c.path), target, nullptr, c.check);
            ADD_FAILURE() << c.path;
        } catch (const MediaError& e) {
            // Rows with an empty message expect an HTTP error to come through unwrapped; a
            // MediaError there would fail this comparison with "".
            EXPECT_EQ(e.what(), c.message) << c.path;
        } catch (const http::HttpError& e) {
            EXPECT_TRUE(c.message.empty()) << c.path << ": " << e.what();
        }
        EXPECT_EQ(testing::read_file(target), "old picture") << c.path;
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"E01_C03.png"}) << c.path;
    }
    EXPECT_THROW(_download(server.url("/denied"), target), http::HttpStatusError);
}

TEST(MediaWriteFile, ReplacesTheTargetInOneStep) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "p.png";
    write_file_replacing(target, "one");
    write_file_replacing(target, "two");
    EXPECT_EQ(testing::read_file(target), "two");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"p.png"});

    // The child keeps the folder from being empty, so it cannot be removed or replaced as an empty
    // one might be.
    fs::create_directories(dir / "taken.png" / "inside");  // a folder where the file should go
    EXPECT_THROW(write_file_replacing(dir / "taken.png", "x"), MediaError);
    // Looks beside the blocked target, where a temporary file left by the failed write would show.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "taken.png"}));
}

// A picture that cannot be put in place says why in the storage's Chinese wording, naming the
// picture's file: never the system's English ("Not a directory", "Is a directory").
TEST(MediaPictureFiles, AFileFailureIsToldInTheStoragesWords) {
    StubServer server;
    server.set_fallback("/f.png", StubReply::text(testing::png_bytes(), 200, "image/png"));
    TempDir dir;
    enum class Put { download, write };
    enum class Blocker { file_at_the_folder, folder_at_the_file };
    const struct {
        const char* name;
        Put put;
        Blocker blocker;
        const char* reason;
    } rows[] = {
        {"download, a file where its folder goes", Put::download, Blocker::file_at_the_folder, "文件夹不存在"},
        {"download, a folder where the picture goes", Put::download, Blocker::folder_at_the_file, "该位置上是一个文件夹"},
        {"written, a file where its folder goes", Put::write, Blocker::file_at_the_folder, "文件夹不存在"},
        {"written, a folder where the picture goes", Put::write, Blocker::folder_at_the_file, "该位置上是一个文件夹"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh project folder for each row, p1 to p4, keeps one row's blocker out of the next.
        const fs::path project = dir / ("p" + std::to_string(++n));
        const fs::path folder = project / "03_asset_images";
        const fs::path target = folder / "loc_001.png";
        if (row.blocker == Blocker::file_at_the_folder) {
            testing::write_file(folder, "not a folder");
        } else {
            fs::create_directories(target / "inside");
        }
        const std::string message = error_of([&] {
            if (row.put == Put::download) {
                _download(server.url("/f.png"), target, nullptr, check_image_file);
            } else {
                write_file_replacing(target, testing::png_bytes());
            }
        });
        EXPECT_EQ(message.rfind("无法写入 " + target.string() + "：", 0), 0u) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        // Paths contain Latin letters of their own, so the target's path and then one mention of
        // its folder are cut out before the search for English words. min() keeps substr from
        // throwing when the message is shorter than the expected beginning.
        std::string rest = message.substr(std::min(message.size(), ("无法写入 " + target.string()).size()));
        if (const auto at = rest.find(folder.string()); at != std::string::npos) rest.erase(at, folder.string().size());
        EXPECT_EQ(rest.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos) << message;
        EXPECT_EQ(names_in(project).size(), 1u) << "no temporary left";
    }
}

TEST(MediaPause, StopEndsTheWaitWithTheRunsCancellation) {
    testing::ScopedFakeClock fake;
    // With no stop function the wait is a single sleep of the full three seconds.
    pause(3, {});
    EXPECT_EQ(fake->sleeps(), std::vector<double>{3.0});

    int asked = 0;
    // The first five questions get a no and the sixth a yes. The total sleep grows from 3.0 to 3.5
    // seconds, so half a second passes over those five answers and the rest of the wait is given
    // up. The tolerance allows for rounding when small steps are added.
    auto stop = [&asked] { return ++asked > 5; };
    EXPECT_THROW(pause(3, stop), pipeline::PipelineCancelled);
    EXPECT_NEAR(fake->slept(), 3.0 + 0.5, 1e-6);
}

}  // namespace
}  // namespace vantoro::media
