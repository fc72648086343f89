// The Windows catalog: message source read and parsed when it is opened.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../catalog_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of one test's source files, removed after it.
class SourceFiles : public ::testing::Test {
protected:
    // The process id keeps parallel test processes apart. Tests within one process reuse the same
    // folder name, so each depends on TearDown having emptied it. The space in the name also puts
    // a space into each path handed to open_catalog.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("msgcat sources " + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // With an error_code the removal reports failure instead of throwing, so a folder that
        // cannot be deleted does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string write(const std::string &name, const std::string &text) {
        const fs::path path = folder_ / name;
        // Binary mode keeps "\n" and "\r\n" exactly as the test wrote them. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before the caller
        // opens the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path folder_;
};

TEST_F(SourceFiles, TextsAreFoundBySetAndNumber) {
    // The lines end in "\r\n", yet the texts expected below carry no '\r'. Number 4000 stands in
    // both sets and 4005 comes before 4000, so a lookup must respect the set and cannot count on
    // ascending numbers in the source.
    msgcat::catalog_file *catalog =
        msgcat::open_catalog(write("is_m",
                                   "$ comment\r\n$set 1\r\n4005 Rows of \"%s\" ran out.\r\n4000 Done.\r\n"
                                   "$set 2\r\n4000 Other set.\r\n")
                                 .c_str());
    ASSERT_NE(catalog, nullptr);
    const struct {
        int set, id;
        const char *text;  // NULL: none
    } cases[] = {
        {1, 4000, "Done."},      {1, 4005, "Rows of \"%s\" ran out."},
        {2, 4000, "Other set."}, {1, 4001, nullptr},
        {2, 4005, nullptr},      {3, 4000, nullptr},
    };
    for (const auto &c : cases) {
        const char *text = msgcat::catalog_text(catalog, c.set, c.id);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << c.set << '.' << c.id;
        } else {
            // ASSERT stops the test here, since the comparison that follows needs a text to read.
            ASSERT_NE(text, nullptr) << c.set << '.' << c.id;
            EXPECT_STREQ(text, c.text);
        }
    }
    msgcat::close_catalog(catalog);
}

TEST_F(SourceFiles, TheFileIsReadWholeWhenOpened) {
    const std::string path = write("is_m", "1 kept after the file went\n");
    msgcat::catalog_file *catalog = msgcat::open_catalog(path.c_str());
    ASSERT_NE(catalog, nullptr);
    // Once the file is gone, the text below can only come from memory.
    ASSERT_TRUE(DeleteFileA(path.c_str())) << "error " << GetLastError();
    // The source has no $set line, and its message is found in set 1.
    const char *text = msgcat::catalog_text(catalog, 1, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "kept after the file went");
    msgcat::close_catalog(catalog);
}

TEST_F(SourceFiles, LinesThatCannotBeReadAreLeftOut) {
    // As gencat compiles such a source: the other lines make the catalog.
    msgcat::catalog_file *catalog = msgcat::open_catalog(write("is_m", "1 good\nnot a message\n2 also good\n").c_str());
    ASSERT_NE(catalog, nullptr);
    EXPECT_STREQ(msgcat::catalog_text(catalog, 1, 1), "good");
    EXPECT_STREQ(msgcat::catalog_text(catalog, 1, 2), "also good");
    msgcat::close_catalog(catalog);
}

TEST_F(SourceFiles, WhatIsNoMessageSourceIsNoCatalog) {
    // The length 8 is given because a string built from the bare literal would end at its first
    // zero byte. "1 text" follows as a well-formed message line, so the bytes before it must be
    // what gets the file refused.
    const std::string refused[] = {
        write("compiled", std::string("\xde\x12\x04\x95\0\0\0\x01", 8) + "1 text"),
        (folder_ / "missing").string(),
        folder_.string(),
    };
    for (const std::string &path : refused) EXPECT_EQ(msgcat::open_catalog(path.c_str()), nullptr) << path;
    EXPECT_EQ(msgcat::open_catalog(nullptr), nullptr);
    EXPECT_EQ(msgcat::open_catalog(""), nullptr);

    // An empty source is an empty catalog, as gencat makes of it.
    msgcat::catalog_file *empty = msgcat::open_catalog(write("empty", "").c_str());
    ASSERT_NE(empty, nullptr);
    // An empty catalog differs from a refused file: opening it gives a handle, and only the lookup
    // answers NULL.
    EXPECT_EQ(msgcat::catalog_text(empty, 1, 1), nullptr);
    msgcat::close_catalog(empty);
    msgcat::close_catalog(nullptr);
}

}  // namespace
