/*
 * Runs findFiles on real folder trees below /tmp and checks which paths it collects and in what
 * order. SetUp makes a fresh root for a test, the helpers fill it with files and links, and
 * TearDown deletes it. Results are sorted before comparison where the order depends on the file
 * system, and compared as they come where the order itself is being tested.
 */
#include "engine/runtime/find_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array, and
    // root can take the name only after the call.
    char tmpl[] = "/tmp/find_files_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void file(const std::string& rel) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << "x";
  }
  void dir(const std::string& rel) { fs::create_directories(root + "/" + rel); }
  // The target is stored as given. A relative one is resolved from the folder that holds the link,
  // so "../shared" inside sub means root/shared.
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + rel).c_str()), 0) << rel;
  }
  // Subfolder names of a folder in the order the system lists them.
  std::vector<std::string> listing(const std::string& rel) {
    std::vector<std::string> names;
    DIR* d = opendir((root + "/" + rel).c_str());
    // A folder that cannot be opened leaves d null, which ends the loop at once with an empty
    // list.
    while (const dirent* e = d ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      struct stat st;
      // stat follows links, so a link to a folder counts as a folder here.
      if (n != "." && n != ".." && stat((root + "/" + rel + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        names.push_back(n);
    }
    if (d) closedir(d);
    return names;
  }
  std::vector<std::string> find(const std::string& folder, const std::string& pattern, bool recursive) {
    std::vector<std::string> out;
    findFiles(out, folder, pattern, recursive);
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string root;
};

TEST_F(FindFilesTest, PatternSlashAndRecursion) {
  file("a.dnp");
  file("Studio.DNP");
  file("Studio.dnp.bak");
  file("notes.txt");
  file("sub/inner.dnp");

  const auto flat = find(root, "*.dnp", false);
  EXPECT_EQ(sorted(flat), sorted({root + "/a.dnp", root + "/Studio.DNP"}));
  // Compared unsorted: a trailing slash may change neither the order nor the paths, for example by
  // doubling the slash.
  EXPECT_EQ(find(root + "/", "*.dnp", false), flat);

  const auto deep = find(root + "/", "*.dnp", true);
  EXPECT_EQ(sorted(deep), sorted({root + "/a.dnp", root + "/Studio.DNP", root + "/sub/inner.dnp"}));
  EXPECT_EQ(deep.back(), root + "/sub/inner.dnp");
  EXPECT_EQ(find(root, "*.dnp", true), deep);

  EXPECT_TRUE(find(root + "/missing", "*", true).empty());
}

TEST_F(FindFilesTest, SvnSkippedAtEveryDepth) {
  file("top.vfp");
  file(".svn/hidden.vfp");
  file("sub/.svn/hidden.vfp");
  file("sub/deep/.svn/more/hidden.vfp");
  file("sub/deep/kept.vfp");
  file("other/.svn");  // a file named .svn
  file("other/kept.vfp");
  // The plain file other/.svn is absent from the expected list too, so the name is skipped for
  // files as well as folders.
  EXPECT_EQ(sorted(find(root, "*", true)),
            sorted({root + "/top.vfp", root + "/sub/deep/kept.vfp", root + "/other/kept.vfp"}));
}

TEST_F(FindFilesTest, BreadthFirstAndExistingResultsKept) {
  for (const char* sub : {"m", "b", "z", "a", "q"}) {
    file(std::string(sub) + "/f.dnp");
    file(std::string(sub) + "/deeper/g.dnp");
  }
  file("root.dnp");
  std::vector<std::string> out = {"kept-1", "kept-2"};
  findFiles(out, root, "*.dnp", true);

  std::vector<std::string> want = {"kept-1", "kept-2", root + "/root.dnp"};
  // Both depths are expected in the system's own listing order, with all five f.dnp files ahead of
  // the first g.dnp.
  const auto order = listing("");
  for (const auto& sub : order) want.push_back(root + "/" + sub + "/f.dnp");
  for (const auto& sub : order) want.push_back(root + "/" + sub + "/deeper/g.dnp");
  EXPECT_EQ(out, want);
}

TEST_F(FindFilesTest, PathsLongerThanAFixedBuffer) {
  std::string rel;
  // Six names of 200 characters and five slashes make 1205 characters, while a single name stays
  // below the usual limit of 255.
  for (int i = 0; i < 6; ++i) rel += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i));
  file(rel + "/far.dnp");
  const auto out = find(root, "*.dnp", true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(out[0].size(), 1024u);
  EXPECT_EQ(out[0], root + "/" + rel + "/far.dnp");
}

// Links back to a folder on the way down are not entered; a folder reached
// through two different links is listed each time.
TEST_F(FindFilesTest, SymlinkCyclesEndButSharedFoldersAreListed) {
  file("top.dnp");
  file("shared/s.dnp");
  file("sub/deep/d.dnp");
  link(root, "sub/to_root");
  link("..", "sub/deep/to_parent");
  link(".", "sub/deep/to_self");
  link("../shared", "sub/via_one");
  link(root + "/shared", "via_two");
  link(root + "/nowhere", "dangling");

  const auto out = find(root, "*.dnp", true);
  EXPECT_EQ(sorted(out), sorted({root + "/top.dnp", root + "/shared/s.dnp", root + "/via_two/s.dnp",
                                 root + "/sub/via_one/s.dnp", root + "/sub/deep/d.dnp"}));
}

}  // namespace
