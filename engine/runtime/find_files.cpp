#include "engine/runtime/find_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

namespace {

// A folder to list, with the identity of the folder itself and a link to the
// folder it was found in, so that loops through symbolic links can be seen.
struct FolderNode {
  std::string path;
  dev_t device;
  ino_t inode;
  bool known;          // device and inode were read
  std::ptrdiff_t parent;  // index in the node list, -1 for the starting folder
};

bool onPathFromRoot(const std::vector<FolderNode>& nodes, std::ptrdiff_t at, const struct stat& st) {
  for (; at >= 0; at = nodes[static_cast<size_t>(at)].parent) {
    const FolderNode& node = nodes[static_cast<size_t>(at)];
    if (node.known && node.device == st.st_dev && node.inode == st.st_ino) return true;
  }
  return false;
}

}  // namespace

void findFiles(std::vector<std::string>& results, const std::string& folder,
               const std::string& pattern, bool recursive) {
  std::string root = folder;
  if (!root.empty() && root.back() == '/') root.pop_back();

  std::vector<FolderNode> nodes;
  {
    FolderNode start{root, 0, 0, false, -1};
    struct stat st;
    if (stat(root.empty() ? "/" : root.c_str(), &st) == 0) {
      start.device = st.st_dev;
      start.inode = st.st_ino;
      start.known = true;
    }
    nodes.push_back(std::move(start));
  }

  std::vector<std::ptrdiff_t> level{0};
  while (!level.empty()) {
    std::vector<std::ptrdiff_t> next;
    for (std::ptrdiff_t index : level) {
      // "folder" given as "/" leaves an empty path; list the root itself then.
      const std::string dirPath = nodes[static_cast<size_t>(index)].path;
      DIR* dir = opendir(dirPath.empty() && !folder.empty() ? "/" : dirPath.c_str());
      if (!dir) continue;
      while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".svn") == 0)
          continue;
        std::string path = dirPath;
        path += '/';
        path += name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          if (!recursive || onPathFromRoot(nodes, index, st)) continue;
          nodes.push_back(FolderNode{std::move(path), st.st_dev, st.st_ino, true, index});
          next.push_back(static_cast<std::ptrdiff_t>(nodes.size() - 1));
        } else if (S_ISREG(st.st_mode)) {
          if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0) results.push_back(std::move(path));
        }
      }
      closedir(dir);
    }
    level = std::move(next);
  }
}
