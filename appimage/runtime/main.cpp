// The AppImage runtime: the ELF part at the front of every AppImage of ours. It finds the
// squashfs image appended to itself, makes its content available (mounted through FUSE, or
// extracted into a private folder when FUSE is missing) and becomes the image's AppRun.
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "helper.h"
#include "image.h"
#include "replace.h"
#include "squashfs.h"

using namespace appimage;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitCannotRun = 127;  // as a shell says of a program it cannot start

constexpr char kHelp[] =
    "Usage: %s [--appimage-OPTION | ARGUMENT...]\n"
    "Runs the application inside this AppImage; every argument but the options below goes to it.\n"
    "\n"
    "  --appimage-extract [PATTERN]  write the content (or the entries whose path matches the\n"
    "                                shell PATTERN, and the folders above them) to squashfs-root/\n"
    "  --appimage-offset             print where the squashfs image begins in this file\n"
    "  --appimage-help               print this help\n"
    "  --appimage-version            print the runtime's version\n"
    "\n"
    "Without FUSE (no /dev/fuse or no fusermount3), or with APPIMAGE_EXTRACT_AND_RUN=1, the\n"
    "content is extracted into a private temporary folder, run from there and removed after.\n";

[[noreturn]] void fail(const std::string& what, const std::string& why, int status = kExitFailure) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(status);
}

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) fail("appimage", std::string("cannot find its own file: ") + std::strerror(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A fresh private folder (mode 0700) in the temporary folder, named after the image.
std::string make_private_folder(const std::string& image, const char* kind) {
  std::string stem = base_name(image);
  if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0 && strcasecmp(stem.c_str() + dot, ".AppImage") == 0)
    stem.resize(dot);
  stem = stem.substr(0, 16);
  for (char& c : stem)
    if (c == ' ' || c == '\n') c = '_';
  std::string path = temp_folder() + "/." + kind + "_" + stem + "XXXXXX";
  if (!mkdtemp(path.data())) fail(image, "cannot make a folder in " + temp_folder() + ": " + std::strerror(errno));
  return path;
}

int extract_to_squashfs_root(int fd, const ImageLayout& layout, const std::string& image, const char* pattern) {
  auto fs = Squashfs::open(fd, layout.offset);
  if (!fs) fail(image, fs.error());
  if (mkdir("squashfs-root", 0755) != 0 && errno != EEXIST) fail(image, std::string("squashfs-root: ") + std::strerror(errno));
  int root = open("squashfs-root", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) fail(image, std::string("squashfs-root: ") + std::strerror(errno));
  auto done = (*fs)->extract(root, pattern, [](const std::string& path) { std::printf("squashfs-root/%s\n", path.c_str()); });
  close(root);
  if (!done) fail(image, done.error());
  return 0;
}

[[noreturn]] void run_app_run(const std::string& image, const std::string& appdir, int argc, char** argv) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) setenv("OWD", cwd, 1);
  setenv("APPDIR", appdir.c_str(), 1);
  setenv("APPIMAGE", image.c_str(), 1);
  setenv("ARGV0", argv[0], 1);
  std::string app_run = appdir + "/AppRun";
  std::vector<char*> args{app_run.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(app_run.c_str(), args.data());
  int err = errno;
  if (err == ENOENT) fail(image, "damaged AppImage: it holds no AppRun", kExitCannotRun);
  fail(image, "cannot start " + app_run + ": " + std::strerror(err), kExitCannotRun);
}

bool extract_and_run_asked() {
  const char* value = std::getenv("APPIMAGE_EXTRACT_AND_RUN");
  return value && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  // Standard streams that came closed get the null device, so that no descriptor opened below
  // is taken for one of them (the helpers put the null device on theirs).
  for (int stream = 0; stream < 3; ++stream)
    if (fcntl(stream, F_GETFD) < 0) open("/dev/null", O_RDWR);
  // /proc/self/exe, not argv[0]: the image may have been started through a descriptor or a
  // link, or with any argv[0] at all.
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  std::string image = self_path();
  if (fd < 0) fail(image, std::strerror(errno));
  char* no_arguments[] = {image.data(), nullptr};
  if (argc < 1) {  // started with an empty argument list
    argc = 1;
    argv = no_arguments;
  }

  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--appimage-help") {
    std::printf(kHelp, argv[0]);
    return 0;
  }
  if (option == "--appimage-version") {
    std::printf("AppImage runtime (type 2) %s\n", kRuntimeVersion);
    return 0;
  }
  if (option == "--appimage-offset") {
    auto end = elf_end(fd);
    if (!end) fail(image, end.error());
    std::printf("%llu\n", static_cast<unsigned long long>(*end));
    return 0;
  }

  auto layout = read_layout(fd);
  if (!layout) fail(image, layout.error());
  if (option == "--appimage-extract") return extract_to_squashfs_root(fd, *layout, image, argc > 2 ? argv[2] : nullptr);

  if (in_update_folder(image)) {
    auto fs = Squashfs::open(fd, layout->offset);
    if (!fs) fail(image, fs.error());
    auto desktop_entry = desktop_entry_name(**fs);
    if (auto replaced = replace_started_image({fd, image, desktop_entry.value_or("")})) {
      // Run as the replaced file, so that the next update replaces that one again. Should it
      // not start (a folder mounted noexec), this image runs from where it is.
      execv(replaced->c_str(), argv);
    }
  }

  const pid_t self = getpid();
  if (!extract_and_run_asked() && fuse_usable()) {
    std::string mountpoint = make_private_folder(image, "mount");
    if (mount_for(self, {fd, image, layout->offset, mountpoint})) run_app_run(image, mountpoint, argc, argv);
    rmdir(mountpoint.c_str());  // FUSE is there but cannot mount (a container, say): extract instead
  }

  auto fs = Squashfs::open(fd, layout->offset);
  if (!fs) fail(image, fs.error());
  std::string folder = make_private_folder(image, "extract");
  if (auto removal = remove_after(self, folder); !removal) {
    rmdir(folder.c_str());
    fail(image, "cannot start the clean-up helper: " + removal.error());
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(image, folder + ": " + std::strerror(errno));
  auto done = (*fs)->extract(dir, nullptr, [](const std::string&) {});
  close(dir);
  if (!done) fail(image, done.error());
  run_app_run(image, folder, argc, argv);
}
