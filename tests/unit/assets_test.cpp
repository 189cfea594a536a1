/*
 * Checks how files of an embedded page table are looked up, decompressed and served. The tests'
 * own page is compared byte for byte with the built files under KELP_PAGE_DIST, and its script
 * hash is computed again from the served script. Small tables made here with Brotli then cover
 * sizes that the page does not have, and damaged entries, which must end the process.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "shell_config.hpp"

namespace kelp::shell {
namespace {

using test_page::embedded_page_files;
using test_page::page_script_hash_source;

// A file of the tests' own page.
std::optional<ServedFile> serve_test_page_file(std::string_view path) {
  return serve_page_file(embedded_page_files(), path);
}

// The leading slash is cut off because joining a folder with an absolute path would drop the
// folder. A file that cannot be opened fails the test and gives an empty string.
std::string read_dist(const std::string& path) {
  std::ifstream in(std::filesystem::path(KELP_PAGE_DIST) / path.substr(1), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `size` goes in as the room in the buffer and comes out as the length of the compressed data, to
// which the buffer is then cut.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The page refers to its script and style sheet by the hashed names, and each is served.
TEST(PageFiles, ServesTheBuiltFilesWithTheirTypes) {
  const auto page = serve_test_page_file("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->body, read_dist("/index.html"));

  // The matches point into page->body, so the page must outlive them. Group 1 of each is the path
  // to ask for.
  std::smatch script, style;
  ASSERT_TRUE(std::regex_search(
      page->body, script,
      std::regex(R"re(<script type="module" src="(/assets/index-[A-Za-z0-9_-]{8}\.js)")re")));
  ASSERT_TRUE(std::regex_search(page->body, style,
                                std::regex(R"re(href="(/assets/index-[A-Za-z0-9_-]{8}\.css)")re")));
  struct Case {
    std::string path;
    std::string_view type;
  };
  for (const Case& c : {Case{script[1], "text/javascript"}, Case{style[1], "text/css"}}) {
    SCOPED_TRACE(c.path);
    const auto file = serve_test_page_file(c.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content_type, c.type);
    EXPECT_EQ(file->body, read_dist(c.path));
    // Equal contents would also hold if both sides were empty.
    EXPECT_FALSE(file->body.empty());
  }
  // The page, its script and its style sheet, and nothing else.
  EXPECT_EQ(embedded_page_files().size(), 3u);
}

TEST(PageFiles, ScriptHashSourceIsTheDigestOfTheServedScript) {
  // Gives 0 the first time and 1 when the library is already initialised; only a negative result
  // is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::string script_path;
  for (const auto& file : embedded_page_files()) {
    if (file.content_type == "text/javascript") script_path = std::string(file.path);
  }
  // Had the table no script, the path would still be empty here, which is not found, and the test
  // would stop.
  const auto script = serve_test_page_file(script_path);
  ASSERT_TRUE(script);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->body.data()),
                     script->body.size());
  // The length includes the closing zero byte: 32 bytes of digest make 44 characters, so the array
  // has 45.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

  EXPECT_EQ(page_script_hash_source(), "'sha256-" + std::string(b64) + "'");
  // Two quotes, the 7 characters of "sha256-" and 44 of base64: 2 + 7 + 44 = 53.
  EXPECT_EQ(page_script_hash_source().size(), 53u);
}

// Paths are compared exactly: there is no default page, no folding of case, no cutting off of a
// query and no tidying of dots or double slashes.
TEST(PageFiles, UnknownPathsAreNotFound) {
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.html", "/index.html?x=1",
                           "/assets/", "/assets/index.js", "/../index.html", "//index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(serve_test_page_file(path));
  }
}

TEST(PageFiles, DecompressesAnyTable) {
  // One repeated letter compresses to very little, so the served body is far larger than the data
  // stored for it.
  const std::string big(200000, 'k');
  const std::vector<std::string> bodies = {"", "<p>hi</p>", big};
  std::vector<std::string> compressed;
  for (const auto& body : bodies) compressed.push_back(compress(body));
  const EmbeddedFile table[] = {
      {"/empty.txt", "text/plain", compressed[0], 0},
      {"/a.html", "text/html", compressed[1], bodies[1].size()},
      {"/big.js", "text/javascript", compressed[2], big.size()},
  };
  // Row i of the table was made from bodies[i].
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(table[i].path);
    const auto file = serve_page_file(table, table[i].path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, bodies[i]);
    EXPECT_EQ(file->content_type, table[i].content_type);
  }
  // The tests' page has this path but this table does not: only the table passed in is searched.
  EXPECT_FALSE(serve_page_file(table, "/index.html"));
}

// Each EXPECT_DEATH runs its call in a child process, so both can be checked in one test.
TEST(PageFilesDeathTest, CorruptEmbeddedDataAborts) {
  const std::string body = "body { color: red }";
  const std::string good = compress(body);
  const std::string truncated = good.substr(0, good.size() - 2);
  const EmbeddedFile corrupt[] = {{"/x.css", "text/css", truncated, body.size()}};
  // The data is intact, but the table says 18 bytes where it decompresses to 19. That counts as
  // corrupt too.
  const EmbeddedFile wrong_size[] = {{"/x.css", "text/css", good, body.size() - 1}};
  EXPECT_DEATH((void)serve_page_file(corrupt, "/x.css"), "embedded page file /x.css is corrupt");
  EXPECT_DEATH((void)serve_page_file(wrong_size, "/x.css"), "embedded page file /x.css is corrupt");
}

}  // namespace
}  // namespace kelp::shell
