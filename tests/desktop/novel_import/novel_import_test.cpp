#include "desktop/novel_import.h"

#include "app/json.h"
#include "app/text.h"
#include "desktop/main_window/project_state.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include "vantoro_source_root.h"

namespace vantoro::novel_import {
namespace {

using testing::read_file;
using testing::TempDir;

const fs::path FIXTURES = fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures";

std::string utf16(const std::u16string& s, bool little, bool bom) {
    std::string out;
    auto put = [&](char16_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (little) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    };
    if (bom) put(0xFEFF);
    for (char16_t u : s) put(u);
    return out;
}

TEST(NaturalOrder, SortsByDigitValueAndLowerCasedText) {
    struct Case {
        std::vector<std::string> given, sorted;
    };
    const std::vector<Case> cases = {
        {{"b10.txt", "b2.txt", "b1.md"}, {"b1.md", "b2.txt", "b10.txt"}},
        {{"第10章.txt", "第2章.txt", "第1章.txt"}, {"第1章.txt", "第2章.txt", "第10章.txt"}},
        {{"part2.md", "Part1.md"}, {"Part1.md", "part2.md"}},
        {{"第１０章.txt", "第９章.txt"}, {"第９章.txt", "第１０章.txt"}},
        {{"Chapter10.TXT", "chapter9.txt"}, {"chapter9.txt", "Chapter10.TXT"}},
        // Runs longer than any machine integer still compare by value.
        {{"a100000000000000000000000000001.txt", "a99999999999999999999999999999.txt"},
         {"a99999999999999999999999999999.txt", "a100000000000000000000000000001.txt"}},
        {{"10.txt", "9.txt", "a.txt"}, {"9.txt", "10.txt", "a.txt"}},
        {{"第十章.txt", "第一章.txt"}, {"第一章.txt", "第十章.txt"}},
        {{"/z/b.txt", "/a/c.txt"}, {"/z/b.txt", "/a/c.txt"}},
    };
    for (const auto& c : cases) {
        auto names = c.given;
        std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
        EXPECT_EQ(names, c.sorted) << c.given.front();
    }
    // Leading zeros do not count; equal keys are neither less nor greater.
    EXPECT_FALSE(natural_less("a007.txt", "a7.txt"));
    EXPECT_FALSE(natural_less("a7.txt", "a007.txt"));
    EXPECT_EQ(natural_key("１２.txt")[1], (KeyPiece{true, "12"}));
    // The window's reader of source names uses the same order.
    EXPECT_TRUE(main_window::natural_less(QStringLiteral("第９章.txt"), QStringLiteral("第１０章.txt")));
}

TEST(SourceDisplay, CountsTrimmedNames) {
    struct Case {
        std::vector<std::string> names;
        std::string fallback, big, sub;
    };
    const std::vector<Case> cases = {
        {{}, "选择文件", "选择文件", ""},
        {{"  ", ""}, "source.txt", "source.txt", ""},
        {{" a.txt "}, "x", "a.txt", ""},
        {{"a.txt", "b.txt", "c.txt"}, "x", "a.txt 等 3 份", "已合并 3 份原文"},
        {{"a.txt", " ", "b.txt"}, "x", "a.txt 等 2 份", "已合并 2 份原文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_display(c.names, c.fallback), std::make_pair(c.big, c.sub));
    }
}

TEST(Decoding, TriesUtf8ThenGb18030ThenUtf16) {
    const std::string text = "第一章　风起";  // with an ideographic space
    const std::u16string u16 = u"第一章　风起";
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"utf-8", text},
        {"utf-8 bom", "\xEF\xBB\xBF" + text},
        {"gb18030", "\xB5\xDA\xD2\xBB\xD5\xC2\xA1\xA1\xB7\xE7\xC6\xF0"},
        {"utf-16le bom", utf16(u16, true, true)},
        {"utf-16be bom", utf16(u16, false, true)},
        {"utf-16le", utf16(u16, true, false)},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_text(c.bytes);
        ASSERT_TRUE(decoded.has_value()) << c.label;
        EXPECT_EQ(*decoded, text) << c.label;
    }
    // A BOM followed by a lone surrogate decodes with none of them.
    EXPECT_FALSE(decode_text(std::string("\xFF\xFE\x00\xD8\x41\x00", 6)).has_value());
}

class ImportTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path projects() const { return dir / "projects"; }
    std::size_t project_count() const {
        std::error_code ec;
        if (!fs::exists(projects(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()));
    }
};

TEST_F(ImportTest, MergesInNaturalOrderAndWritesTheProjectByteForByte) {
    const fs::path b10 = dir.write("in/b10.txt", "\xEF\xBB\xBF  第十节\n");
    const fs::path b2 = dir.write("in/b2.txt", "\xB5\xDA\xB6\xFE");  // 第二 in GB 18030
    const fs::path b1 = dir.write("in/b1.md", utf16(u"\u3000开头\r\n", true, false));
    const fs::path pdf = dir.write("in/a.pdf", "%PDF");
    const fs::path blank = dir.write("in/a0.TXT", " \n\u3000\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(b1, old);

    const ImportedNovel novel = read_novels({b10, b2, pdf, b1, b2, blank});
    ASSERT_EQ(novel.files, (std::vector<fs::path>{b1, b2, b10}));
    EXPECT_EQ(novel.title, "b1_等3份");
    EXPECT_EQ(novel.merged,
              "===== 来源：b1.md =====\n\n开头\n\n===== 来源：b2.txt =====\n\n第二\n\n===== 来源：b10.txt =====\n\n第十节");

    NewProjectSettings settings;
    settings.visual_style = "真人影视级实拍";
    settings.video_resolution = "720p";
    settings.video_aspect_ratio = "9:16";
    settings.episode_seconds_max = 91;
    const fs::path folder = write_project(novel, settings, projects(), "20260101_080910");
    EXPECT_EQ(folder, projects() / "b1_等3份_20260101_080910");
    EXPECT_EQ(read_file(folder / "source.txt"), novel.merged);
    EXPECT_EQ(read_file(folder / "config.json"), R"({
  "title": "b1_等3份",
  "source_files": [
    "b1.md",
    "b2.txt",
    "b10.txt"
  ],
  "merge_order": [
    "b1.md",
    "b2.txt",
    "b10.txt"
  ],
  "adaptation_strength": 50,
  "generation_mode": "sample",
  "visual_style": "真人影视级实拍",
  "video_resolution": "720p",
  "video_aspect_ratio": "9:16",
  "video_concurrency": 2,
  "episode_count": 48,
  "episode_seconds_min": 60,
  "episode_seconds_max": 91,
  "episode_seconds": 75
})");
    EXPECT_EQ(read_file(folder / "status.json"), R"({
  "state": "ready",
  "stage": "小说导入",
  "progress": 0,
  "message": "小说已导入，等待配置剧本模型"
})");
    EXPECT_EQ(read_file(folder / "originals/b1.md"), read_file(b1));
    EXPECT_EQ(fs::last_write_time(folder / "originals/b1.md"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "originals"), fs::directory_iterator()), 3);
    EXPECT_EQ(success_message(novel), "已合并 3 个文件\n正文字符数：" + std::to_string(text::cp_length(novel.merged)) +
                                          "\n\n下一步请选择 Kimi、GPT 或 DeepSeek 整理小说。");
    // The same name within the same second is refused and the folder stays as it was.
    try {
        write_project(novel, settings, projects(), "20260101_080910");
        FAIL();
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "项目目录已存在：b1_等3份_20260101_080910，请稍后再试");
    }
    EXPECT_EQ(read_file(folder / "source.txt"), novel.merged);
}

