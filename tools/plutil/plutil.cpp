// kelp-plutil -extract KEYPATH raw FILE
// The Linux stand-in for the macOS property list tool, as far as the installer uses it: prints the
// value at KEYPATH (keys separated by ".", array elements by index) of an XML or binary property
// list, followed by a line end. Exits 1 with a message on standard error when the file cannot be
// read or parsed, or the key path names no printable value; 64 on a usage error.
#include <plist/plist.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "core/c_handle.hpp"

namespace {

using Plist = kelp::CHandle<void, plist_free>;
using MallocText = kelp::CHandle<char, std::free>;

int usage() {
  std::fputs("usage: kelp-plutil -extract KEYPATH raw FILE\n", stderr);
  return 64;
}

// The node at a dotted key path inside root (owned by root), or null.
plist_t find(plist_t root, std::string_view keypath) {
  plist_t node = root;
  while (node) {
    auto dot = keypath.find('.');
    std::string part(keypath.substr(0, dot));
    if (plist_get_node_type(node) == PLIST_DICT) {
      node = plist_dict_get_item(node, part.c_str());
    } else if (plist_get_node_type(node) == PLIST_ARRAY && !part.empty() &&
               part.find_first_not_of("0123456789") == std::string::npos) {
      auto index = std::strtoul(part.c_str(), nullptr, 10);
      node = index < plist_array_get_size(node)
                 ? plist_array_get_item(node, static_cast<uint32_t>(index))
                 : nullptr;
    } else {
      node = nullptr;
    }
    if (dot == std::string_view::npos) break;
    keypath.remove_prefix(dot + 1);
  }
  return node;
}

// The raw text of a scalar node; false for containers and other kinds.
bool raw_text(plist_t node, std::string& out) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      MallocText owned(text);
      out = text ? text : "";
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      out = b ? "true" : "false";
      return true;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      out = std::to_string(v);
      return true;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      std::ostringstream s;
      s << v;
      out = s.str();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "-extract" || std::string_view(argv[3]) != "raw")
    return usage();
  const char* keypath = argv[2];
  const char* file = argv[4];

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: file does not exist or is not readable\n", file);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t parsed = nullptr;
  if (!data.empty()) plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &parsed);
  Plist root(parsed);
  if (!root) {
    std::fprintf(stderr, "%s: not a property list\n", file);
    return 1;
  }
  plist_t node = find(root.get(), keypath);
  std::string text;
  if (!node || !raw_text(node, text)) {
    std::fprintf(stderr, "No value at that key path or invalid key path: %s\n", keypath);
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
