#include "settings_cache.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "scriptsvc.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

// Trusts every version at once, as if all files were old: shows what the
// cache keeps. The real age rule is tested with the default cache.
constexpr std::int64_t kTrustAtOnce = std::numeric_limits<std::int64_t>::min();

std::string value_of(SettingsCache &cache, const std::string &path, const char *key = "k") {
    const IniFile *file = cache.get(path);
    if (file == nullptr) return "<unreadable>";
    return std::string(file->find("s", key).value_or("<absent>"));
}

// Every change to a file is seen by the next read, with the default cache
// (young files re-read) and with one that trusts at once (stamps alone).
TEST(SettingsCache, SeesEveryChangeAtTheNextRead) {
    for (std::int64_t young : {SettingsCache::kYoungFileNs, kTrustAtOnce}) {
        SCOPED_TRACE(young == kTrustAtOnce ? "trusting at once" : "default age rule");
        TempDir dir;
        SettingsCache cache(SettingsCache::kDefaultByteLimit, young);
        const std::string path = dir.write("a_config.ini", "[s]\nk=one\n");
        EXPECT_EQ(value_of(cache, path), "one");

        dir.write("a_config.ini", "[s]\nk=three\n");  // edit, other size
        EXPECT_EQ(value_of(cache, path), "three");

        const std::string other = dir.write("b.tmp", "[s]\nk=renamed\n");
        // Replacement by rename; std::rename would refuse an existing target on Windows.
        std::error_code renamed;
        std::filesystem::rename(other, path, renamed);
        ASSERT_FALSE(renamed) << renamed.message();
        EXPECT_EQ(value_of(cache, path), "renamed");

        ASSERT_EQ(std::remove(path.c_str()), 0);  // deletion
        EXPECT_EQ(value_of(cache, path), "<unreadable>");

        dir.write("a_config.ini", "[s]\nk=back\n");  // and back again
        EXPECT_EQ(value_of(cache, path), "back");
    }
}

// The racy case: the same size, the same inode, within one clock tick. Where
// file times are fine-grained the stamp alone shows it; where they are
// coarse, the young-file rule does (tested on its own below).
TEST(SettingsCache, SeesASameSizeRewriteRightAfterARead) {
    TempDir dir;
    SettingsCache cache;
    const std::string path = dir.write("a_config.ini", "[s]\nk=aaaa\n");
    for (const char *v : {"bbbb", "cccc", "dddd", "eeee"}) {
        ASSERT_NE(cache.get(path), nullptr);
        {
            std::FILE *f = std::fopen(path.c_str(), "r+");  // same inode, same size
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "[s]\nk=%s\n", v);
            std::fclose(f);
        }
        EXPECT_EQ(value_of(cache, path), v);
    }
}

TEST(SettingsCache, KeepsTrustedVersionsWithoutParsingAgain) {
    TempDir dir;
    SettingsCache cache(SettingsCache::kDefaultByteLimit, kTrustAtOnce);
    const std::string path = dir.write("a_config.ini", "[s]\nk=v\n");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(value_of(cache, path), "v");
    EXPECT_EQ(cache.read_count(), 1u);
    EXPECT_EQ(cache.parse_count(), 1u);
    EXPECT_EQ(cache.entry_count(), 1u);
}