TEST_F(ImportTest, RefusesBadFilesBeforeWritingAnything) {
    const fs::path good = dir.write("in/a.txt", "正文");
    const fs::path undecodable = dir.write("in/b.txt", std::string("\xFF\xFE\x00\xD8\x41\x00", 6));
    const fs::path truncated = dir / "in/c.docx";
    const std::string docx = read_file(FIXTURES / "novel.docx");
    testing::write_file(truncated, docx.substr(0, docx.size() / 2));
    const fs::path broken = dir / "in/d.docx";
    fs::copy_file(FIXTURES / "novel.docx", broken);
    {
        zip_t* z = zip_open(broken.c_str(), 0, nullptr);
        ASSERT_NE(z, nullptr);
        static const char bad[] = "<w:document xmlns:w=\"x\"><w:body><w:p>";
        zip_source_t* src = zip_source_buffer(z, bad, sizeof bad - 1, 0);
        ASSERT_GE(zip_file_add(z, "word/document.xml", src, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    const fs::path only_blank = dir.write("in/e.md", "  \n ");
    struct Case {
        std::vector<fs::path> paths;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{good, undecodable}, "无法识别文本编码：b.txt"},
        {{good, truncated}, "无法读取 Word 文档「c.docx」："},
        {{good, broken}, "无法读取 Word 文档「d.docx」：正文 XML 格式错误"},
        {{good, dir / "in/missing.txt"}, "无法读取文件「missing.txt」：文件不存在"},
        {{only_blank, dir.write("in/x.pdf", "x")}, "所选文件中没有可用正文"},
    };
    for (const auto& c : cases) {
        try {
            read_novels(c.paths);
            ADD_FAILURE() << c.message_start;
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(project_count(), 0u);
}

TEST_F(ImportTest, DocxGivesOneLinePerNonEmptyTopLevelParagraph) {
    const fs::path docx = dir / "in/novel.docx";
    fs::create_directories(docx.parent_path());
    fs::copy_file(FIXTURES / "novel.docx", docx);
    EXPECT_EQ(read_docx(docx), "第一章 雨夜\n林远站在桥头，雨下得很大。\n她说：“回家吧。”\n他没有回头。\n第二章 晨光\n天亮了，街口的灯还亮着。");
}

TEST_F(ImportTest, DocxMatchesElementsByNamespaceNotPrefix) {
    const fs::path docx = dir / "in/ns.docx";
    fs::create_directories(docx.parent_path());
    fs::copy_file(FIXTURES / "novel.docx", docx);
    zip_t* z = zip_open(docx.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    static const char xml[] =
        "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:w=\"urn:other\">"
        "<x:body><x:p><x:r><x:t>甲</x:t><x:tab/><x:t>乙</x:t></x:r><x:ins><x:r><x:t>丙</x:t></x:r></x:ins>"
        "<x:del><x:r><x:delText>删</x:delText></x:r></x:del><x:r><x:instrText>PAGE</x:instrText></x:r></x:p>"
        "<w:p><w:r><w:t>外来</w:t></w:r></w:p>"
        "<x:p><x:r><x:t>丁</x:t><x:pict><x:p><x:r><x:t>框</x:t></x:r></x:p></x:pict></x:r></x:p></x:body></x:document>";
    ASSERT_GE(zip_file_add(z, "word/document.xml", zip_source_buffer(z, xml, sizeof xml - 1, 0), ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(z), 0);
    EXPECT_EQ(read_docx(docx), "甲\t乙丙\n丁");
}

TEST_F(ImportTest, AHiddenStemGivesAVisibleFolderAndKeepsTheTitle) {
    const fs::path draft = dir.write("in/_草稿.txt", "正文");
    const ImportedNovel novel = read_novels({draft});
    EXPECT_EQ(novel.title, "_草稿");
    const fs::path folder = write_project(novel, {}, projects(), "20260101_000000");
    EXPECT_EQ(folder.filename().string(), "草稿_20260101_000000");
    EXPECT_EQ(json::parse(read_file(folder / "config.json"))["title"], "_草稿");
    EXPECT_EQ(main_window::newest_projects(projects()), std::vector<fs::path>{folder});
    // Long stems are cut to 60 code points.
    const fs::path long_name = dir.write("in/" + std::string(70, 'x') + ".txt", "正文");
    EXPECT_EQ(folder_name(read_novels({long_name}), "s"), std::string(60, 'x') + "_s");
}

}  // namespace
}  // namespace vantoro::novel_import
