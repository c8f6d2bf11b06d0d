/*
 * Turns an identifier into the path of a loaded binary and its folder. The main program is found
 * through /proc/self/exe, this code's own binary through the dynamic linker. retainBundle builds
 * on findBundle and pins the file it reports.
 */
#include "platform/desktop/bundle_lookup.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// Exists only for its address, which lies inside this binary and so lets dladdr name the file.
void anchor() {}

std::string canonical(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

std::string ownBinaryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  return canonical(info.dli_fname);
}

std::string mainProgramPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool findBundle(const char* identifier, const char* ownIdentifier, BundleLocation& location) {
  std::string path;
  if (!identifier)
    path = mainProgramPath();
  else if (ownIdentifier && std::strcmp(identifier, ownIdentifier) == 0)
    path = ownBinaryPath();
  // An unknown identifier ends here too, with location left unchanged.
  if (path.empty()) return false;
  location.executablePath = path;
  const size_t slash = path.rfind('/');
  location.bundleFolder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return true;
}

bool retainBundle(const char* identifier, const char* ownIdentifier) {
  BundleLocation location;
  if (!findBundle(identifier, ownIdentifier, location)) return false;
  // A second reference that is never dropped; nothing is loaded anew.
  return dlopen(location.executablePath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