TEST(SettingsCache, ReadsYoungFilesAgainButParsesOnlyChanges) {
    TempDir dir;
    SettingsCache cache;
    const std::string path = dir.write("a_config.ini", "[s]\nk=same\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(value_of(cache, path), "same");
    EXPECT_EQ(cache.read_count(), 3u);
    EXPECT_EQ(cache.parse_count(), 1u);
    dir.write("a_config.ini", "[s]\nk=diff\n");
    EXPECT_EQ(value_of(cache, path), "diff");
    EXPECT_EQ(cache.read_count(), 4u);
    EXPECT_EQ(cache.parse_count(), 2u);
}

TEST(SettingsCache, ChecksEachFileOnceInsideAMark) {
    TempDir dir;
    SettingsCache cache;  // young files: outside a mark each read parses
    const std::string path = dir.write("a_config.ini", "[s]\nk=first\n");
    const std::string absent = dir.file("later_config.ini");

    cache.begin_call();
    EXPECT_EQ(value_of(cache, path), "first");
    EXPECT_EQ(value_of(cache, absent), "<unreadable>");
    dir.write("a_config.ini", "[s]\nk=second version\n");
    dir.write("later_config.ini", "[s]\nk=now\n");
    cache.begin_call();  // nested: only the outermost pair counts
    EXPECT_EQ(value_of(cache, path), "first");
    cache.end_call();
    EXPECT_EQ(value_of(cache, path), "first");
    EXPECT_EQ(value_of(cache, absent), "<unreadable>");
    EXPECT_EQ(cache.read_count(), 1u);
    cache.end_call();

    EXPECT_EQ(value_of(cache, path), "second version");
    EXPECT_EQ(value_of(cache, absent), "now");
    cache.end_call();  // unmatched: ignored
    dir.write("a_config.ini", "[s]\nk=third\n");
    EXPECT_EQ(value_of(cache, path), "third");

    cache.begin_call();  // a new mark checks again
    EXPECT_EQ(value_of(cache, path), "third");
    cache.end_call();
}

TEST(SettingsCache, EvictsTheLeastRecentlyUsedBeyondItsLimit) {
    TempDir dir;
    const std::string filler(1000, 'x');
    const std::string a = dir.write("a_config.ini", "[s]\nk=a\nf=" + filler + "\n");
    const std::string b = dir.write("b_config.ini", "[s]\nk=b\nf=" + filler + "\n");
    const std::string c = dir.write("config.ini", "[s]\nk=c\nf=" + filler + "\n");

    // Measure one entry, then allow room for two.
    std::size_t one;
    {
        SettingsCache probe(SettingsCache::kDefaultByteLimit, kTrustAtOnce);
        probe.get(a);
        one = probe.bytes_used();
    }
    ASSERT_GT(one, filler.size());
    SettingsCache cache(2 * one + one / 2, kTrustAtOnce);
    EXPECT_EQ(value_of(cache, a), "a");
    EXPECT_EQ(value_of(cache, b), "b");
    EXPECT_EQ(value_of(cache, a), "a");  // a is now the most recent
    EXPECT_EQ(value_of(cache, c), "c");  // b goes
    EXPECT_EQ(cache.entry_count(), 2u);
    EXPECT_LE(cache.bytes_used(), 2 * one + one / 2);
    EXPECT_EQ(cache.parse_count(), 3u);
    EXPECT_EQ(value_of(cache, a), "a");
    EXPECT_EQ(cache.parse_count(), 3u);  // a was kept
    EXPECT_EQ(value_of(cache, b), "b");
    EXPECT_EQ(cache.parse_count(), 4u);  // b was not
}

// A file whose parse alone exceeds the memory limit is kept beside the
// list (once, the one read last): reads between reads of small files do not
// parse it again, and a change to it is still seen.
TEST(SettingsCache, KeepsTheLastFileLargerThanItsLimitOutsideIt) {
    TempDir dir;
    const std::string filler(100000, 'x');
    const std::string big = dir.write("big_config.ini", "[s]\nk=big\nf=" + filler + "\n");
    const std::string other = dir.write("other_config.ini", "[s]\nk=other\nf=" + filler + "\n");
    const std::string small = dir.write("small_config.ini", "[s]\nk=small\n");
    constexpr std::size_t kLimit = 20000;  // a small file's entry takes some 5 kB
    SettingsCache cache(kLimit, kTrustAtOnce);
    EXPECT_EQ(value_of(cache, big), "big");
    EXPECT_EQ(value_of(cache, small), "small");
    EXPECT_EQ(value_of(cache, big), "big");
    EXPECT_EQ(value_of(cache, small), "small");
    EXPECT_EQ(cache.parse_count(), 2u) << "neither file parsed again";
    EXPECT_GT(cache.bytes_used(), 0u);
    EXPECT_LE(cache.bytes_used(), kLimit) << "the large file is not counted in the list";

    EXPECT_EQ(value_of(cache, other), "other");  // takes the large file's place
    EXPECT_EQ(cache.entry_count(), 2u);
    EXPECT_EQ(value_of(cache, big), "big");
    EXPECT_EQ(cache.parse_count(), 4u);

    dir.write("big_config.ini", "[s]\nk=changed\nf=" + filler + "\n");
    EXPECT_EQ(value_of(cache, big), "changed");
}

// A settings file beyond the file limit is refused from its size: nothing
// is read, the reason says how large it is, and every later read of it is
// refused the same way without reading it either.
TEST(SettingsCache, RefusesFilesBeyondTheFileLimitUnread) {
    TempDir dir;
    const std::string path = dir.write("huge_config.ini", "[s]\nk=" + std::string(200, 'x') + "\n");
    const std::string fits = dir.write("fits_config.ini", "[s]\nk=v\n");
    SettingsCache cache(SettingsCache::kDefaultByteLimit, kTrustAtOnce, 100);
    for (int i = 0; i < 2; ++i) {
        FileProblem why;
        EXPECT_EQ(cache.get(path, &why), nullptr);
        EXPECT_EQ(why.kind, FileProblem::TooLarge);
        EXPECT_EQ(why.text(), "too large: 207 bytes, limit 100");
    }
    EXPECT_EQ(cache.read_count(), 0u);
    EXPECT_EQ(value_of(cache, fits), "v");
    // Exactly at the limit is still read.
    const std::string at_limit = dir.write("at_config.ini", "[s]\nk=" + std::string(100 - 7, 'a') + "\n");
    ASSERT_EQ(std::filesystem::file_size(at_limit), 100u);
    EXPECT_EQ(value_of(cache, at_limit), std::string(93, 'a'));
    FileProblem why;
    EXPECT_EQ(cache.get("", &why), nullptr);
    EXPECT_EQ(why.text(), "missing");
}

TEST(SettingsCache, ClearForgetsEverything) {
    TempDir dir;
    SettingsCache cache(SettingsCache::kDefaultByteLimit, kTrustAtOnce);
    const std::string path = dir.write("a_config.ini", "[s]\nk=v\n");
    value_of(cache, path);
    ASSERT_EQ(cache.entry_count(), 1u);
    cache.clear();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.bytes_used(), 0u);
    EXPECT_EQ(value_of(cache, path), "v");
    EXPECT_EQ(cache.parse_count(), 2u);
}

// The same rules through the service's interface.
TEST(SettingsCache, ServiceReadsSeeChangesAndHonourMarks) {
    TempDir dir;
    const std::string path = dir.write("a_config.ini", "[s]\nk=1111\n");
    char out[16];
    ASSERT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 4);
    dir.write("a_config.ini", "[s]\nk=2222\n");
    ASSERT_EQ(tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out), 4);
    EXPECT_STREQ(out, "2222");

    tsvc_begin_call();
    tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out);
    dir.write("a_config.ini", "[s]\nk=3333\n");
    tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out);
    EXPECT_STREQ(out, "2222");
    tsvc_end_call();
    tsvc_get_usr_param(path.c_str(), "s", "k", "", out, sizeof out);
    EXPECT_STREQ(out, "3333");
}

}  // namespace
}  // namespace scriptsvc
