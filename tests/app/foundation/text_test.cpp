#include "app/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>

namespace text = vantoro::text;

TEST(Text, CodePointCountingAndCutting) {
    EXPECT_EQ(text::cp_length("中文ab😀"), 5u);
    EXPECT_EQ(text::cp_left("中文ab", 3), "中文a");
    EXPECT_EQ(text::cp_substr("中文ab😀", 1, 3), "文ab");
    EXPECT_EQ(text::cp_substr("中文", 5, 3), "");
    EXPECT_EQ(text::cp_right("中文ab", 2), "ab");
    EXPECT_EQ(text::cp_index("中文ab", 6), 2u);
    EXPECT_FALSE(text::is_valid_utf8("\xff"));
    EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_TRUE(text::is_valid_utf8("中文"));
    EXPECT_EQ(text::to_valid_utf8("a\xff中\xe4\xb8"), "a\uFFFD中\uFFFD\uFFFD");
}

// A text from a service: UTF-8 as it is, GB 18030 decoded when it is that
// throughout, else its bad bytes replaced; never anything but valid UTF-8.
TEST(Text, ServiceTextIsUtf8ElseGb18030ElseRepaired) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reads;
    };
    const Case cases[] = {
        {"UTF-8", "任务失败 ok", "任务失败 ok"},
        {"GBK", "\xCF\xD4\xB4\xE6\xB2\xBB\xD7\xE3: out of memory", "显存不足: out of memory"},
        {"GB 18030 four bytes", "\x81\x30\x81\x30", "\u0080"},
        {"0xFF", "a\xFF" "b", "a\uFFFD" "b"},
        {"a four-byte sequence cut at the end", "ok\x81\x30", "ok\uFFFD" "0"},
        {"GB 18030 holding U+0000", std::string("\xCF\xD4\0", 3), std::string("\uFFFD\uFFFD\0", 7)},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = text::service_text(c.bytes);
        EXPECT_EQ(got, c.reads);
        EXPECT_TRUE(text::is_valid_utf8(got));
    }
    EXPECT_EQ(text::decode_gb18030("\xB5\xDA\xD2\xBB"), "第一");
    EXPECT_FALSE(text::decode_gb18030("\xFF").has_value());
}

// The one decoder of GB 18030 reads bytes as iconv does, strictly (stopping at the first byte that
// starts no character) and leniently (skipping such bytes one at a time): the same text, the same
// runs of bad bytes, the same first one, and a character cut off at the end told apart.
TEST(Text, Gb18030IsReadAsIconvReadsIt) {
    struct Iconv {
        std::string text;
        std::size_t runs = 0, first = 0;
        bool cut = false;
    };
    auto by_iconv = [](std::string_view bytes, bool lenient) {
        Iconv d;
        iconv_t cd = iconv_open("UTF-8", "GB18030");
        d.text.resize(bytes.size() * 4 + 16);
        char* in = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size(), written = 0, run_end = SIZE_MAX;
        while (in_left > 0) {
            char* out = d.text.data() + written;
            std::size_t out_left = d.text.size() - written;
            const std::size_t r = iconv(cd, &in, &in_left, &out, &out_left);
            written = d.text.size() - out_left;
            if (r != static_cast<std::size_t>(-1)) break;
            const std::size_t at = bytes.size() - in_left;
            if (at != run_end && d.runs++ == 0) d.first = at;
            if (errno == EINVAL) {
                d.cut = d.runs == 1;
                break;
            }
            if (!lenient) break;
            ++in;
            --in_left;
            run_end = at + 1;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
        d.text.resize(written);
        return d;
    };
    const std::string rows[] = {
        "\xB5\xDA\xD2\xBB\xD5\xC2",        // 第一章
        std::string("\xB5\xDA\0\xD2\xBB", 5),  // a NUL inside
        "\x81\x30\x81\x30 \x95\x32\x82\x36",  // four-byte codes, in the BMP and past it
        "\xA1\xA1\xFF\xB5\xDA",            // a stray 0xFF
        "\x80\x80\xB5\xDA\xFF",            // CP936's euro sign twice, a 0xFF at the end
        "\xB5\xDA\xD2",                     // a character cut off at the end
        "ok\x81\x30",                        // a four-byte code cut off at the end
        "\x81\x30\x41\x30\xB5\xDA",        // a four-byte code whose third byte is ASCII
        "\xB5\x7F\xB5\x0A\xB5\xDA",        // lead bytes before 0x7F and a line end
        "\xAA\xA1\xFE\xFE\xA1\x40",        // user-defined codes
        "\xFF\xB5",                          // a bad byte, then a cut one
        "",
    };
    for (const std::string& bytes : rows) {
        for (const bool lenient : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(bytes) + (lenient ? " leniently" : " strictly"));
            const Iconv expected = by_iconv(bytes, lenient);
            const text::Gb18030Reading got = text::read_gb18030(bytes, lenient);
            EXPECT_EQ(got.bad_runs, expected.runs);
            if (expected.runs > 0) {
                EXPECT_EQ(got.first_bad, expected.first);
                EXPECT_EQ(got.cut, expected.cut);
            }
            if (lenient || expected.runs == 0) {
                EXPECT_EQ(got.text, expected.text);
            }
        }
    }
}

