#include "platform/linux/linux_env.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

// An installed copy lives in <prefix>/bin with its files in
// <prefix>/share/quorvel; anything else (a build tree, a copied binary) runs
// unpackaged and takes its page from the working directory. The folder, not
// the page, decides: an installed copy whose page went missing shows the web
// view's missing-document page rather than some index.html that happens to
// be in the working directory.
PackageInfo linux_package_info() {
  PackageInfo info;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return info;
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return info;
  fs::path share = bin.parent_path() / "share" / "quorvel";
  if (!fs::is_directory(share, ec)) return info;
  info.packaged = true;
  info.resource_dir = share.string();
  return info;
}

}  // namespace platform
