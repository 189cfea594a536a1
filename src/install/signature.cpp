#include "install/signature.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace kelp::install {

namespace {

constexpr std::uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = INVALID;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr auto DECODE = decode_table();

InstallerError invalid_symbol(std::size_t offset, unsigned char byte) {
  return InstallerError("Invalid symbol " + std::to_string(byte) + ", offset " +
                        std::to_string(offset) + ".");
}

// The last (up to four) symbols: padding rules, length and the unused bits of the last symbol.
Result<void> decode_final_quad(std::string_view text, std::size_t start,
                               std::vector<std::uint8_t>& out) {
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0, padding = 0, first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == PAD) {
      // Padding may only follow at least two symbols of the quad.
      if (i - start < 2) return tl::unexpected(invalid_symbol(i, b));
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    if (padding > 0) return tl::unexpected(invalid_symbol(first_padding, PAD));
    if (DECODE[b] == INVALID) return tl::unexpected(invalid_symbol(i, b));
    last_symbol = b;
    morsels[count++] = DECODE[b];
  }
  if (!text.empty() && count < 2)
    return fail("Invalid input length: " + std::to_string(start + count));
  if ((padding + count) % 4 != 0) return fail(std::string("Invalid padding"));

  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if ((bits & unused) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(start + count - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
  return {};
}

// True when the code point starting at s[i] (length n) has the White_Space property.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& n) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  n = 1;
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return true;
  if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return n = 2, true;
  if (left < 3) return false;
  n = 3;
  const std::uint32_t cp3 = (std::uint32_t{b(0)} << 16) | (std::uint32_t{b(1)} << 8) | b(2);
  if (cp3 == 0xE19A80) return true;                     // U+1680
  if (cp3 >= 0xE28080 && cp3 <= 0xE2808A) return true;  // U+2000..U+200A
  if (cp3 == 0xE280A8 || cp3 == 0xE280A9) return true;  // U+2028, U+2029
  if (cp3 == 0xE280AF || cp3 == 0xE2819F) return true;  // U+202F, U+205F
  if (cp3 == 0xE38080) return true;                     // U+3000
  return false;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty() && is_unicode_space(s, 0, n)) s.remove_prefix(n);
  // From the end: white space is at most three bytes long; try each length.
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      std::size_t got = 0;
      if (is_unicode_space(s, s.size() - len, got) && got == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

// Line `index` (0-based) of text split at line feeds only, if present.
std::optional<std::string_view> line(std::string_view text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  if (start == text.size()) return std::nullopt;
  auto nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// A base64 record line of exactly `size` bytes, or nothing.
std::optional<std::vector<std::uint8_t>> record(std::optional<std::string_view> text,
                                                std::size_t size) {
  if (!text) return std::nullopt;
  auto bytes = decode_base64(*text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
               std::size_t offset) {
  std::memcpy(to.data(), from.data() + offset, N);
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A lone symbol left over is most often a stray trailing character: name it.
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last != PAD && DECODE[last] == INVALID)
      return tl::unexpected(invalid_symbol(text.size() - 1, last));
  }
  // Every quad but the last goes through the fast path; the last one may carry padding.
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (DECODE[b] == INVALID) return tl::unexpected(invalid_symbol(i + k, b));
      v = (v << 6) | DECODE[b];
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (auto r = decode_final_quad(text, body, out); !r) return pass_on(std::move(r));
  return out;
}

Result<std::string> utf8_text(std::vector<std::uint8_t> bytes) {
  const std::size_t len = bytes.size();
  std::size_t i = 0;
  while (i < len) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto invalid = [&](std::size_t n) {
      return fail("invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " +
                  std::to_string(start));
    };
    auto incomplete = [&] {
      return fail("incomplete utf-8 byte sequence from index " + std::to_string(start));
    };
    std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                        : first >= 0xE0 && first <= 0xEF ? 3
                        : first >= 0xF0 && first <= 0xF4 ? 4
                                                         : 0;
    if (width == 0) return invalid(1);
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
    for (std::size_t k = 1; k < width; ++k) {
      if (start + k >= len) return incomplete();
      const std::uint8_t b = bytes[start + k];
      if (b < lo || b > hi) return invalid(k);
      lo = 0x80;
      hi = 0xBF;
    }
    i = start + width;
  }
  return std::string(bytes.begin(), bytes.end());
}

Result<MinisignPublicKey> read_public_key(std::string_view file_text) {
  auto bad = [](std::string_view why) { return fail("bad public key: " + std::string(why)); };
  if (!line(file_text, 0)) return bad(INVALID_ENCODING);
  auto bin = record(line(file_text, 1), 42);
  if (!bin) return bad(INVALID_ENCODING);
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return bad(UNSUPPORTED_ALGORITHM);
  MinisignPublicKey key;
  copy_into(key.key_id, *bin, 2);
  copy_into(key.key, *bin, 10);
  return key;
}

Result<MinisignSignature> read_signature(std::string_view file_text) {
  auto bad = [](std::string_view why) { return fail("bad signature: " + std::string(why)); };
  if (!line(file_text, 0)) return bad(INVALID_ENCODING);
  auto sig = record(line(file_text, 1), 74);
  if (!sig) return bad(INVALID_ENCODING);
  auto comment = line(file_text, 2);
  if (!comment) return bad(INVALID_ENCODING);
  auto global = record(line(file_text, 3), 64);
  if (!global) return bad(INVALID_ENCODING);
  if (comment->size() < TRUSTED_PREFIX.size() || !comment->starts_with(TRUSTED_PREFIX))
    return bad(INVALID_ENCODING);

  MinisignSignature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else {
    return bad(UNSUPPORTED_ALGORITHM);
  }
  copy_into(s.key_id, *sig, 2);
  copy_into(s.signature, *sig, 10);
  s.trusted_comment = std::string(comment->substr(TRUSTED_PREFIX.size()));
  copy_into(s.global_signature, *global, 0);
  return s;
}

namespace {

Result<std::string> base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return pass_on(std::move(bytes));
  return utf8_text(std::move(*bytes));
}

// Both texts are decoded before either is read, and the key before the signature each
// time, so that the first failure in that order is the one reported.
Result<ArchiveVerifier::Parsed> parse(std::string_view public_key_base64,
                                      std::string_view signature_text) {
  auto key_text = base64_text(public_key_base64);
  if (!key_text) return pass_on(std::move(key_text));
  auto signature_file = base64_text(trim_unicode_space(signature_text));
  if (!signature_file) return pass_on(std::move(signature_file));
  auto key = read_public_key(*key_text);
  if (!key) return pass_on(std::move(key));
  auto signature = read_signature(*signature_file);
  if (!signature) return pass_on(std::move(signature));
  return ArchiveVerifier::Parsed{std::move(*key), std::move(*signature)};
}

}  // namespace

