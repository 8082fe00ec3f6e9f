// The root record and its entry points.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

// Compiles the five readers of the root record and wraps them as named entry points. The wrappers
// only forward, except config_from_text, which also requires the document to end after the record.
ZT_READ_RECORD(records::Config, )

ReadResult<Config> read_config_text(json::JsonTextReader& r) {
  return read_text<Config>(r);
}

ReadResult<Config> config_from_text(std::string_view text) {
  json::JsonTextReader r(text);
  auto config = read_text<Config>(r);
  if (!config) return config;
  // read_text stops just behind the record, so without this check text following it would go
  // unnoticed.
  if (auto end = r.end_document(); !end) return std::unexpected(std::move(end).error());
  return config;
}

ReadResult<Config> read_config_value(json::Value v) {
  return read_value<Config>(std::move(v));
}

ReadResult<Config> read_config_value_ref(const json::Value& v) {
  return read_value_ref<Config>(v);
}

ReadResult<Config> read_config_seq_value(json::Array elements) {
  return read_seq_value<Config>(std::move(elements));
}

ReadResult<Config> read_config_seq_value_ref(std::span<const json::Value> elements) {
  return read_seq_value_ref<Config>(elements);
}

}  // namespace zt::read
