#include "install/signature.hpp"

#include <gtest/gtest.h>

#include "base64.hpp"
#include "files.hpp"
#include "install/base64.hpp"
#include "minisign.hpp"

namespace kelp::install {
namespace {

using test::base64;
using test::read_file;
using test::TempDir;
using test::write_file;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Two key pairs and signed archives, all made by the minisign tool in a temporary folder.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"release", "other"}) {
      ASSERT_TRUE(test::make_minisign_keys(dir_.path(), name));
    }
    archive_ = std::string("binary\x00\x01\xff archive\nwith lines\n", 28);
    for (int i = 0; i < 3000000; ++i)
      archive_.push_back(static_cast<char>(i * 7 % 251));  // several hashing blocks
    write_file(file("archive"), archive_);
  }

  std::string key(const std::string& name, const std::string& ext) const {
    return (dir_.path() / (name + "." + ext)).string();
  }
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string public_key(const std::string& name = "release") const {
    return base64(read_file(key(name, "pub")));
  }

  // The signature file text minisign writes for `path`.
  std::string sign(const std::string& path, bool legacy = false,
                   const std::string& signer = "release") {
    std::vector<std::string> extra{"-t", "Kelp Studio 1.2.3"};
    if (legacy) extra.push_back("-l");
    EXPECT_TRUE(test::minisign_sign(dir_.path(), signer, path, path + ".minisig", extra));
    return read_file(path + ".minisig");
  }

  // What minisign itself says of this signature file text over this archive.
  bool minisign_accepts(const std::string& archive, const std::string& signature_file) {
    write_file(file("check"), archive);
    write_file(file("check.minisig"), signature_file);
    return test::minisign(
        {"-V", "-p", key("release", "pub"), "-m", file("check"), "-x", file("check.minisig")});
  }

  TempDir dir_;
  std::string archive_;
};

TEST_F(Signatures, ToolMadeSignaturesVerifyInBothFormsAndAnyPieces) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = base64(sign(file("archive"), legacy));
    for (std::string wrapped : {sig, "  \n" + sig + "\r\n\t ", "\xC2\xA0" + sig + "\xE2\x80\x83"}) {
      auto r = verify_archive(bytes_of(archive_), wrapped, public_key());
      EXPECT_TRUE(r) << (r ? "" : r.error().full_message());
    }
    // The digest built piece by piece as a download delivers them gives the same answer.
    ArchiveVerifier verifier(public_key(), sig);
    for (std::size_t at = 0; at < archive_.size(); at += 16384) {
      verifier.update(bytes_of(std::string_view(archive_).substr(at, 16384)));
    }
    EXPECT_TRUE(verifier.finish(bytes_of(archive_)));
  }
  write_file(file("empty"), "");
  EXPECT_TRUE(verify_archive({}, base64(sign(file("empty"))), public_key()));
}

TEST_F(Signatures, WhatMinisignRejectsIsRejected) {
  const std::string prehashed = sign(file("archive"));
  const std::string legacy = sign(file("archive"), true);
  std::string altered_byte = archive_;
  altered_byte[2500000] ^= 1;
  std::string crlf_damaged;
  for (char c : archive_) crlf_damaged += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto lines = split_lines(prehashed);
  lines[2] = "trusted comment: Kelp Studio 9.9.9";
  const std::string altered_comment = join_lines(lines);
  const std::string other_key = sign(file("archive"), false, "other");

  struct Case {
    const char* name;
    std::string archive, signature_file;
  } cases[] = {
      {"altered byte", altered_byte, prehashed},
      {"altered byte, legacy", altered_byte, legacy},
      {"line ends converted in the archive", crlf_damaged, prehashed},
      {"altered trusted comment", archive_, altered_comment},
      {"signed with another key", archive_, other_key},
      {"truncated archive", archive_.substr(0, archive_.size() - 1), legacy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(minisign_accepts(c.archive, c.signature_file));
    auto r = verify_archive(bytes_of(c.archive), base64(c.signature_file), public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(), SIGNATURE_CHECK_FAILED);
  }
}

TEST(Base64, StrictDecoderMessages) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"QUJD\nRUY=", "Invalid symbol 10, offset 4."},
      {"QUJDRUY=\n", "Invalid symbol 10, offset 8."},
      {"untrusted comment: x", "Invalid symbol 32, offset 9."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUI==", "Invalid symbol 61, offset 3."},
      {"QU=I", "Invalid symbol 61, offset 2."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QUJDR", "Invalid input length: 5"},
      {"Q", "Invalid input length: 1"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(), c.message);
  }
  for (std::string plain : {std::string(), std::string("A"), std::string("AB"), std::string("ABC"),
                            std::string("ABCD"), std::string("\0\xff\x10", 3)}) {
    auto r = decode_base64(base64(plain));
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(std::string(r->begin(), r->end()), plain);
  }
}

