#pragma once
// Wildcard search for regular files in a folder and, optionally, in all its
// subfolders.
#include <string>
#include <vector>

// Appends to results (what it held stays) the path "folder/name" of every
// regular file whose name matches the shell wildcard pattern, ignoring letter
// case. folder may end in "/". With recursive, subfolders are searched
// breadth-first in the order they are listed; ".svn" entries are skipped at
// every depth. Symbolic links are followed, but a folder that is its own
// ancestor is not entered again. Folders that cannot be read contribute
// nothing; no error is reported.
void findFiles(std::vector<std::string>& results, const std::string& folder,
               const std::string& pattern, bool recursive);
