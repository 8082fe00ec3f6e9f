// Where the defaults' texts (sample rule names, reward titles) come from. They are messages of the
// interface language, but the codec sits below the translation store, so the store installs itself
// here when it is linked in; until something is installed, a text is its own key.
#pragma once

#include <string>
#include <string_view>

namespace zt::records {

using DefaultTextSource = std::string (*)(std::string_view key);

// Safe from any thread; the source is called afresh for every text.
void set_default_text_source(DefaultTextSource source) noexcept;
[[nodiscard]] std::string default_text(std::string_view key);

}  // namespace zt::records
