/*
 * Asks fileExists, folderExists and fileSize about the same path and compares the three answers
 * with a table. Each row holds a function that builds its file, folder, link or pipe in a fresh
 * temporary folder and returns the path to ask about. The test calls it first, then puts the
 * questions.
 */
#include "PathKind.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the thing under test inside dir and gives the path to ask about.
using Make = std::string (*)(const std::string& dir);

struct PathCase {
    const char* name;
    Make make;
    bool file;
    bool folder;
    // Empty for folders and for paths that lead nowhere, which is distinct from the 0 of an empty
    // file.
    std::optional<std::int64_t> size;
};

std::string writeFile(const std::string& path, const std::string& bytes)
{
    // The unnamed stream is destroyed at the end of this statement, so the bytes are in the file
    // before its size is asked for.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

const PathCase pathCases[] = {
    { "file", [](const std::string& d) { return writeFile(d + "/f.log", "12345"); }, true, false, 5 },
    { "emptyFile", [](const std::string& d) { return writeFile(d + "/f.log", ""); }, true, false, 0 },
    { "folder", [](const std::string& d) { return d; }, false, true, std::nullopt },
    { "folderWithSlash", [](const std::string& d) { return d + "/"; }, false, true, std::nullopt },
    { "missing", [](const std::string& d) { return d + "/none"; }, false, false, std::nullopt },
    { "underAFile", [](const std::string& d) { return writeFile(d + "/f.log", "x") + "/below"; }, false,
        false, std::nullopt },
    { "emptyPath", [](const std::string&) { return std::string(); }, false, false, std::nullopt },
    { "linkToFile",
        [](const std::string& d) {
            writeFile(d + "/f.log", "abc");
            // A relative target is resolved from the link's own folder, so this reaches the file
            // just written. The expected size 3 is that of the target "abc", not the length of the
            // link.
            EXPECT_EQ(::symlink("f.log", (d + "/link").c_str()), 0);
            return d + "/link";
        },
        true, false, 3 },
    { "linkToFolder",
        [](const std::string& d) {
            // The target "." is the folder that holds the link, so the link leads to a folder.
            EXPECT_EQ(::symlink(".", (d + "/link").c_str()), 0);
            return d + "/link";
        },
        false, true, std::nullopt },
    { "danglingLink",
        [](const std::string& d) {
            // Nothing named "none" is created; the link itself exists, yet the answers are those
            // for a missing path.
            EXPECT_EQ(::symlink("none", (d + "/link").c_str()), 0);
            return d + "/link";
        },
        false, false, std::nullopt },
    // A pipe is no folder, so it counts as a file: what is written to it goes
    // somewhere, as with a device.
    { "pipe",
        [](const std::string& d) {
            // Nobody holds the other end of the pipe, so a check that opened it in the ordinary
            // blocking way would hang here.
            EXPECT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
            return d + "/pipe";
        },
        true, false, 0 },
};

class PathKind : public ::testing::TestWithParam<PathCase> { };

TEST_P(PathKind, TellsFilesFromFolders)
{
    // Each case gets its own folder, so rows can reuse names such as f.log and link; the folder is
    // removed when dir goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PathCase& c = GetParam();
    const std::string path = c.make(dir.path().toStdString());
    EXPECT_EQ(vesper::fileExists(path), c.file);
    EXPECT_EQ(vesper::folderExists(path), c.folder);
    EXPECT_EQ(vesper::fileSize(path), c.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathKind, ::testing::ValuesIn(pathCases),
    [](const ::testing::TestParamInfo<PathCase>& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
