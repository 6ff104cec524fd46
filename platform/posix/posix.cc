#include "platform/posix/posix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform::posix {

namespace {

std::string account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void fail_to_create(const std::string& folder, const std::string& step, int error) {
  throw std::runtime_error("can't create the folder " + folder + " (" + step + "): " + std::strerror(error));
}

// mkdir -p: every missing folder on the way is created with 0777 less the
// umask (the kernel applies the mask). Links to folders are followed.
void make_folders(const std::string& folder) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    std::string prefix = folder.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (mkdir(prefix.c_str(), 0777) == 0) continue;
    int error = errno;
    // EEXIST also covers a broken link, which stat() then rejects.
    if (error == EEXIST && is_directory(prefix)) continue;
    if (error == EEXIST) error = ENOTDIR;
    fail_to_create(folder, prefix, error);
  }
}

}  // namespace

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr) return without_trailing_slashes(home);
  std::string home = account_home();
  if (!home.empty()) return without_trailing_slashes(home);
  return "~";
}

void make_folder(const std::string& path) {
  struct stat st {};
  // stat() follows links: a link to a folder is the folder, and a broken
  // link reads as missing (mkdir then refuses to create over it).
  if (stat(path.c_str(), &st) == 0) return;
  if (errno != ENOENT && errno != ENOTDIR) fail_to_create(path, path, errno);
  make_folders(path);
}

void write_line(std::string_view line) {
  flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace platform::posix
