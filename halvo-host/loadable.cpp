#include "halvo-host/loadable.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace halvo_host::loadable {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kOwnMachine = EM_AARCH64;
#elif defined(__riscv)
constexpr std::uint16_t kOwnMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kOwnMachine = EM_PPC64;
#else
#error "a plug-in host for this machine needs its ELF machine number"
#endif

static_assert(sizeof(void*) == 8, "plug-ins are checked as 64-bit shared objects");
constexpr unsigned char kOwnData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_386: return "32-bit x86";
    case EM_X86_64: return "x86-64";
    case EM_ARM: return "32-bit ARM";
    case EM_AARCH64: return "64-bit ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit POWER";
    case EM_PPC: return "32-bit POWER";
    case EM_MIPS: return "MIPS";
    case EM_S390: return "IBM Z";
    default: return fmt::format("ELF machine {}", machine);
  }
}

// Closes the file on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Where a range of `size` bytes at `offset` ends, or none when that
// overflows: a header may hold any numbers at all.
bool end_of(std::uint64_t offset, std::uint64_t size, std::uint64_t& end) {
  return !__builtin_add_overflow(offset, size, &end);
}

// Why the file cannot be handed to the loader, or empty when it can.
std::string refusal(int fd, std::uint64_t file_size) {
  if (file_size == 0) return "the file is empty";
  unsigned char ident[EI_NIDENT]{};
  if (file_size < sizeof ident || !read_at(fd, ident, sizeof ident, 0) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return "it is not an ELF shared object";
  if (ident[EI_CLASS] != ELFCLASS64)
    return ident[EI_CLASS] == ELFCLASS32 ? "it is built for 32-bit machines" : "its ELF class is unknown";
  if (ident[EI_DATA] != kOwnData) return "its byte order is not this machine's";
  Elf64_Ehdr header{};
  if (file_size < sizeof header || !read_at(fd, &header, sizeof header, 0))
    return fmt::format("it is cut short: {} bytes, less than its ELF header", file_size);
  if (header.e_type != ET_DYN) {
    switch (header.e_type) {
      case ET_EXEC: return "it is a program, not a shared object";
      case ET_REL: return "it is an object file not yet linked, not a shared object";
      case ET_CORE: return "it is a core dump, not a shared object";
      default: return "it is not a shared object";
    }
  }
  if (header.e_machine != kOwnMachine)
    return fmt::format("it is built for {}, this machine is {}", machine_name(header.e_machine),
                       machine_name(kOwnMachine));
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return "its program headers are not of this machine's size";

  std::uint64_t count = header.e_phnum;
  if (count == PN_XNUM) {
    // The true count lies in the first section header.
    Elf64_Shdr first{};
    std::uint64_t end = 0;
    if (!end_of(header.e_shoff, sizeof first, end) || end > file_size ||
        !read_at(fd, &first, sizeof first, header.e_shoff))
      return fmt::format("it is cut short: {} bytes, less than its headers need", file_size);
    count = first.sh_info;
  }
  // Each header takes room in the file: a count beyond what the file holds is cut short too.
  std::uint64_t table_end = 0;
  if (count > file_size / sizeof(Elf64_Phdr) || !end_of(header.e_phoff, count * sizeof(Elf64_Phdr), table_end) ||
      table_end > file_size)
    return fmt::format("it is cut short: {} bytes, less than its program headers need", file_size);
  std::vector<Elf64_Phdr> program(count);
  if (count > 0 && !read_at(fd, program.data(), count * sizeof(Elf64_Phdr), header.e_phoff))
    return "its program headers cannot be read";
  bool loads = false;
  std::uint64_t needed = 0;
  for (const Elf64_Phdr& p : program) {
    if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC && p.p_type != PT_INTERP) continue;
    loads = loads || p.p_type == PT_LOAD;
    std::uint64_t end = 0;
    if (!end_of(p.p_offset, p.p_filesz, end)) return "its program headers describe a segment no file can hold";
    needed = std::max(needed, end);
  }
  if (!loads) return "it has no segment to load";
  if (needed > file_size) return fmt::format("it is cut short: {} bytes of the {} it needs", file_size, needed);
  return {};
}

}  // namespace

std::expected<void, std::string> check(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return {};
  std::string why;
  if (S_ISDIR(st.st_mode))
    why = "it is a folder, not a file";
  else if (!S_ISREG(st.st_mode))
    why = "it is not a regular file";
  else
    why = refusal(file.fd, static_cast<std::uint64_t>(st.st_size));
  if (why.empty()) return {};
  return std::unexpected(fmt::format("not a plug-in this machine can load: {}: {}", path.string(), why));
}

std::string naming(std::string_view path, std::string_view text) {
  if (!path.empty() && text.find(path) != std::string_view::npos) return std::string(text);
  return fmt::format("{}: {}", path, text);
}

}  // namespace halvo_host::loadable
