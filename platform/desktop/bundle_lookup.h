#pragma once
// Stand-in for the system's bundle lookup. A bundle here is the binary that
// holds the code: the main program, or the shared library the plug-in was
// loaded from (found through the dynamic linker).
#include <string>

struct BundleLocation {
  std::string bundleFolder;    // folder that holds the executable
  std::string executablePath;  // the executable's file-system path
};

// identifier null: the main program; the plug-in's own identifier: the
// binary holding this code. False for any other identifier.
bool findBundle(const char* identifier, const char* ownIdentifier, BundleLocation& location);

// Keeps the binary of the bundle loaded for the rest of the process, so that
// the host cannot unload it while the toolkit holds references into it.
bool retainBundle(const char* identifier, const char* ownIdentifier);
