/*
 * Turns the bytes of a release manifest into a Manifest and picks the build to install from it.
 * fetch_manifest downloads the body and hands it to parse_manifest, which runs RapidJSON's SAX
 * reader over it. ManifestHandler fills the record event by event and keeps a stack of the open
 * containers, so no document tree is built. The first broken rule stops the reader, and position
 * turns the byte offset into a line and column.
 */
#include "release/manifest.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "http/http_client.hpp"

namespace kelp::release {

namespace {

// What the next JSON value must be.
enum class Expect { manifest, version, notes, platforms, asset, signature, url, skip };

// The containers the reader is inside of, innermost last.
enum class Frame { manifest_object, manifest_array, platforms, asset_object, asset_array, skipped };

// One open container. Which of the fields below are in use depends on frame; the others keep their
// defaults.
struct Context {
  explicit Context(Frame f) : frame(f) {}
  Frame frame;
  int index = 0;                 // array forms: the element that comes next
  unsigned seen = 0;             // object forms: bit per member already read
  Expect member = Expect::skip;  // object forms: what the current member's value must be
  std::string key;               // platforms: the key whose asset is being read
  int depth = 0;                 // skipped: nesting inside the skipped value
};

// The default covers version, signature and url. skip does not get here, because the handler
// accepts a skipped value before it checks types.
const char* expectation(Expect e) {
  switch (e) {
    case Expect::manifest:
      return "struct Manifest";
    case Expect::asset:
      return "struct PlatformAsset";
    case Expect::platforms:
      return "a map";
    case Expect::notes:
      return "a string or null";
    default:
      return "a string";
  }
}

// SAX handler: builds the Manifest while checking every rule; on a violation it stores the
// message and the stream position and stops the reader.
class ManifestHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestHandler> {
 public:
  // Keeps a reference, not a copy: stop() asks for the position while the reader is moving it, so
  // this must be the stream given to Parse and must outlive the handler.
  explicit ManifestHandler(const rapidjson::MemoryStream& stream) : stream_(stream) {}

  Manifest manifest;
  std::optional<std::string> error;
  std::size_t error_offset = 0;

  bool Null() { return scalar("null", Kind::null); }
  bool Bool(bool b) {
    return scalar(std::string("boolean `") + (b ? "true" : "false") + "`", Kind::other);
  }
  // Numbers arrive as their source text, so the message quotes them as written: 10 gives "integer
  // `10`", 1e3 gives "floating point `1e3`".
  bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
    std::string_view n(str, len);
    bool integer = n.find_first_of(".eE") == std::string_view::npos;
    return scalar((integer ? "integer `" : "floating point `") + std::string(n) + "`", Kind::other);
  }
  bool String(const char* str, rapidjson::SizeType len, bool) {
    std::string_view s(str, len);
    Expect e = expected();
    if (e == Expect::skip) return value_done();
    if (e == Expect::version || e == Expect::notes || e == Expect::signature || e == Expect::url) {
      store(e, std::string(s));
      return value_done();
    }
    // Reached when the manifest itself, the platforms map or an asset was due.
    return invalid_type("string \"" + std::string(s) + "\"", e);
  }

  bool StartObject() { return start(true); }
  bool StartArray() { return start(false); }

