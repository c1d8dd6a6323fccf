/*
 * Loads a whole ELF file into memory and walks its section headers, picking out the dynamic
 * section and the dynamic symbol table by type. Each of the two names its string table through
 * sh_link, from which library names, run paths and symbol names are taken. Every read from the
 * bytes goes through Image, which refuses a range outside the file, so a damaged file ends in an
 * error text. The helpers give the bare reason and ReadElfLibrary puts the path before it.
 */
#include "host/elf_reader.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace fmihost {

namespace {

// The file's bytes with bounds-checked access.
struct Image {
  std::vector<char> bytes;
  template <class T>
  bool At(uint64_t offset, T& out) const {
    // The offset is tested first so that the subtraction cannot wrap. In a file of 100 bytes, a
    // 64-byte header at offset 40 is refused, since only 60 bytes remain.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    // Copied because the offset comes from the file and need not be aligned for T.
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
  }
  // A NUL-terminated text inside the string table section.
  bool Text(const Elf64_Shdr& table, uint64_t index, std::string& out) const {
    // The table must lie wholly in the file and the index in the table; comparing by subtraction
    // avoids a sum that could overflow.
    if (table.sh_offset > bytes.size() || index >= table.sh_size || table.sh_size > bytes.size() - table.sh_offset)
      return false;
    const char* begin = bytes.data() + table.sh_offset + index;
    // The search ends with the table, so a last text without its NUL is refused and does not run
    // on into other bytes.
    const char* end = static_cast<const char*>(std::memchr(begin, '\0', table.sh_size - index));
    if (!end) return false;
    out.assign(begin, end);
    return true;
  }
};

bool Section(const Image& image, const Elf64_Ehdr& header, uint32_t index, Elf64_Shdr& out) {
  // The step is sizeof(Elf64_Shdr), which holds because ReadElfLibrary has checked e_shentsize
  // before the first call.
  return index < header.e_shnum && image.At(header.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr), out);
}

bool ReadDynamic(const Image& image, const Elf64_Ehdr& header, const Elf64_Shdr& dynamic, ElfLibrary& out,
                 std::string& error) {
  Elf64_Shdr strings{};
  if (!Section(image, header, dynamic.sh_link, strings)) return error = "bad string table of .dynamic", false;
  for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry{};
    if (!image.At(dynamic.sh_offset + at, entry)) return error = "truncated .dynamic", false;
    // DT_NULL ends the array; entries after it in the section are padding.
    if (entry.d_tag == DT_NULL) break;
    std::string text;
    switch (entry.d_tag) {
      case DT_NEEDED:
        if (!image.Text(strings, entry.d_un.d_val, text)) return error = "bad DT_NEEDED", false;
        out.needed.push_back(text);
        break;
      case DT_RUNPATH:
      case DT_RPATH: {
        if (!image.Text(strings, entry.d_un.d_val, text)) return error = "bad run path", false;
        // Empty parts are kept: "/a::$ORIGIN" gives "/a", "" and "$ORIGIN", and a text without a
        // colon gives one entry.
        size_t start = 0;
        for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
          out.runPath.push_back(text.substr(start, colon - start));
        out.runPath.push_back(text.substr(start));
        break;
      }
      case DT_SYMBOLIC:
        out.symbolic = true;
        break;
      // The same property can be given as a bit of DT_FLAGS or as a tag of its own, so either one
      // sets symbolic.
      case DT_FLAGS:
        if (entry.d_un.d_val & DF_SYMBOLIC) out.symbolic = true;
        break;
      default:
        break;
    }
  }
  return true;
}

bool ReadSymbols(const Image& image, const Elf64_Ehdr& header, const Elf64_Shdr& symbols, ElfLibrary& out,
                 std::string& error) {
  Elf64_Shdr strings{};
  if (!Section(image, header, symbols.sh_link, strings)) return error = "bad string table of .dynsym", false;
  // Entry 0 is the reserved undefined symbol.
  for (uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol{};
    if (!image.At(symbols.sh_offset + at, symbol)) return error = "truncated .dynsym", false;
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    // Undefined symbols are imports and local ones are not visible to other libraries; neither
    // counts as defined here.
    if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
      continue;
    std::string name;
    if (!image.Text(strings, symbol.st_name, name)) return error = "bad symbol name", false;
    out.definedSymbols.push_back(name);
  }
  return true;
}

}  // namespace

bool ReadElfLibrary(const std::string& path, ElfLibrary& out, std::string& error) {
  // Clears what an earlier call left. After a failure out may hold the part read so far.
  out = ElfLibrary{};
  Image image;
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = "cannot open " + path, false;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (!image.At(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return error = path + " is not an ELF file", false;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    return error = path + " is not a 64-bit little-endian ELF file", false;
  out.is64Bit = true;
  out.machine = header.e_machine;
  // The sections are the only way this reader finds the tables, so a library stripped of its
  // section headers is refused even if it could be loaded.
  if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr))
    return error = path + " has no section headers", false;
  bool hasDynamic = false;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    if (!Section(image, header, i, section)) return error = path + ": truncated section headers", false;
    if (section.sh_type == SHT_DYNAMIC) {
      hasDynamic = true;
      // The reason from the helper is extended in place, for example to "x.so: truncated
      // .dynamic".
      if (!ReadDynamic(image, header, section, out, error)) return error = path + ": " + error, false;
    } else if (section.sh_type == SHT_DYNSYM) {
      if (!ReadSymbols(image, header, section, out, error)) return error = path + ": " + error, false;
    }
  }
  // An object file or a static program can pass all the tests above, but has nothing for the
  // dynamic loader.
  if (!hasDynamic) return error = path + " has no dynamic section", false;
  return true;
}

}  // namespace fmihost
