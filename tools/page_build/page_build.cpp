// kelp-page-build --html H --script S... --style C --dist DIR --cpp OUT.cpp [--namespace NS]
// [--define NAME=VALUE]...
//
// Builds the page files without a bundler: each define becomes a string constant
// `const NAME = "VALUE";` at the head of the page script, then the scripts are joined in order
// into that one module script (a line that starts with `export ` loses that word, so a part can
// be a module of its own for its unit tests and still share the one script's scope), the style
// sheet is copied, both get content-hashed names under
// assets/, and the page's references "/assets/index.js" and "/assets/index.css" are rewritten to
// them. Writes DIR/index.html, DIR/assets/index-<hash>.{js,css}, and OUT.cpp, which embeds the
// three files brotli-compressed together with the script's policy hash source, as
// NS::embedded_page_files() and NS::page_script_hash_source() (NS is kelp::page unless given).
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path html;
  std::vector<fs::path> scripts;
  std::vector<std::pair<std::string, std::string>> defines;
  fs::path style;
  fs::path dist;
  fs::path cpp;
  std::string cpp_namespace = "kelp::page";
};

struct OutFile {
  std::string path;  // request path, "/index.html"
  std::string content_type;
  std::string bytes;
};

bool is_identifier(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Identifiers joined by "::", as a namespace definition takes them.
bool is_namespace_name(std::string_view name) {
  for (;;) {
    const std::size_t end = name.find("::");
    if (!is_identifier(name.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 2);
  }
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const fs::path value = argv[i + 1];
    if (flag == "--html") {
      options.html = value;
    } else if (flag == "--script") {
      options.scripts.push_back(value);
    } else if (flag == "--style") {
      options.style = value;
    } else if (flag == "--dist") {
      options.dist = value;
    } else if (flag == "--cpp") {
      options.cpp = value;
    } else if (flag == "--namespace") {
      if (!is_namespace_name(argv[i + 1])) return std::nullopt;
      options.cpp_namespace = argv[i + 1];
    } else if (flag == "--define") {
      const std::string_view define = argv[i + 1];
      const std::size_t eq = define.find('=');
      if (eq == std::string_view::npos || !is_identifier(define.substr(0, eq))) return std::nullopt;
      options.defines.emplace_back(define.substr(0, eq), define.substr(eq + 1));
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.html.empty() || options.scripts.empty() || options.style.empty() ||
      options.dist.empty() || options.cpp.empty()) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();  // a write that fails only when the file is flushed fails here
  return static_cast<bool>(out);
}

std::string sha256(std::string_view bytes) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string base64(std::string_view bytes, int variant) {
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  text.resize(text.find('\0'));
  return text;
}

// Eight URL-safe characters from the content's digest: stable names that change with the content.
std::string content_name(std::string_view bytes, std::string_view extension) {
  return "index-" + base64(sha256(bytes), sodium_base64_VARIANT_URLSAFE_NO_PADDING).substr(0, 8) +
         "." + std::string(extension);
}

// Replaces the one occurrence of `from`; a page that refers to it not exactly once is an error.
bool replace_once(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

std::optional<std::string> brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A JavaScript string literal holding `text` exactly (JSON's escaping, which JavaScript reads).
std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> generate_cpp(const std::vector<OutFile>& files,
                                        std::string_view hash_source, std::string_view ns) {
  std::ostringstream out;
  out << "// Generated by kelp-page-build. Do not edit.\n#include \"shell/assets.hpp\"\n\n"
      << "namespace " << ns << " {\nnamespace {\n\nusing kelp::shell::EmbeddedFile;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto compressed = brotli(files[i].bytes);
    if (!compressed) return std::nullopt;
    out << "// " << files[i].path << "\nconst unsigned char file" << i << "[] = {";
    for (std::size_t b = 0; b < compressed->size(); ++b) {
      out << (b % 24 == 0 ? "\n" : "")
          << static_cast<unsigned>(static_cast<unsigned char>((*compressed)[b])) << ",";
    }
    out << "};\n\n";
  }
  out << "std::string_view bytes_of(const unsigned char* data, std::size_t size) {\n"
      << "  return {reinterpret_cast<const char*>(data), size};\n}\n\n"
      << "const EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_string_literal(files[i].path) << ", "
        << cpp_string_literal(files[i].content_type) << ", bytes_of(file" << i << ", sizeof file"
        << i << "), " << files[i].bytes.size() << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedFile> embedded_page_files() { return files; }\n\n"
      << "std::string_view page_script_hash_source() { return " << cpp_string_literal(hash_source)
      << "; }\n\n"
      << "}  // namespace " << ns << "\n";
  return out.str();
}

// The part with the `export ` that starts a line removed: in the joined script, the parts after it
// see its names directly.
std::string without_exports(std::string_view part) {
  constexpr std::string_view EXPORT = "export ";
  std::string out;
  std::size_t at = 0;
  while (at < part.size()) {
    std::size_t end = part.find('\n', at);
    end = end == std::string_view::npos ? part.size() : end + 1;
    std::string_view line = part.substr(at, end - at);
    if (line.starts_with(EXPORT)) line.remove_prefix(EXPORT.size());
    out += line;
    at = end;
  }
  return out;
}

int fail(const std::string& message) {
  std::cerr << "kelp-page-build: " << message << "\n";
  return 1;
}

struct Page {
  std::string html;
  std::string script;  // the one module script: the defines, then each part in order
  std::string style;
};

// Reads the page's parts and joins the scripts; on failure, says which part in `error`.
std::optional<Page> read_page(const Options& options, std::string& error) {
  Page page;
  auto html = read_file(options.html);
  if (!html) {
    error = "cannot read " + options.html.string();
    return std::nullopt;
  }
  page.html = std::move(*html);
  if (!options.defines.empty()) page.script += "// build settings\n";
  for (const auto& [name, value] : options.defines)
    page.script += "const " + name + " = " + js_string_literal(value) + ";\n";
  for (const fs::path& part : options.scripts) {
    const auto text = read_file(part);
    if (!text) {
      error = "cannot read " + part.string();
      return std::nullopt;
    }
    page.script += "// " + part.filename().string() + "\n" + without_exports(*text);
    if (!page.script.ends_with('\n')) page.script += '\n';
  }
  auto style = read_file(options.style);
  if (!style) {
    error = "cannot read " + options.style.string();
    return std::nullopt;
  }
  page.style = std::move(*style);
  return page;
}

// The three files as served: the script and style sheet named by their content, and the page
// pointed at those names.
std::optional<std::vector<OutFile>> served_files(Page page, std::string& error) {
  const std::string script_name = content_name(page.script, "js");
  const std::string style_name = content_name(page.style, "css");
  if (!replace_once(page.html, "\"/assets/index.js\"", "\"/assets/" + script_name + "\"")) {
    error = "the page must refer to \"/assets/index.js\" exactly once";
    return std::nullopt;
  }
  if (!replace_once(page.html, "\"/assets/index.css\"", "\"/assets/" + style_name + "\"")) {
    error = "the page must refer to \"/assets/index.css\" exactly once";
    return std::nullopt;
  }
  return std::vector<OutFile>{
      {"/index.html", "text/html", std::move(page.html)},
      {"/assets/" + script_name, "text/javascript", std::move(page.script)},
      {"/assets/" + style_name, "text/css", std::move(page.style)},
  };
}

// Writes the files under `dist`; what went wrong, or nothing.
std::string write_dist(const fs::path& dist, const std::vector<OutFile>& files) {
  // Earlier builds' hashed files would otherwise pile up beside the current ones.
  const fs::path assets = dist / "assets";
  std::error_code ec;
  fs::create_directories(assets, ec);
  if (ec) return "cannot create " + assets.string() + ": " + ec.message();
  for (const auto& entry : fs::directory_iterator(assets, ec)) {
    if (entry.path().filename().string().starts_with("index-")) fs::remove(entry.path(), ec);
  }
  for (const OutFile& file : files) {
    if (!write_file(dist / file.path.substr(1), file.bytes)) return "cannot write " + file.path;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "usage: kelp-page-build --html H --script S... --style C --dist DIR --cpp OUT.cpp"
                 " [--namespace NS] [--define NAME=VALUE]...\n";
    return 2;
  }
  if (sodium_init() < 0) return fail("libsodium failed to initialise");

  std::string error;
  auto page = read_page(*options, error);
  if (!page) return fail(error);
  const std::string hash_source =
      "'sha256-" + base64(sha256(page->script), sodium_base64_VARIANT_ORIGINAL) + "'";
  const auto files = served_files(std::move(*page), error);
  if (!files) return fail(error);
  if (error = write_dist(options->dist, *files); !error.empty()) return fail(error);

  const auto cpp = generate_cpp(*files, hash_source, options->cpp_namespace);
  if (!cpp) return fail("brotli compression failed");
  if (!write_file(options->cpp, *cpp)) return fail("cannot write " + options->cpp.string());
  return 0;
}
