#include "app/testing/app_fixture.hpp"

#include <gtest/gtest.h>

#include "embedded/app_catalogue.hpp"
#include "zav/i18n/builtin.hpp"

namespace zt::app::testing {

records::Config FakeSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void FakeSettings::read(const std::function<void(const records::Config&)>& read) const {
  std::lock_guard lock(mutex_);
  read(live_);
}

std::optional<SettingsCopy> FakeSettings::change(const std::function<bool(records::Config&)>& change) {
  std::lock_guard lock(mutex_);
  if (!change(live_)) return std::nullopt;
  return SettingsCopy{live_, ++taken_};
}

Status FakeSettings::save(const SettingsCopy& copy) {
  std::lock_guard lock(mutex_);
  if (!failures_.empty()) {
    Fail failure = std::move(failures_.front());
    failures_.pop_front();
    return std::unexpected(std::move(failure));
  }
  saved_.push_back(copy.settings);
  return ok();
}

void FakeSettings::fail_next_save(Fail failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

std::vector<records::Config> FakeSettings::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

namespace {

std::string_view catalogue_file(std::string_view name) {
  const auto* file = embedded::find(embedded::app_catalogue(), name);
  if (!file) ADD_FAILURE() << "no catalogue " << name;
  return file ? file->bytes : std::string_view("{}");
}

}  // namespace

AppFixture::AppFixture() {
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
    if (e.event == event && e.label == "main") payloads.push_back(e.payload);
  }
  return payloads;
}

}  // namespace zt::app::testing
