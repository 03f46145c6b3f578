// Where the squashfs image of an AppImage (type 2) begins, and whether it is whole.
//
// A type 2 AppImage is an ELF executable (the runtime) with the bytes 'A', 'I', 2 at offset 8
// of its ELF header, followed at once by a squashfs image: the image begins where the ELF
// file ends, that is after its section header table (or its last segment, if that lies
// further on).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace appimage {

// The runtime's version, as --appimage-version prints it.
inline constexpr char kRuntimeVersion[] = "1.0.0";

struct ImageLayout {
  std::uint64_t offset = 0;      // where the squashfs image begins
  std::uint64_t fs_size = 0;     // bytes the squashfs superblock says it uses
  std::uint64_t file_size = 0;
};

// Size of the ELF part of the file open at `fd`: where the squashfs image must begin.
// Fails with a short reason when the ELF header is not one of an AppImage of type 2 or its
// tables point outside the file.
std::expected<std::uint64_t, std::string> elf_end(int fd);

// The whole layout: elf_end(), then a check of the squashfs superblock found there and of
// the file's length against the size that superblock gives.
std::expected<ImageLayout, std::string> read_layout(int fd);

}  // namespace appimage
