#include "image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace appimage {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, void* buf, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Integers of the file's own byte order, whatever ours is.
struct Reader {
  const unsigned char* bytes;
  bool big_endian;

  std::uint64_t get(std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t b = big_endian ? at + i : at + width - 1 - i;
      v = (v << 8) | bytes[b];
    }
    return v;
  }
};

constexpr unsigned char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned char kTypeTwoMagic[3] = {'A', 'I', 0x02};
constexpr std::uint32_t kSquashfsMagic = 0x73717368;  // "hsqs" read as little-endian
constexpr std::size_t kSuperblockSize = 96;
constexpr std::uint32_t kPtLoad = 1;

}  // namespace

std::expected<std::uint64_t, std::string> elf_end(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::unexpected(std::strerror(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  unsigned char header[64];
  if (file_size < 52 || !read_at(fd, header, file_size < 64 ? 52 : 64, 0))
    return std::unexpected("not an AppImage: the file is too short for an ELF header");
  if (std::memcmp(header, kElfMagic, 4) != 0) return std::unexpected("not an AppImage: no ELF header");
  if (std::memcmp(header + 8, kTypeTwoMagic, 3) != 0)
    return std::unexpected("not an AppImage of type 2: no type 2 magic in the ELF header");
  const bool wide = header[4] == 2;
  if ((header[4] != 1 && !wide) || (header[5] != 1 && header[5] != 2))
    return std::unexpected("damaged AppImage: unknown ELF class or byte order");
  if (wide && file_size < 64) return std::unexpected("damaged AppImage: the ELF header is cut short");
  const Reader r{header, header[5] == 2};

  // Offsets of the ELF header fields for the 32- and 64-bit layouts.
  const std::uint64_t phoff = wide ? r.get(32, 8) : r.get(28, 4);
  const std::uint64_t shoff = wide ? r.get(40, 8) : r.get(32, 4);
  const std::uint64_t phentsize = r.get(wide ? 54 : 42, 2);
  const std::uint64_t phnum = r.get(wide ? 56 : 44, 2);
  const std::uint64_t shentsize = r.get(wide ? 58 : 46, 2);
  const std::uint64_t shnum = r.get(wide ? 60 : 48, 2);

  // Each table must lie inside the file; the sizes are 16-bit, so the products cannot overflow.
  auto table_end = [&](std::uint64_t at, std::uint64_t count, std::uint64_t size) -> std::uint64_t {
    std::uint64_t bytes = count * size;
    if (count == 0) return 0;
    if (at > file_size || bytes > file_size - at) return UINT64_MAX;
    return at + bytes;
  };
  const std::uint64_t sh_end = table_end(shoff, shnum, shentsize);
  const std::uint64_t ph_end = table_end(phoff, phnum, phentsize);
  if (sh_end == UINT64_MAX) return std::unexpected("damaged AppImage: the ELF section header table lies outside the file");
  if (ph_end == UINT64_MAX) return std::unexpected("damaged AppImage: the ELF program header table lies outside the file");
  if (phentsize < (wide ? 56u : 32u) && phnum > 0)
    return std::unexpected("damaged AppImage: ELF program headers of an unknown size");

  std::uint64_t end = sh_end > ph_end ? sh_end : ph_end;
  // A loaded segment must end inside the ELF part too: one reaching further would mean that
  // the runtime itself is cut off or that the tables above lie.
  unsigned char ph[56];
  for (std::uint64_t i = 0; i < phnum; ++i) {
    if (!read_at(fd, ph, wide ? 56 : 32, phoff + i * phentsize))
      return std::unexpected("damaged AppImage: cannot read the ELF program headers");
    const Reader p{ph, r.big_endian};
    if (p.get(0, 4) != kPtLoad) continue;
    const std::uint64_t offset = wide ? p.get(8, 8) : p.get(4, 4);
    const std::uint64_t filesz = wide ? p.get(32, 8) : p.get(16, 4);
    if (offset > file_size || filesz > file_size - offset)
      return std::unexpected("damaged AppImage: an ELF segment lies outside the file");
    if (offset + filesz > end) end = offset + filesz;
  }
  if (end == 0) return std::unexpected("damaged AppImage: the ELF header names no tables");
  return end;
}

std::expected<ImageLayout, std::string> read_layout(int fd) {
  auto end = elf_end(fd);
  if (!end) return std::unexpected(end.error());
  struct stat st;
  if (fstat(fd, &st) != 0) return std::unexpected(std::strerror(errno));
  ImageLayout layout{*end, 0, static_cast<std::uint64_t>(st.st_size)};
  if (layout.offset == layout.file_size)
    return std::unexpected("damaged AppImage: no squashfs image follows the runtime");

  unsigned char sb[kSuperblockSize];
  if (layout.file_size - layout.offset < kSuperblockSize || !read_at(fd, sb, sizeof sb, layout.offset))
    return std::unexpected("damaged AppImage: the squashfs image is truncated");
  const Reader r{sb, false};  // squashfs is little-endian
  if (r.get(0, 4) != kSquashfsMagic) return std::unexpected("damaged AppImage: no squashfs image follows the runtime");
  const std::uint64_t block_size = r.get(12, 4);
  const std::uint64_t block_log = r.get(22, 2);
  if (r.get(28, 2) != 4 || block_log < 12 || block_log > 20 || block_size != (1ull << block_log))
    return std::unexpected("damaged AppImage: the squashfs superblock is invalid");
  layout.fs_size = r.get(40, 8);
  if (layout.fs_size < kSuperblockSize) return std::unexpected("damaged AppImage: the squashfs superblock is invalid");
  if (layout.fs_size > layout.file_size - layout.offset)
    return std::unexpected("damaged AppImage: the squashfs image is truncated (" +
                           std::to_string(layout.file_size - layout.offset) + " of " + std::to_string(layout.fs_size) +
                           " bytes)");
  return layout;
}

}  // namespace appimage
