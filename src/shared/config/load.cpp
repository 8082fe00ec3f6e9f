#include "shared/config/load.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "codec/json/parse.hpp"
#include "codec/read/readers.hpp"
#include "codec/read/salvage.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/writers.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "shared/config/backups.hpp"
#include "shared/config/migrate.hpp"
#include "shared/config/save.hpp"
#include "shared/config/sealing.hpp"

namespace zt::config {

namespace fs = std::filesystem;
using records::Config;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Editors on some systems put a byte order mark before the text; the settings are no less readable.
std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<Config> read_config_bytes(std::string_view bytes) {
  const std::string_view text = without_byte_order_mark(bytes);
  // The text readers take UTF-8 only; bytes that are not are no JSON.
  if (!is_valid_utf8(text)) return std::nullopt;
  auto config = read::config_from_text(text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

// As the file held them: the widget token under its old clear key or in the "plain:" form, or a
// Twitch token of a sign-in kept here that is not sealed.
bool has_clear_token(const Config& c) {
  auto clear_twitch = [](const std::string& t) {
    return !t.empty() && !t.starts_with(kSealedTwitchPrefix) && !is_damaged_twitch_token(t);
  };
  return !c.token.empty() || c.token_sealed.starts_with(kPlainTokenPrefix) ||
         (!c.twitch_auth.shared &&
          (clear_twitch(c.twitch_auth.access) || clear_twitch(c.twitch_auth.refresh)));
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool is_lead_surrogate(std::optional<unsigned> u) {
  return u && *u >= 0xD800 && *u <= 0xDBFF;
}
bool is_trail_surrogate(std::optional<unsigned> u) {
  return u && *u >= 0xDC00 && *u <= 0xDFFF;
}

// The two values a JSON parser refuses in text that is otherwise JSON, mended so that the rest can
// be salvaged: a number beyond the range of a double becomes null (its field then keeps its
// default) and a surrogate escape without its partner becomes \uFFFD. Nothing when the text holds
// neither. One pass over the text.
std::optional<std::string> mended_scalars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] != '\\' || i + 1 == n) {
          out += text[i++];
          continue;
        }
        if (text[i + 1] == 'u') {
          const std::optional<unsigned> unit = hex4(text, i + 2);
          const bool paired = is_lead_surrogate(unit) && i + 8 <= n && text.substr(i + 6, 2) == "\\u" &&
                              is_trail_surrogate(hex4(text, i + 8));
          if (paired) {
            out.append(text.substr(i, 12));
            i += 12;
            continue;
          }
          if (is_lead_surrogate(unit) || is_trail_surrogate(unit)) {
            out += "\\uFFFD";
            i += 6;
            changed = true;
            continue;
          }
        }
        out.append(text.substr(i, 2));
        i += 2;
      }
      if (i < n) out += text[i++];
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < n && std::string_view("+-.eE0123456789").find(text[end]) != std::string_view::npos) ++end;
      const std::string_view number = text.substr(i, end - i);
      // The parser decides what is out of range; anything else about the number is left to it.
      auto read = json::parse_json(number);
      if (!read && read.error().message == json::message::number_out_of_range) {
        out += "null";
        changed = true;
      } else {
        out.append(number);
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

class Loader {
 public:
  Loader(const fs::path& folder, platform::Clock& clock, platform::Sealer& sealer, bool may_save)
      : folder_(folder), clock_(clock), sealer_(sealer), may_save_(may_save) {}

  Config read_or_recover(const std::string& bytes) {
    bytes_ = &bytes;
    if (std::optional<Config> config = read_config_bytes(bytes)) return restore_tokens(std::move(*config));
    std::string_view text = without_byte_order_mark(bytes);
    // Bad bytes in a text are read as U+FFFD and the settings kept; the original goes aside first.
    std::string mended;
    std::optional<fs::path> unreadable_copy;
    if (!is_valid_utf8(text)) {
      unreadable_copy = copy_aside(stamped_name(kUnreadablePrefix, clock_.unix_ms()), bytes);
      mended = utf8_lossy(text);
      text = mended;
      if (std::optional<Config> config = read_config_bytes(mended)) {
        note_set_aside(unreadable_copy, false);  // the start's line names the copy
        return restore_tokens(std::move(*config));
      }
    }
    // A duplicate key keeps its last value here, as the file's author most likely meant. A number
    // out of range or a lone surrogate spoils no more than the member that holds it.
    auto document = json::parse_json(text, json::DuplicateKeys::keep_last);
    if (!document) {
      if (std::optional<std::string> scalars = mended_scalars(text)) {
        if (auto again = json::parse_json(*scalars, json::DuplicateKeys::keep_last))
          document = std::move(again);
      }
    }
    if (document) {
      if (mended.empty())
        note_set_aside(copy_aside(kBeforeCurrentLayout, bytes), false);
      else
        note_set_aside(unreadable_copy, false);
      return restore_tokens(salvage(*document));
    }
    if (mended.empty())
      unreadable_copy = copy_aside(stamped_name(kUnreadablePrefix, clock_.unix_ms()), bytes);
    note_set_aside(unreadable_copy, true);
    return records::config_default();
  }

  // Set when a damaged file could not be copied aside: the run then saves nothing, so the file
  // stays as the only copy.
  [[nodiscard]] const std::optional<Fail>& copy_failure() const { return copy_failure_; }
  // Set when a damaged file was copied aside and the settings were not taken as they were.
  [[nodiscard]] const std::optional<SetAside>& set_aside() const { return set_aside_; }
  [[nodiscard]] const std::optional<KeptSeals>& kept_seals() const { return kept_seals_; }

  void migrate(Config& c) {
    if (!c.ai.migrated && migrate_legacy_rules(c)) return;
    if (!c.ai.repeats_restored) {
      restore_repeat_settings(c);
      return;
    }
    // No token stays in clear on disk longer than it takes to notice it: an older version's file
    // is sealed now rather than at whatever save comes next. Only when sealing works, though: a
    // save that cannot seal would drop the token from the file instead.
    if (holds_clear_token_ && sealer_.seal("", kSealEntropy)) save(c);
  }

 private:
  Config restore_tokens(Config c) {
    holds_clear_token_ = has_clear_token(c);
    bool damaged = false;
    c = unseal_alerts_token(std::move(c), sealer_, &damaged, &kept_seals_);
    // A damaged token is dropped; the file as it was goes aside first, as any damaged file does.
    if (damaged && bytes_)
      note_set_aside(copy_aside(stamped_name(kUnreadablePrefix, clock_.unix_ms()), *bytes_), false);
    return c;
  }

  static Config salvage(const json::Value& document) {
    json::Value base = records::config_to_value(records::config_default());
    read::salvage_config_into(base, document);
    auto config = read::read_config_value(std::move(base));
    return config ? std::move(*config) : records::config_default();
  }

  // Moves the legacy rules; true when there were any (then the settings have been saved).
  bool migrate_legacy_rules(Config& c) {
    if (move_legacy_rules(c) == 0) return false;
    // The file as it is on disk now: the settings before the move. On a first start there is none.
    if (auto bytes = platform::read_file(folder_ / kConfigFile); bytes && *bytes) {
      copy_aside(stamped_name(kBeforeMigratePrefix, clock_.unix_ms()), **bytes);
    }
    save(c);
    return true;
  }

  void restore_repeat_settings(Config& c) {
    c.ai.repeats_restored = true;
    if (const std::optional<fs::path> latest = latest_migrate_backup(folder_)) {
      auto bytes = platform::read_file(*latest);
      if (bytes && *bytes) {
        if (std::optional<Config> before = read_config_bytes(**bytes)) restore_repeats_from(c, *before);
      }
    }
    save(c);
  }

  // A copy that cannot be written (a full disk) is no reason to stop loading, but nothing may then be
  // saved over the file it was to keep. A copy outlives every later save, so it keeps no token in
  // clear (the repeat timings read back from it stay).
  // The copy's path, or none when it could not be written.
  std::optional<fs::path> copy_aside(std::string_view name, std::string_view bytes) {
    if (Status copied =
            platform::write_file_replacing(folder_ / name, without_clear_tokens(bytes), kCopyTempFile);
        !copied) {
      if (!copy_failure_) copy_failure_ = copied.error();
      may_save_ = false;
      return std::nullopt;
    }
    return folder_ / name;
  }

  void note_set_aside(const std::optional<fs::path>& copy, bool on_defaults) {
    if (copy) set_aside_ = SetAside{*copy, on_defaults};
  }

  // A failed save leaves the migrated settings in memory; the migration runs again at the next start.
  void save(const Config& c) {
    if (may_save_) (void)config_save(folder_, c, sealer_, kept_seals_ ? &*kept_seals_ : nullptr);
  }

  const fs::path& folder_;
  platform::Clock& clock_;
  platform::Sealer& sealer_;
  bool may_save_;
  bool holds_clear_token_ = false;
  std::optional<Fail> copy_failure_;
  const std::string* bytes_ = nullptr;
  std::optional<SetAside> set_aside_;
  std::optional<KeptSeals> kept_seals_;
};

}  // namespace

LoadedConfig config_load(const fs::path& folder, platform::Clock& clock, platform::Sealer& sealer) {
  auto bytes = platform::read_file(folder / kConfigFile);
  if (!bytes) {
    // The file is there but could not be read: run on the defaults and never write over it.
    Loader loader(folder, clock, sealer, /*may_save=*/false);
    Config c = records::config_default();
    loader.migrate(c);
    return {std::move(c), std::move(bytes).error(), std::nullopt, std::nullopt};
  }
  Loader loader(folder, clock, sealer, /*may_save=*/true);
  Config c = *bytes ? loader.read_or_recover(**bytes) : records::config_default();
  loader.migrate(c);
  return {std::move(c), loader.copy_failure(), loader.set_aside(), loader.kept_seals()};
}

}  // namespace zt::config
