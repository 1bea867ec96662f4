/*
 * Checks how program texts are read from a temporary program folder and how failures are told
 * apart. Each test builds a ScopedProgramRoot first and writes its files below it, because the
 * loaders resolve their relative paths against that root. prompts::load and core_skills::load
 * return stored text with front matter intact, while stage_prompts::local_skill builds on such a
 * file by stripping front matter and outer blanks and by turning file errors into empty text.
 */
#include "app/core_skills.h"
#include "app/prompts.h"
#include "app/stage_prompts.h"

#include "tests/support/program_root.h"

#include <gtest/gtest.h>

using namespace vantoro;
using vantoro::testing::ScopedProgramRoot;
using vantoro::testing::write_file;

TEST(Resources, ReadByRelativePathBelowTheProgramFolder) {
    ScopedProgramRoot root;
    write_file(root / "prompts/storyboard.txt", "分镜提示词\r\n第二行\n");
    write_file(root / "skills/dialogue-direction/SKILL.md", "---\nname: x\n---\n对白技能");
    // The three leading bytes are the UTF-8 byte-order mark, which the loader drops while keeping
    // the rest.
    write_file(root / "prompts/bom.txt", "\xEF\xBB\xBF带标记的文本");
    write_file(root / "prompts/empty.txt", "");

    EXPECT_EQ(prompts::load("storyboard.txt"), "分镜提示词\r\n第二行\n");  // as stored, not trimmed
    EXPECT_EQ(core_skills::load("dialogue-direction"), "---\nname: x\n---\n对白技能");
    EXPECT_EQ(core_skills::read_resource("skills/dialogue-direction/SKILL.md"), "---\nname: x\n---\n对白技能");
    EXPECT_EQ(prompts::load("bom.txt"), "带标记的文本");
    EXPECT_EQ(prompts::load("empty.txt"), "");

    EXPECT_TRUE(core_skills::available("skills/dialogue-direction/SKILL.md"));
    EXPECT_FALSE(core_skills::available("skills"));  // a folder
    EXPECT_FALSE(core_skills::available("skills/missing/SKILL.md"));
    EXPECT_EQ(core_skills::root(), root.path());
}

TEST(Resources, MissingFoldersAndBadBytesAreDistinctErrors) {
    ScopedProgramRoot root;
    EXPECT_THROW(prompts::load("nope.txt"), core_skills::ResourceNotFound);
    EXPECT_THROW(core_skills::load("nope"), core_skills::ResourceNotFound);
    EXPECT_THROW(core_skills::read_resource("prompts/nope.txt"), core_skills::ResourceNotFound);
    // The EXPECT_THROW on the same name already covers a call that returns normally, so this block
    // only has to compare the message.
    try {
        prompts::load("nope.txt");
    } catch (const core_skills::ResourceNotFound& e) {
        EXPECT_STREQ(e.what(), "找不到资源文件：prompts/nope.txt");
    }

    // A folder standing where the file belongs exists but cannot be read as a file, hence a
    // different error from a missing path.
    std::filesystem::create_directories(root / "skills/folder/SKILL.md");
    EXPECT_THROW(core_skills::load("folder"), core_skills::ResourceFileError);

    // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends straight after it.
    write_file(root / "prompts/latin1.txt", "caf\xe9");
    EXPECT_THROW(prompts::load("latin1.txt"), core_skills::ResourceDecodeError);
    // a decoding error is not a file error: callers that tolerate missing files do not swallow it
    try {
        prompts::load("latin1.txt");
        FAIL();
    } catch (const core_skills::ResourceFileError&) {
        FAIL() << "decoding error reported as a file error";
    } catch (const core_skills::ResourceDecodeError&) {
    }
}

TEST(Resources, LocalSkillDropsFrontMatterAndTolerancesOnlyFileErrors) {
    ScopedProgramRoot root;
    const auto path = root / "skills/demo/SKILL.md";
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"block", "---\nname: demo\ndescription: 演示\n---\n\n  正文\n\n", "正文"},
        {"crlf", "---\r\nname: demo\r\n---\r\n正文\r\n", "正文"},
        {"bom then block", "\xEF\xBB\xBF---\nname: demo\n---\n正文", "正文"},
        {"blank line first", "\n---\nname: demo\n---\n正文", "---\nname: demo\n---\n正文"},
        {"closing without line end", "---\nname: demo\n---", "---\nname: demo\n---"},
        {"empty block", "---\n---\n正文", "---\n---\n正文"},
        {"two blocks", "---\na: 1\n---\n正文\n---\nb: 2\n---\n", "正文\n---\nb: 2\n---"},
        {"ideographic space", "\u3000正文\u3000\r\n", "正文"},
    };
    // Front matter counts only when it starts the text, holds at least one line and has a closing
    // marker with a line end; otherwise the markers stay in the result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.file);
        EXPECT_EQ(stage_prompts::local_skill("demo"), c.expected);
    }
    EXPECT_EQ(stage_prompts::local_skill("absent"), "");
    std::filesystem::create_directories(root / "skills/dir/SKILL.md");
    EXPECT_EQ(stage_prompts::local_skill("dir"), "");
    // The bytes FF and FE do not occur in UTF-8, so this file exists but fails to decode, and that
    // error passes through.
    write_file(path, "\xff\xfe");
    EXPECT_THROW(stage_prompts::local_skill("demo"), core_skills::ResourceDecodeError);
}
