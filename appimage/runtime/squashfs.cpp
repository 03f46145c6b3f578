#include "squashfs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <squashfuse/squashfuse.h>
}

namespace appimage {
namespace {

std::string sqfs_text(sqfs_err err) {
  switch (err) {
    case SQFS_BADFORMAT: return "not a squashfs image";
    case SQFS_BADVERSION: return "squashfs version not supported";
    case SQFS_BADCOMP: return "squashfs compression not supported";
    case SQFS_UNSUP: return "squashfs feature not supported";
    default: return "cannot read the squashfs image";
  }
}

std::unexpected<std::string> damaged(const std::string& why) { return std::unexpected("damaged AppImage: " + why); }

std::unexpected<std::string> write_error(const std::string& path, int err) {
  return std::unexpected("cannot write " + path + ": " + std::strerror(err));
}

bool is_dir(const sqfs_inode& inode) {
  return inode.base.inode_type == SQUASHFS_DIR_TYPE || inode.base.inode_type == SQUASHFS_LDIR_TYPE;
}

// A folder of the output that is made only when something is written into it.
struct OutDir {
  OutDir* parent = nullptr;
  std::string name;
  std::string path;  // inside the image, for messages
  mode_t mode = 0755;
  int fd = -1;
  bool made = false;  // made here, so its mode is set once its content is written

  ~OutDir() {
    if (made) fchmod(fd, mode);
    if (fd >= 0 && parent) close(fd);
  }
};

class Extractor {
 public:
  Extractor(sqfs* fs, const char* pattern, const std::function<void(const std::string&)>& written)
      : fs_(fs), pattern_(pattern), written_(written) {}

  std::expected<void, std::string> folder(sqfs_inode& inode, OutDir& out, const std::string& prefix, bool all) {
    sqfs_dir dir;
    if (sqfs_dir_open(fs_, &inode, &dir, 0) != SQFS_OK) return damaged("cannot read a folder of the squashfs image");
    sqfs_name namebuf;
    sqfs_dir_entry entry;
    sqfs_dentry_init(&entry, namebuf);
    sqfs_err err = SQFS_OK;
    while (sqfs_dir_next(fs_, &dir, &entry, &err)) {
      const std::string name = sqfs_dentry_name(&entry);
      // Names come from the image: one that could climb out of the output folder means that
      // the image is damaged or hostile.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return damaged("bad file name in the squashfs image");
      sqfs_inode child;
      if (sqfs_inode_get(fs_, &child, sqfs_dentry_inode(&entry)) != SQFS_OK)
        return damaged("cannot read an inode of the squashfs image");
      const std::string path = prefix + name;
      const bool wanted = all || !pattern_ || fnmatch(pattern_, path.c_str(), 0) == 0;
      std::expected<void, std::string> done;
      if (is_dir(child)) {
        // The owner keeps full access to the folders, so that the tree can be removed again.
        OutDir sub{&out, name, path, static_cast<mode_t>((child.base.mode & 0777) | S_IRWXU)};
        if (wanted && !(done = make_dir(sub))) return done;
        done = folder(child, sub, path + "/", wanted);
      } else if (wanted) {
        done = leaf(child, out, name, path);
      }
      if (!done) return done;
    }
    if (err != SQFS_OK) return damaged("cannot read a folder of the squashfs image");
    return {};
  }

 private:
  std::expected<void, std::string> make_dir(OutDir& d) {
    if (d.fd >= 0) return {};
    if (auto up = make_dir(*d.parent); !up) return up;
    if (mkdirat(d.parent->fd, d.name.c_str(), 0700) != 0 && errno != EEXIST) return write_error(d.path, errno);
    // O_NOFOLLOW: an existing symbolic link of that name is not a way out of the folder.
    d.fd = openat(d.parent->fd, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d.fd < 0) return write_error(d.path, errno);
    d.made = true;
    written_(d.path);
    return {};
  }