// BLAKE2b-512 of a stream, computed on a thread of its own so that hashing overlaps with
// receiving. Pieces are gathered into blocks; at most a few blocks wait, so memory stays small
// and a slow hash holds the sender back rather than piling up.
class BackgroundDigest {
 public:
  BackgroundDigest() {
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
    filling_.reserve(BLOCK);
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: hash on the caller's thread instead.
    }
  }
  ~BackgroundDigest() { stop(); }
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  void update(std::span<const std::uint8_t> piece) {
    if (!worker_.joinable()) {
      crypto_generichash_update(&state_, piece.data(), piece.size());
      return;
    }
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), BLOCK - filling_.size());
      filling_.insert(filling_.end(), piece.begin(),
                      piece.begin() + static_cast<std::ptrdiff_t>(n));
      piece = piece.subspan(n);
      if (filling_.size() == BLOCK) submit();
    }
  }

  void final(std::uint8_t (&out)[crypto_generichash_BYTES_MAX]) {
    if (!filling_.empty() && worker_.joinable()) submit();
    stop();
    crypto_generichash_final(&state_, out, sizeof out);
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 20;
  static constexpr std::size_t MAX_WAITING = 4;

  void submit() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < MAX_WAITING; });
    waiting_.push_back(std::move(filling_));
    if (spare_.empty()) {
      filling_ = std::vector<std::uint8_t>();
      filling_.reserve(BLOCK);
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    ready_.notify_one();
  }

  void run() {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
      }
      room_.notify_one();
      crypto_generichash_update(&state_, block.data(), block.size());
      block.clear();
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(block));
    }
  }

  // Hashes what is waiting, then ends the thread.
  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  crypto_generichash_state state_{};
  std::vector<std::uint8_t> filling_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool stopping_ = false;
  std::thread worker_;
};

ArchiveVerifier::ArchiveVerifier(std::string_view public_key_base64,
                                 std::string_view signature_text)
    : parsed_(parse(public_key_base64, signature_text)) {
  if (sodium_init() < 0) return;  // finish() then fails the check: verification needs the library
  if (parsed_ && parsed_->signature.prehashed) digest_ = std::make_unique<BackgroundDigest>();
}

ArchiveVerifier::~ArchiveVerifier() = default;

void ArchiveVerifier::update(std::span<const std::uint8_t> piece) {
  if (digest_) digest_->update(piece);
}

Result<void> ArchiveVerifier::finish(std::span<const std::uint8_t> archive) {
  if (!parsed_) return pass_on(parsed_);
  const auto& key = parsed_->key;
  const auto& sig = parsed_->signature;
  auto failed = [] { return fail(std::string(SIGNATURE_CHECK_FAILED)); };

  if (sig.key_id != key.key_id) return failed();
  if (sig.prehashed) {
    if (!digest_) return failed();
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    digest_->final(digest);
    digest_.reset();
    if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) !=
        0) {
      return failed();
    }
  } else if (crypto_sign_verify_detached(sig.signature.data(), archive.data(), archive.size(),
                                         key.key.data()) != 0) {
    return failed();
  }

  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return failed();
  }
  return {};
}

Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view signature_text,
                            std::string_view public_key_base64) {
  ArchiveVerifier verifier(public_key_base64, signature_text);
  verifier.update(archive);
  return verifier.finish(archive);
}

}  // namespace kelp::install