TEST_F(Signatures, MalformedTextsFailInOrderWithTheirMessages) {
  const std::string good = sign(file("archive"));
  auto with_line = [&](std::size_t index, const std::string& text) {
    auto lines = split_lines(good);
    lines[index] = text;
    return join_lines(lines);
  };
  auto record = [&](std::size_t index, const std::string& algorithm) {
    auto bin = *decode_base64(split_lines(good)[index]);
    bin[0] = static_cast<std::uint8_t>(algorithm[0]);
    bin[1] = static_cast<std::uint8_t>(algorithm[1]);
    return base64(std::string(bin.begin(), bin.end()));
  };
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string invalid = "bad signature: Invalid encoding in minisign data";
  const std::string unsupported =
      "bad signature: This signature algorithm is not supported by this implementation";
  const std::string pub_text = read_file(key("release", "pub"));
  const std::string sig = base64(good);
  auto key_record = *decode_base64(split_lines(pub_text)[1]);
  key_record[1] = 'D';
  const std::string other_algorithm_key =
      base64(split_lines(pub_text)[0] + "\n" +
             base64(std::string(key_record.begin(), key_record.end())) + "\n");

  struct Case {
    const char* name;
    std::string public_key, signature, message;
  } cases[] = {
      {"signature file not wrapped in base64", public_key(), good, "Invalid symbol 32, offset 9."},
      {"line break inside the base64", public_key(), sig.substr(0, 20) + "\n" + sig.substr(20),
       "Invalid symbol 10, offset 20."},
      {"not UTF-8 inside", public_key(), base64("\xff\xfe"),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"trusted comment without its prefix", public_key(),
       base64(with_line(2, "Kelp Studio 1.2.3")), invalid},
      {"trusted comment prefix alone is fine in shape", public_key(),
       base64(with_line(2, "trusted comment: ")), std::string(SIGNATURE_CHECK_FAILED)},
      {"carriage returns in the signature file", public_key(), base64(crlf), invalid},
      {"three lines only", public_key(),
       base64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), invalid},
      {"record of the wrong length", public_key(), base64(with_line(1, "QUJD")), invalid},
      {"unknown algorithm", public_key(), base64(with_line(1, record(1, "EX"))), unsupported},
      {"key not base64", "not base64!", sig, "Invalid symbol 32, offset 3."},
      {"key of the wrong shape", base64("one line only\n"), sig,
       "bad public key: Invalid encoding in minisign data"},
      {"key of another algorithm", other_algorithm_key, sig,
       "bad public key: This signature algorithm is not supported by this implementation"},
      // The signature text is decoded before the key is read, so its failure comes first.
      {"both bad", base64("one line only\n"), "a b", "Invalid symbol 32, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_archive(bytes_of(archive_), c.signature, c.public_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(), c.message);
    EXPECT_EQ(r.error().levels().size(), 1u);
  }
  // The minisign tool itself reads such a file with carriage returns; the format here does not.
  EXPECT_TRUE(minisign_accepts(archive_, crlf));
}

}  // namespace
}  // namespace kelp::install
