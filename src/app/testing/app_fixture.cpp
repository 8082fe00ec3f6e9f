/*
 * Sets up the translations and settings store behind the fixture's State, and reads back what a
 * test caused: the saved file, the log ring and the main window's events. The translations are
 * global to the process, so both the constructor and the destructor reset them, and two fixtures
 * must not overlap.
 */
#include "app/testing/app_fixture.hpp"

#include <gtest/gtest.h>

#include "embedded/app_catalogue.hpp"
#include "platform/files.hpp"
#include "zav/i18n/builtin.hpp"

namespace zt::app::testing {

namespace {

// A missing catalogue fails the test but still gives "{}", so the constructor can go on without
// touching a null pointer.
std::string_view catalogue_file(std::string_view name) {
  const auto* file = embedded::find(embedded::app_catalogue(), name);
  if (!file) ADD_FAILURE() << "no catalogue " << name;
  return file ? file->bytes : std::string_view("{}");
}

}  // namespace

// `settings` uses `fake` for its folder and sealer, so `fake` has to stay declared before it.
AppFixture::AppFixture(std::optional<Fail> read_only)
    : settings(records::Config{}, fake.root.path() / "config", fake.sealer, std::move(read_only)) {
  i18n::i18n_reset_for_tests();
  const i18n::CatalogueTriple app{catalogue_file("ru.json"), catalogue_file("uk.json"),
                                  catalogue_file("en.json")};
  auto loaded = i18n::register_catalogues(std::span(&app, 1));
  EXPECT_TRUE(loaded) << loaded.error();
  i18n::i18n_set_lang(i18n::Lang::en);
}

AppFixture::~AppFixture() {
  i18n::i18n_reset_for_tests();
}

void AppFixture::set(const std::function<void(records::Config&)>& change) {
  (void)settings.change([&](records::Config& c) {
    change(c);
    return true;
  });
}

std::optional<std::string> AppFixture::saved_text() const {
  auto text = platform::read_file(fake.root.path() / "config" / "config.json");
  EXPECT_TRUE(text) << "config.json could not be read";
  return text ? *text : std::nullopt;
}

std::optional<bool> AppFixture::saved_paused() const {
  auto text = saved_text();
  if (!text) return std::nullopt;
  // A plain text search, which needs the saved file's one space after the colon; event payloads
  // have none there.
  if (text->find("\"paused\": true") != std::string::npos) return true;
  if (text->find("\"paused\": false") != std::string::npos) return false;
  ADD_FAILURE() << "config.json without paused: " << *text;
  return std::nullopt;
}

std::vector<std::string> AppFixture::log_texts() const {
  std::vector<std::string> texts;
  state.log.with([&](const std::deque<LogEntry>& ring) {
    for (const auto& line : ring) texts.push_back(line.text);
  });
  return texts;
}

std::vector<std::string> AppFixture::emitted(std::string_view event) const {
  std::vector<std::string> payloads;
  for (const auto& e : windows.emitted()) {
    // Events sent to windows other than "main" are left out.
    if (e.event == event && e.label == "main") payloads.push_back(e.payload);
  }
  return payloads;
}

}  // namespace zt::app::testing