  // Sets what the value after this key must be; expected() reads it back when that value starts.
  bool Key(const char* str, rapidjson::SizeType len, bool) {
    std::string_view key(str, len);
    Context& c = stack_.back();
    // Members inside a skipped value are not looked at, so duplicates there are accepted.
    if (c.frame == Frame::skipped) return true;
    if (c.frame == Frame::platforms) {
      c.key = std::string(key);
      c.member = Expect::asset;
      return true;
    }
    // The index in the table is the bit in seen: version 1, notes 2, platforms 4. EndObject tests
    // these masks as literals, so a reordered table needs new masks there.
    static constexpr std::pair<std::string_view, Expect> MANIFEST_MEMBERS[] = {
        {"version", Expect::version}, {"notes", Expect::notes}, {"platforms", Expect::platforms}};
    static constexpr std::pair<std::string_view, Expect> ASSET_MEMBERS[] = {
        {"signature", Expect::signature}, {"url", Expect::url}};
    std::span<const std::pair<std::string_view, Expect>> members = MANIFEST_MEMBERS;
    if (c.frame != Frame::manifest_object) members = ASSET_MEMBERS;
    // An unknown member stays at skip: its value is read and ignored, and repeating it is no
    // error.
    c.member = Expect::skip;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first != key) continue;
      if (c.seen & (1u << i)) return stop("duplicate field `" + std::string(key) + "`");
      c.seen |= 1u << i;
      c.member = members[i].second;
    }
    return true;
  }

  // The frame is popped first, so that finish_asset and value_done find the parent on top. A
  // missing notes member passes, since its bit is not tested.
  bool EndObject(rapidjson::SizeType) {
    Context c = std::move(stack_.back());
    stack_.pop_back();
    if (c.frame == Frame::skipped) return end_skipped(c);
    if (c.frame == Frame::manifest_object) {
      if (!(c.seen & 1u)) return stop("missing field `version`", true);
      if (!(c.seen & 4u)) return stop("missing field `platforms`", true);
    } else if (c.frame == Frame::asset_object) {
      if (!(c.seen & 1u)) return stop("missing field `signature`", true);
      if (!(c.seen & 2u)) return stop("missing field `url`", true);
      finish_asset();
    }
    return value_done();
  }

  // The length is judged only at the closing bracket. Surplus elements are skipped until then, so
  // ["1.0", null, {}, 7] is reported with its full count as "invalid length 4".
  bool EndArray(rapidjson::SizeType count) {
    Context c = std::move(stack_.back());
    stack_.pop_back();
    if (c.frame == Frame::skipped) return end_skipped(c);
    if (c.frame == Frame::manifest_array && count != 3)
      return stop(
          "invalid length " + std::to_string(count) + ", expected struct Manifest with 3 elements",
          true);
    if (c.frame == Frame::asset_array) {
      if (count != 2)
        return stop("invalid length " + std::to_string(count) +
                        ", expected struct PlatformAsset with 2 elements",
                    true);
      finish_asset();
    }
    return value_done();
  }

 private:
  enum class Kind { null, other };

  // What the value that starts now must be, from the innermost container.
  Expect expected() const {
    // No container is open only before the root value starts or after it has ended.
    if (stack_.empty()) return Expect::manifest;
    const Context& c = stack_.back();
    switch (c.frame) {
      case Frame::manifest_array:
        return c.index == 0   ? Expect::version
               : c.index == 1 ? Expect::notes
               : c.index == 2 ? Expect::platforms
                              : Expect::skip;
      case Frame::asset_array:
        return c.index == 0 ? Expect::signature : c.index == 1 ? Expect::url : Expect::skip;
      case Frame::skipped:
        return Expect::skip;
      default:
        return c.member;
    }
  }

  // Shared by null, booleans and numbers. The manifest accepts none of them except null for notes,
  // which leaves notes empty; strings have their own path.
  bool scalar(const std::string& description, Kind kind) {
    Expect e = expected();
    if (e == Expect::skip) return value_done();
    if (e == Expect::notes && kind == Kind::null) {
      manifest.notes.reset();
      return value_done();
    }
    return invalid_type(description, e);
  }

  // Opens a container if one may stand here. The object form and the array form are both accepted
  // for the manifest and for an asset, but platforms must be an object.
  bool start(bool object) {
    Expect e = expected();
    if (e == Expect::skip) {
      // One frame serves a whole skipped value however deep it goes; inner containers only raise
      // its depth.
      if (!stack_.empty() && stack_.back().frame == Frame::skipped) {
        ++stack_.back().depth;
      } else {
        stack_.emplace_back(Frame::skipped);
        stack_.back().depth = 1;
      }
      return true;
    }
    if (e == Expect::manifest) {
      stack_.emplace_back(object ? Frame::manifest_object : Frame::manifest_array);
    } else if (e == Expect::asset) {
      // Drops whatever the previous asset left behind, as the same member is used for each.
      asset_ = {};
      stack_.emplace_back(object ? Frame::asset_object : Frame::asset_array);
    } else if (e == Expect::platforms && object) {
      manifest.platforms.clear();
      stack_.emplace_back(Frame::platforms);
    } else {
      return invalid_type(object ? "map" : "sequence", e);
    }
    return true;
  }

  // The caller has already popped the frame, so it goes back while outer levels are open. For a
  // skipped [[1]] the depth runs 1, 2, 1 (pushed back), 0; only then does the parent count one
  // finished value.
  bool end_skipped(Context& c) {
    if (--c.depth > 0) {
      stack_.push_back(std::move(c));
      return true;
    }
    return value_done();
  }

  // Asset strings gather in asset_ and reach the map only when the asset's container closes with
  // both of them present.
  void store(Expect e, std::string text) {
    switch (e) {
      case Expect::version:
        manifest.version = std::move(text);
        break;
      case Expect::notes:
        manifest.notes = std::move(text);
        break;
      case Expect::signature:
        asset_.signature = std::move(text);
        break;
      case Expect::url:
        asset_.url = std::move(text);
        break;
      default:
        break;
    }
  }

  void finish_asset() {
    // The asset's container is already popped; its platforms entry is on top. A repeated key
    // keeps the later entry.
    manifest.platforms.insert_or_assign(stack_.back().key, std::move(asset_));
  }

  // A value is complete: the array forms move on to their next element.
  bool value_done() {
    // The stack is empty here once the root value itself has ended.
    if (!stack_.empty()) {
      Context& c = stack_.back();
      if (c.frame == Frame::manifest_array || c.frame == Frame::asset_array) ++c.index;
    }
    return true;
  }

  bool invalid_type(const std::string& description, Expect e) {
    return stop("invalid type: " + description + ", expected " + expectation(e));
  }

  // The position is that of the last byte read; the reader reports the end of a container before
  // it consumes the closing bracket, so those count it themselves.
  bool stop(std::string message, bool at_closing_bracket = false) {
    error = std::move(message);
    error_offset = stream_.Tell() + (at_closing_bracket ? 1 : 0);
    return false;
  }

  const rapidjson::MemoryStream& stream_;
  std::vector<Context> stack_;
  // One is enough: assets cannot nest, since a container inside an asset is either skipped or
  // refused.
  PlatformAsset asset_;
};

