/*
 * Checks the parser and its lookups on texts built in memory, so no settings file is needed on
 * disk. A table drives the line and matching rules: each row parses its own text and makes one
 * read, which must give either a certain value or nothing. The other tests cover what one short
 * read can't show: very long lines, section order, slot tables rebuilt many times, and views that
 * must outlast a move of the object holding their text.
 */
#include "ini_file.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace scriptsvc {
namespace {

using namespace std::string_literals;

struct FindCase {
    const char *what;
    // A std::string rather than C text, so that rows written with the s suffix can carry a NUL.
    std::string text;
    std::string section;
    std::string key;
    // Nothing means find() must report the key absent; an empty string means the key is found and
    // its value is empty.
    std::optional<std::string> expected;
};

TEST(IniFile, AnswersReadsByTheRules) {
    // Several rows sit on the edges of the eight-byte compare. The 9-byte keys share their first
    // word and differ only in the tail, while the 16-byte ones have no tail at all. 0xC4 and 0xE4,
    // like '@' and '`' or '[' and '{', differ by just 0x20, as the two cases of a letter do, yet
    // must not match.
    const FindCase cases[] = {
        {"plain key", "[s]\nk=v\n", "s", "k", "v"},
        {"section and key match without case", "[General]\nParameterFile=p\n", "gENERAL", "parameterfile", "p"},
        {"value keeps its case", "[s]\nk=MiXeD\n", "s", "k", "MiXeD"},
        {"long names match without case", "[Parameter:SomeLongName]\nNumOfTotalIterations=9\n",
         "pARAMETER:someLONGname", "numoftotaliterations", "9"},
        {"long keys differ past eight bytes", "[s]\nabcdefghX=1\n", "s", "abcdefghY", std::nullopt},
        {"long keys differ in the last byte", "[s]\nabcdefghijklmnoX=1\n", "s", "abcdefghijklmnoY", std::nullopt},
        {"only ASCII letters fold", "[s]\n\xC4=1\n", "s", "\xE4", std::nullopt},
        {"@ and [ are not letters", "[s]\n@[=1\n", "s", "`{", std::nullopt},
        {"blanks and tabs around key and value", "[s]\n \t k \t=\t  v w \t\n", "s", "k", "v w"},
        {"blanks around the section name", "[ \ts \t]\nk=v\n", "s", "k", "v"},
        {"indented header", "  [s]\nk=v\n", "s", "k", "v"},
        {"one pair of quotes removed", "[s]\nk=\" v \"\n", "s", "k", " v "},
        {"only one pair of quotes removed", "[s]\nk=\"\"v\"\"\n", "s", "k", "\"v\""},
        {"quotes trimmed around", "[s]\nk=  \"v\"  \n", "s", "k", "v"},
        {"a lone quote stays", "[s]\nk=\"\n", "s", "k", "\""},
        {"a quote at one end stays", "[s]\nk=\"v\n", "s", "k", "\"v"},
        {"inner quotes stay", "[s]\nk=a\"b\"c\n", "s", "k", "a\"b\"c"},
        {"empty value is found", "[s]\nk=\n", "s", "k", ""},
        {"empty quoted value", "[s]\nk=\"\"\n", "s", "k", ""},
        {"value after the first =", "[s]\nk = a=b\n", "s", "k", "a=b"},
        {"semicolon comment", "[s]\n;k=v\n", "s", ";k", std::nullopt},
        {"hash comment", "[s]\n#k=v\n", "s", "#k", std::nullopt},
        {"indented comment", "[s]\n \t;k=v\n", "s", ";k", std::nullopt},
        {"comment char later is data", "[s]\nk=v ; not a comment\n", "s", "k", "v ; not a comment"},
        {"first duplicate wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        {"repeated header is the same section", "[s]\na=1\n[t]\nk=x\n[S]\nk=2\nb=3\n", "s", "k", "2"},
        {"repeated header: first still wins", "[s]\nk=1\n[t]\n[s]\nk=2\n", "s", "k", "1"},
        {"key in another section", "[s]\nk=1\n[t]\nk=2\n", "t", "k", "2"},
        {"CRLF line ends", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
        {"CRLF with blanks before it", "[s]\r\nk=v \r\n", "s", "k", "v"},
        {"lone CR is data", "[s]\nk=a\rb\n", "s", "k", "a\rb"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"byte-order mark kept elsewhere", "[s]\nk=\xEF\xBB\xBFv\n", "s", "k", "\xEF\xBB\xBFv"},
        {"no final line break", "[s]\nk=v", "s", "k", "v"},
        {"name between first [ and last ]", "[a]b]\nk=v\n", "a]b", "k", "v"},
        {"text after the last ] ignored", "[s] trailing\nk=v\n", "s", "k", "v"},
        {"empty section name", "[]\nk=v\n", "", "k", "v"},
        {"[ without ] is a key line", "[s]\n[k=v\n", "s", "[k", "v"},
        {"line without = ignored", "[s]\njunk\nk=v\n", "s", "junk", std::nullopt},
        {"key before any section ignored", "k=v\n[s]\n", "s", "k", std::nullopt},
        {"empty key ignored", "[s]\n=v\n", "s", "", std::nullopt},
        {"NUL ends the value", "[s]\nk=ab\0cd\n"s, "s", "k", "ab"},
        {"NUL inside a line does not end it", "[s]\nk\0x=1\nk=2\n"s, "s", "k", "2"},
        {"absent key", "[s]\nk=v\n", "s", "j", std::nullopt},
        {"absent section", "[s]\nk=v\n", "t", "k", std::nullopt},
        {"key is not a prefix match", "[s]\nkey=v\n", "s", "ke", std::nullopt},
        {"section is not a prefix match", "[sect]\nk=v\n", "sec", "k", std::nullopt},
        {"empty text", "", "s", "k", std::nullopt},
    };
    for (const FindCase &c : cases) {
        const IniFile file = IniFile::parse(c.text);
        // The result is a view into file, so it is good only within this iteration.
        const auto found = file.find(c.section, c.key);
        if (c.expected) {
            // Ends the whole test on failure, as the next line dereferences found.
            ASSERT_TRUE(found.has_value()) << c.what;
            EXPECT_EQ(*found, *c.expected) << c.what;
        } else {
            EXPECT_FALSE(found.has_value()) << c.what << ": found '" << found.value_or("") << "'";
        }
    }
}

TEST(IniFile, ReadsLinesOfAnyLength) {
    const std::string long_value(1 << 20, 'x');
    const std::string long_key(100000, 'k');
    // The key "after" shows that the walk picks up at the right place behind a value of 1048576
    // bytes.
    const IniFile file = IniFile::parse("[s]\n" + long_key + "=" + long_value + "\nafter=1\n");
    ASSERT_TRUE(file.find("s", long_key).has_value());
    EXPECT_EQ(file.find("s", long_key)->size(), long_value.size());
    EXPECT_EQ(file.find("s", "after").value_or(""), "1");
}

TEST(IniFile, ListsSectionsInOrderOfFirstHeader) {
    // "[B]" and "[A]" continue known sections, so three remain, spelled as in their first headers;
    // "[c]" counts although no key line follows it.
    const IniFile file = IniFile::parse("[b]\n[a]\n[B]\n[c]\nx\n[A]\n");
    ASSERT_EQ(file.section_count(), 3u);
    EXPECT_EQ(file.section_name(0), "b");
    EXPECT_EQ(file.section_name(1), "a");
    EXPECT_EQ(file.section_name(2), "c");
}

TEST(IniFile, KeepsEveryKeyOfALargeFileApart) {
    std::string text;
    for (int s = 0; s < 200; ++s) {
        text += "[parameter:p" + std::to_string(s) + "]\n";
        // Each value is unique, so an answer from the wrong section or key shows: section 3, key 7
        // holds 307.
        for (int k = 0; k < 20; ++k) text += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    }
    // 200 sections and 4000 entries take the slot tables from 16 to 512 and 8192 slots, so the
    // index must survive many rebuilds.
    const IniFile file = IniFile::parse(text);
    EXPECT_EQ(file.section_count(), 200u);
    EXPECT_EQ(file.key_count(), 200u * 20u);
    for (int s = 0; s < 200; ++s)
        for (int k = 0; k < 20; ++k)
            ASSERT_EQ(file.find("PARAMETER:P" + std::to_string(s), "key" + std::to_string(k)).value_or("none"),
                      std::to_string(s * 100 + k));
    // The first names past each end, absent although their neighbours exist.
    EXPECT_FALSE(file.find("parameter:p200", "key0").has_value());
    EXPECT_FALSE(file.find("parameter:p0", "key20").has_value());
}

TEST(IniFile, SurvivesBeingMoved) {
    // Views point into the text: a move must keep them valid, small files included.
    IniFile first = IniFile::parse("[s]\nk=v\n");
    // The text is 8 bytes, short enough for a string type that keeps small texts inside the object
    // itself; there a move would leave the views pointing into the old object.
    IniFile moved = std::move(first);
    EXPECT_EQ(moved.find("s", "k").value_or(""), "v");
}

}  // namespace
}  // namespace scriptsvc