  std::expected<void, std::string> leaf(sqfs_inode& inode, OutDir& out, const std::string& name,
                                        const std::string& path) {
    const auto type = inode.base.inode_type;
    const bool regular = type == SQUASHFS_REG_TYPE || type == SQUASHFS_LREG_TYPE;
    const bool symlink = type == SQUASHFS_SYMLINK_TYPE || type == SQUASHFS_LSYMLINK_TYPE;
    if (!regular && !symlink) return {};  // devices, pipes and sockets have no place in an AppDir
    if (auto up = make_dir(out); !up) return up;
    if (unlinkat(out.fd, name.c_str(), 0) != 0 && errno != ENOENT) return write_error(path, errno);
    if (symlink) {
      std::size_t size = 0;
      if (sqfs_readlink(fs_, &inode, nullptr, &size) != SQFS_OK) return damaged("cannot read a symbolic link");
      std::string target(size + 1, '\0');
      size += 1;
      if (sqfs_readlink(fs_, &inode, target.data(), &size) != SQFS_OK) return damaged("cannot read a symbolic link");
      target.resize(std::strlen(target.c_str()));
      if (symlinkat(target.c_str(), out.fd, name.c_str()) != 0) return write_error(path, errno);
      written_(path);
      return {};
    }
    int fd = openat(out.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return write_error(path, errno);
    auto result = copy_file(inode, fd, path);
    // Set-user and set-group bits are dropped: an extracted file should not grant more than
    // the image's owner has.
    if (result && fchmod(fd, inode.base.mode & 0777) != 0) result = write_error(path, errno);
    if (close(fd) != 0 && result) result = write_error(path, errno);
    if (result) written_(path);
    return result;
  }

  // Blocks of zeros are not written but left as holes, and the file gets its length at the
  // end: a sparse file of the image stays sparse on disk instead of filling it.
  std::expected<void, std::string> copy_file(sqfs_inode& inode, int fd, const std::string& path) {
    const std::uint64_t size = inode.xtra.reg.file_size;
    buffer_.resize(1 << 20);
    for (std::uint64_t at = 0; at < size;) {
      sqfs_off_t want = static_cast<sqfs_off_t>(std::min<std::uint64_t>(buffer_.size(), size - at));
      if (sqfs_read_range(fs_, &inode, static_cast<sqfs_off_t>(at), &want, buffer_.data()) != SQFS_OK || want <= 0)
        return damaged("cannot read " + path + " from the squashfs image");
      const std::size_t got = static_cast<std::size_t>(want);
      for (std::size_t from = 0; from < got;) {
        std::size_t end = from;
        const bool zeros = all_zero(from, got);
        while (end < got && all_zero(end, got) == zeros) end = std::min(got, end + kHoleBlock);
        if (!zeros) {
          if (auto w = write_at(fd, from, end, at, path); !w) return w;
        }
        from = end;
      }
      at += got;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return write_error(path, errno);
    return {};
  }

  static constexpr std::size_t kHoleBlock = 4096;

  bool all_zero(std::size_t from, std::size_t got) const {
    const std::size_t n = std::min(kHoleBlock, got - from);
    const char* p = buffer_.data() + from;
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
  }

  std::expected<void, std::string> write_at(int fd, std::size_t from, std::size_t end, std::uint64_t at,
                                            const std::string& path) {
    while (from < end) {
      ssize_t n = pwrite(fd, buffer_.data() + from, end - from, static_cast<off_t>(at + from));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return write_error(path, errno);
      from += static_cast<std::size_t>(n);
    }
    return {};
  }

  sqfs* fs_;
  const char* pattern_;
  const std::function<void(const std::string&)>& written_;
  std::vector<char> buffer_;
};

}  // namespace

Squashfs::Squashfs() : fs_(new sqfs{}) {}

Squashfs::~Squashfs() { sqfs_destroy(fs_.get()); }

std::expected<std::unique_ptr<Squashfs>, std::string> Squashfs::open(int fd, std::uint64_t offset) {
  std::unique_ptr<Squashfs> image(new Squashfs());
  if (sqfs_err err = sqfs_init(image->fs_.get(), fd, static_cast<std::size_t>(offset)); err != SQFS_OK)
    return damaged(sqfs_text(err));
  return image;
}

std::expected<std::vector<std::string>, std::string> Squashfs::root_names() {
  sqfs_inode root;
  if (sqfs_inode_get(fs_.get(), &root, sqfs_inode_root(fs_.get())) != SQFS_OK || !is_dir(root))
    return damaged("cannot read the root of the squashfs image");
  sqfs_dir dir;
  if (sqfs_dir_open(fs_.get(), &root, &dir, 0) != SQFS_OK) return damaged("cannot read the root of the squashfs image");
  sqfs_name namebuf;
  sqfs_dir_entry entry;
  sqfs_dentry_init(&entry, namebuf);
  std::vector<std::string> names;
  sqfs_err err = SQFS_OK;
  while (sqfs_dir_next(fs_.get(), &dir, &entry, &err)) names.emplace_back(sqfs_dentry_name(&entry));
  if (err != SQFS_OK) return damaged("cannot read the root of the squashfs image");
  return names;
}

std::expected<void, std::string> Squashfs::extract(int dirfd, const char* pattern,
                                                   const std::function<void(const std::string&)>& written) {
  sqfs_inode root;
  if (sqfs_inode_get(fs_.get(), &root, sqfs_inode_root(fs_.get())) != SQFS_OK || !is_dir(root))
    return damaged("cannot read the root of the squashfs image");
  OutDir top{nullptr, "", "", 0, dirfd, false};
  Extractor extractor(fs_.get(), pattern, written);
  return extractor.folder(root, top, "", false);
}

std::expected<std::string, std::string> desktop_entry_name(Squashfs& fs) {
  auto names = fs.root_names();
  if (!names) return std::unexpected(names.error());
  std::string found;
  for (const auto& name : *names) {
    if (name.size() > 8 && name.ends_with(".desktop")) {
      if (!found.empty()) return std::unexpected("more than one desktop entry at the root");
      found = name;
    }
  }
  if (found.empty()) return std::unexpected("no desktop entry at the root");
  return found;
}

}  // namespace appimage