TEST(Text, FindFromAPosition) {
    const std::string s = "张三见张三";
    EXPECT_EQ(text::find(s, "张三"), 0u);
    EXPECT_EQ(text::find(s, "张三", 1), 9u);
    EXPECT_EQ(text::find(s, "李四"), std::string::npos);
    EXPECT_EQ(text::find(s, "", 3), 3u);
    EXPECT_EQ(text::find(s, "三", s.size() + 1), std::string::npos);
}

TEST(Text, UnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("\u3000 \t好 的\n\u00a0"), "好 的");
    EXPECT_EQ(text::collapse_ws("  a \u3000\n b  "), "a b");
    auto parts = text::split_ws("一\u2003二  三");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2], "三");
    EXPECT_FALSE(text::is_space(U'\u200b'));  // zero-width space is not white space
}

TEST(Regex, UnicodeClassesAndLookarounds) {
    text::Regex digits(R"(\d+)");
    EXPECT_EQ(digits.search("第１２集")->str(), "１２");
    text::Regex word(R"(\w+)");
    EXPECT_EQ(word.search("——你好，")->str(), "你好");
    text::Regex space(R"(\s)");
    EXPECT_TRUE(space.search("a\u3000b"));
    text::Regex look(R"((?<=林)总(?!监))");
    EXPECT_TRUE(look.search("林总来了"));
    EXPECT_FALSE(look.search("林总监来了"));
}

TEST(Regex, PythonStyleSubSplitAndEmptyMatches) {
    text::Regex r("x*");
    EXPECT_EQ(r.sub("-", "abxd"), "-a-b--d-");
    text::Regex groups(R"((\w)(\d))");
    EXPECT_EQ(groups.sub(R"(\2\1)", "a1 b2"), "1a 2b");
    EXPECT_EQ(groups.sub(R"(\g<2>)", "a1"), "1");
    text::Regex comma("([，,])");
    auto parts = comma.split("甲，乙,丙");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[1], "，");
    EXPECT_EQ(parts[4], "丙");
    text::Regex end(R"(a\Z)");
    EXPECT_FALSE(end.search("a\n"));  // \Z is the very end, as in Python
    EXPECT_TRUE(end.search("ba"));
    EXPECT_THROW(text::Regex("("), text::RegexError);
    // \s takes the same set as Python's, the separators U+001C..U+001F included.
    EXPECT_TRUE(text::Regex(R"(\s)").search("\x1c"));
    EXPECT_TRUE(text::Regex(R"([\s，])").search("\x1d"));
    EXPECT_EQ(text::Regex(R"(\S+)").search("a\x1f b")->str(), "a");
    EXPECT_TRUE(text::Regex(R"([]\s])").search("]"));
    EXPECT_EQ(text::Regex(R"(\\s)").search("x\\s")->str(), "\\s");
}

TEST(Regex, FullmatchAndMatchAnchoring) {
    text::Regex clip(R"(E\d+_C\d+)");
    EXPECT_TRUE(clip.fullmatch("E01_C02"));
    EXPECT_FALSE(clip.fullmatch("E01_C02x"));
    EXPECT_FALSE(clip.match("xE01_C02"));
    EXPECT_TRUE(clip.match("E01_C02x"));
    text::Regex named(R"((?P<ep>\d+))");
    EXPECT_EQ(named.search("第12集")->str("ep"), "12");
}