// " at line {} column {}" for a byte offset; the column counts bytes, from 1.
std::string position(std::string_view body, std::size_t offset, bool at_offending_byte) {
  // For the body {, newline, "a" and offset 4, the text before holds one newline at index 1, so
  // the line is 2 and the column 4 - 2 = 2, the last byte read. With at_offending_byte the offset
  // names a byte not yet consumed, hence column 3.
  offset = std::min(offset, body.size());
  auto before = body.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  auto line_start = before.rfind('\n');
  std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1);
  if (at_offending_byte) ++column;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> chosen_platform_key(const Manifest& manifest, const Settings& settings) {
  if (manifest.platforms.contains(settings.platform_key)) return settings.platform_key;
  const auto& fallback = settings.fallback_platform_key;
  if (fallback && manifest.platforms.contains(*fallback)) return *fallback;
  return std::nullopt;
}

Result<Manifest> parse_manifest(std::string_view body) {
  // Iterative parsing keeps deep nesting, skipped values included, off the call stack. Validation
  // rejects malformed UTF-8 inside strings, and numbers as strings are what makes the reader call
  // RawNumber.
  constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag |
                             rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(body.data(), body.size());
  ManifestHandler handler(stream);
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed = reader.Parse<FLAGS>(stream, handler);
  // Must come before the reader's own result: a handler that returns false also makes the reader
  // report an error, but only a generic termination.
  if (handler.error) return fail(*handler.error + position(body, handler.error_offset, false));
  if (parsed.IsError()) {
    std::string text = rapidjson::GetParseError_En(parsed.Code());
    // The reader's sentence ends in a full stop, which would stand in the middle of the message
    // once the position is added.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return fail(text + position(body, parsed.Offset(), true));
  }
  // The memory stream reads a zero byte as its end, so the reader stops at an embedded one.
  if (stream.Tell() != body.size())
    return fail("The document root must not be followed by other values" +
                position(body, stream.Tell(), true));
  // A member of a local is not moved implicitly on return; without std::move the whole map would
  // be copied.
  return std::move(handler.manifest);
}

std::string manifest_url(const Settings& settings) {
  const char* value = std::getenv("KELP_STUDIO_INSTALLER_MANIFEST");
  if (value && is_valid_utf8(value)) return value;
  return settings.default_manifest_url;
}

Result<Manifest> fetch_manifest(const Settings& settings, const StopToken& stop,
                                const http::ClientTimeouts& timeouts) {
  std::string url = manifest_url(settings);
  auto client = http::http_client(settings, timeouts);
  if (!client) return pass_on(std::move(client));

  // Runs before the body is read, so an error page never reaches the parser. 404 is tested first
  // because status_error would also turn it into an error, with a general text.
  auto refuse_status = [](const http::ResponseHead& head) -> Result<void> {
    if (head.status == 404) return fail("No release has been published yet.");
    if (auto error = http::status_error(head)) return fail(std::move(*error));
    return {};
  };
  auto response = client->get_whole(url, stop, MAX_MANIFEST_BYTES, refuse_status);
  if (!response) {
    http::HttpFailure& f = response.error();
    switch (f.stage) {
      case http::FailureStage::request:
        // A server that took the connection and said nothing was reached all the same.
        if (f.error.kind() == ErrorKind::no_answer)
          return fail(std::move(f.error).context("no answer from " + http::masked_url(url)));
        return fail(std::move(f.error).context("cannot reach " + http::masked_url(url)));
      case http::FailureStage::body:
        return fail(std::move(f.error).context("invalid release manifest"));
      // The error made by refuse_status is already the full message, so it gets no context.
      case http::FailureStage::handler:
        return fail(std::move(f.error));
    }
  }
  // The client puts "error decoding response body" above its own body failures; the same level is
  // added here, so a bad download and bad JSON read alike.
  auto manifest = parse_manifest(response->body);
  if (!manifest)
    return fail(std::move(manifest.error())
                    .context("error decoding response body")
                    .context("invalid release manifest"));
  return manifest;
}

}  // namespace kelp::release
