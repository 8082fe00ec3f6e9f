/*
 * Tests the updater from its parsers up to an installer that really starts. UpdateFlow builds a
 * service whose hooks and log append to two vectors under one mutex, so a test acts on the service
 * and then drains what was sent. UpdateServer adds a loopback TLS server and a signing key; its
 * usual path is to answer the manifest and the download, call update_install, and compare status,
 * events, requests and the cache folder. The installer is a shell script that writes its arguments
 * to argv.txt in the fixture's temporary directory. The signing tests need the minisign program on
 * the PATH.
 */
#include "shared/updates/updates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/base64.hpp"
#include "fakes/http_server.hpp"
#include "fakes/nginx.hpp"
#include "platform/fake/pc/test_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/updates/minisign.hpp"
#include "shared/updates/semver.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes can be read back on the next line. The parent folder must exist, as a failed open is not
// reported.
void write(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// ---- update.json

TEST(Prefs, ReadsWhatIsThereAndRefusesTheFileWholeWhenAnythingFollowsTheObject) {
  // Prefs lists skip before seen, the reverse of some inputs here: seen 0.7.1 with skip 0.8.0
  // becomes {"0.8.0", "0.7.1"}. Unknown keys and trailing white space are accepted. A second
  // object or a stray x after the first one costs even the good skip before it, and so does a skip
  // that is a number.
  const std::vector<std::pair<std::string, Prefs>> cases = {
      {R"({"seen": "0.7.1"})", {"", "0.7.1"}},
      {R"({"seen":"0.7.1","skip":"0.8.0","other":[1]})", {"0.8.0", "0.7.1"}},
      {"{\"skip\":\"1.0.0\"}\n  \n", {"1.0.0", ""}},
      {R"({"skip":"1.0.0"} {"seen":"2"})", {}},
      {R"({"skip":"1.0.0"}x)", {}},
      {R"({"skip":5})", {}},
      {"[]", {}},
      {"", {}},
      {"<html>", {}},
  };
  for (const auto& [text, prefs] : cases) EXPECT_EQ(parse_prefs(text), prefs) << text;
  // Pins the exact layout, with no newline at the end, and the escaping: the quote inside 0.7."2
  // must come out with a backslash before it.
  EXPECT_EQ(prefs_text({"0.8.0", "0.7.\"2"}), "{\n  \"skip\": \"0.8.0\",\n  \"seen\": \"0.7.\\\"2\"\n}");
}

// The hooks and the log capture this fixture, so a service must not outlive it. Tests keep theirs
// in local variables, which are gone before the fixture's members are destroyed.
class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow() {
    // The catalogue belongs to the process and not to the fixture, so it is reset before the texts
    // are added. Tests match some of these texts word for word, such as "Update check failed: "
    // and "No build for linux-x86_64".
    i18n::i18n_reset_for_tests();
    EXPECT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"updates": {
      "check_failed": "Update check failed: {error}", "downloading": "Downloading update {version}",
      "installing": "Installing update {version}, the app will restart",
      "no_platform": "No build for {platform}"}})")
                    .has_value());
    i18n::i18n_set_lang(i18n::Lang::en);
  }

  std::unique_ptr<UpdateService> service(UpdaterSettings updater = {}) {
    Config config;
    config.dir = dir.path();
    config.version = "0.7.2";
    config.history_url = "https://127.0.0.1:1/stream/history.json";
    // Every service of one test gets a token of the same stop source, so a single request_stop on
    // `end` reaches them all.
    config.end = end.get_token();
    config.log = [this](std::string_view kind, const std::string& text) {
      // The update task and the threads some tests start can log or emit while the test's own
      // thread reads, so both vectors are touched under this mutex alone.
      std::lock_guard lock(mutex);
      log.push_back(std::string(kind) + " " + text);
    };
    // Keeps the updater's version equal to the one in Config unless a test has set its own.
    if (updater.current_version.empty()) updater.current_version = "0.7.2";
    UpdateHooks hooks;
    hooks.emit_main = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex);
      // The flag is cleared before the throw, so the next install gets through. The event is not
      // recorded in that case, because the throw comes before push_back.
      if (throw_at_installing && payload.find(R"("state":"installing")") != std::string::npos) {
        throw_at_installing = false;
        throw std::runtime_error("out of something");
      }
      // The stop is requested inside the "installing" event, which is the last moment before the
      // installer would start. The event itself is still recorded. Stop callbacks run on this
      // thread while the mutex is held, so none of them may emit or log.
      if (end_at_installing && payload.find(R"("state":"installing")") != std::string::npos)
        end.request_stop();
      events.push_back(std::string(event) + " " + payload);
    };
    hooks.stop_all_effects = [this] {
      std::lock_guard lock(mutex);
      events.push_back("stop_all_effects");
    };
    // Records the code and returns, so the test process lives on. That is why tests can still ask
    // the service for its state after "exit 0".
    hooks.exit = [this](int code) {
      std::lock_guard lock(mutex);
      events.push_back("exit " + std::to_string(code));
    };
    return std::make_unique<UpdateService>(config, updater, clock, hooks);
  }
  // Hands over the events and leaves the vector empty, so a call returns what came since the
  // previous call. Tests also call it just to discard what a setup step sent.
  std::vector<std::string> taken_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::vector<std::string> taken_log() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }

  // Declared first, so it is destroyed after the other members. It also exists before the members
  // of a derived fixture, whose signer writes its keys below it.
  platform::fake::TempDir dir;
  // Manual mode: time on this clock moves when a test calls advance, so delays of minutes can be
  // tested at once.
  platform::fake::TestClock clock{platform::fake::TestClock::Mode::manual};
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::string> log;
  bool throw_at_installing = false;  // once: a failure no path of the install expects
  // The program's end, and whether it begins the moment the download is complete.
  std::stop_source end;
  bool end_at_installing = false;
};

// mark_version_seen returns the version seen before and then records the running one, so the order
// of the calls matters: each result depends on the file the step before it left.
TEST_F(UpdateFlow, SeenVersionOfAFirstInstallAnOlderOneAndTheSkipItClears) {
  auto s = service();
  // A first installation: nothing was seen, and update.json appears.
  EXPECT_EQ(s->mark_version_seen(), "");
  EXPECT_EQ(read(dir / "update.json"), "{\n  \"skip\": \"\",\n  \"seen\": \"0.7.2\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "update.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Settings without update.json: an installation from before update.json.
  fs::remove(dir / "update.json");
  // The settings hold an empty object, so the 0.3.11 expected next comes from the file being there
  // and not from a version inside it.
  write(dir / "config.json", "{}");
  EXPECT_EQ(s->mark_version_seen(), "0.3.11");
  // The call before this one recorded 0.7.2, so the old installation is reported once.
  EXPECT_EQ(s->mark_version_seen(), "0.7.2");

  // A skip of the running version is cleared; another is kept.
  s->update_prefs_rw({"0.7.2", "0.7.1"});
  // Before the call the file holds skip 0.7.2 and seen 0.7.1. The call returns 0.7.1, then drops
  // the skip because it equals the running version, and stores 0.7.2 as seen.
  EXPECT_EQ(s->mark_version_seen(), "0.7.1");
  EXPECT_EQ(s->update_prefs_read(), (Prefs{"", "0.7.2"}));
  s->update_prefs_rw({"0.9.0", "0.7.1"});
  (void)s->mark_version_seen();
  EXPECT_EQ(s->update_prefs_read(), (Prefs{"0.9.0", "0.7.2"}));
}

TEST(SemVer, OrdersAsSemanticVersionsDo) {
  // The left version must sort below the right one. Numbers compare as numbers: 0.10.0 is above
  // 0.9.9 and beta.11 above beta.2, though comparing the text would give the opposite.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"0.7.2", "0.7.3"},
      {"0.9.9", "0.10.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.7.2", "1.0.0"},
  };
  for (const auto& [a, b] : ascending) {
    ASSERT_TRUE(parse_semver(a) && parse_semver(b)) << a << " " << b;
    EXPECT_LT(compare_semver(*parse_semver(a), *parse_semver(b)), 0) << a << " < " << b;
    // The swapped pair must give the opposite sign, which catches a comparison that is right in
    // one direction and wrong in the other.
    EXPECT_GT(compare_semver(*parse_semver(b), *parse_semver(a)), 0) << b << " > " << a;
  }
  // What follows the plus sign takes no part in the order, so two different builds of 1.0.0
  // compare as equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.1"), *parse_semver("1.0.0+other")), 0);
  // Covers too few and too many parts, leading zeros (also in a pre-release number, as in
  // 1.0.0-01), an empty pre-release, an empty part, letters and empty text.
  for (std::string bad : {"0.7", "1", "01.0.0", "1.0.0-", "1.0.0-01", "x.y.z", "1.0.0.0", "", "1..0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// ---- signatures made by Debian's minisign

struct Signer {
  // Makes a fresh key pair in its own folder. -W leaves the secret key without a password, so that
  // neither this command nor sign stops to ask for one.
  explicit Signer(const fs::path& folder) : dir(folder) {
    fs::create_directories(dir);
    EXPECT_EQ(std::system(("minisign -G -W -p " + (dir / "key.pub").string() + " -s " +
                           (dir / "key.sec").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  // The base64 of the signature file's text, as a manifest carries it.
  std::string sign(const std::string& data, const std::string& comment, bool legacy = false) {
    // Each call overwrites the same file and the same signature next to it, so the result is
    // returned as text and does not depend on the files afterwards.
    write(dir / "file", data);
    // The comment is put between single quotes for the shell, so it must not contain one. It
    // becomes the trusted comment, which the signature covers and which carries the version.
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                          (dir / "key.sec").string() + " -m " + (dir / "file").string() + " -t '" + comment +
                          "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return base64_encode(read(dir / "file.minisig"));
  }
  std::string public_key() { return read(dir / "key.pub"); }
  fs::path dir;
};

TEST_F(UpdateFlow, SignaturesVerifyOnlyForTheRightKeyBytesAndVersion) {
  Signer signer(dir / "keys");
  Signer other(dir / "other");
  const std::string data = "#!/bin/sh\necho installer\n";
  auto key = read_minisign_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  // The key line alone and the base64 of the key file read the same.
  const std::string key_line = signer.public_key().substr(signer.public_key().find('\n') + 1);
  // The key file opens with a comment line. Cutting after its first newline leaves the encoded
  // key, and that alone must be enough.
  EXPECT_TRUE(read_minisign_key(key_line));
  EXPECT_TRUE(read_minisign_key(base64_encode(signer.public_key())));
  EXPECT_FALSE(read_minisign_key("not a key"));

  // Runs every check for both forms minisign can write: its default one and the one that -l asks
  // for.
  for (bool legacy : {false, true}) {
    auto text = base64_decode(signer.sign(data, "version:0.7.3", legacy));
    ASSERT_TRUE(text);
    auto comment = verify_minisign(data, *text, *key);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(trusted_comment_version(*comment), "0.7.3");

    std::string flipped = data;
    // Flips the lowest bit of the fourth byte, so "#!/bin/sh" becomes "#!/cin/sh". The length
    // stays the same, so a check of the size would not notice.
    flipped[3] ^= 1;
    EXPECT_FALSE(verify_minisign(flipped, *text, *key));
    // Same data and same comment, signed with a different key pair: the key is the sole thing
    // wrong.
    auto foreign = base64_decode(other.sign(data, "version:0.7.3", legacy));
    EXPECT_FALSE(verify_minisign(data, *foreign, *key));
    // A trusted comment swapped in without its global signature.
    std::string swapped = *text;
    // 13 is the length of "version:0.7.3". The signature of the data still matches after the swap,
    // so the refusal has to come from the signature that covers the comment.
    swapped.replace(swapped.find("version:0.7.3"), 13, "version:0.7.4");
    EXPECT_FALSE(verify_minisign(data, swapped, *key));
  }
  // The version may follow other fields, but its name must begin a field: "myversion:1.2.3" on the
  // next line yields nothing.
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x version:1.2.3"), "1.2.3");
  EXPECT_EQ(trusted_comment_version("myversion:1.2.3"), "");
}

// ---- the flow over a loopback TLS server

class UpdateServer : public UpdateFlow {
 protected:
  // The base is built first, so `dir` is ready when the signer makes its keys. The certificates
  // are declared before the server because its constructor uses them; members are built in the
  // order of their declaration, not of this list.
  UpdateServer()
      : certs(fakes::make_test_certificates()),
        server(certs.server_cert, certs.server_key),
        signer(dir / "keys") {}

  UpdaterSettings settings() {
    UpdaterSettings u;
    u.endpoint = server.base_url() + "/stream/latest.json";
    u.public_key = signer.public_key();
    u.current_version = "0.7.2";
    u.ca_file = certs.ca_file.string();
    u.cache_dir = (dir / "cache").string();
    // Short enough for the stall test to end soon. The handler that goes silent after announcing
    // its length stays quiet for about twice this time.
    u.stall_timeout = 1500ms;
    // The installer's argument list must end with this program and its arguments, after a "--".
    u.program = "/usr/bin/zav-tiller";
    u.program_args = {"--minimized"};
    u.program_args_given = true;
    return u;
  }
  std::string manifest(const std::string& version, const std::string& signature,
                       const std::string& path = "/dl") {
    // The pieces are pasted into the JSON without escaping, so versions, paths and signatures must
    // not contain quotes or backslashes. Base64 has neither.
    return R"({"version":")" + version + R"(","notes":"- faster","platforms":{"linux-x86_64":{"url":")" +
           server.base_url() + path + R"(","signature":")" + signature + R"("}}})";
  }
  // A signed installer that writes down its argument vector.
  std::string installer() {
    // Writes one argument per line. The shell creates argv.txt before the loop runs, so the file
    // can exist while still empty, and tests wait a little after it appears. The path stands
    // unquoted in the script and so must not contain spaces.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (dir / "argv.txt").string() +
           "\n";
  }

  fakes::TestCertificates certs;
  fakes::FakeHttpServer server;
  Signer signer;
};

TEST_F(UpdateServer, AnnouncesANewerReleaseAndLeavesTheStatusAloneWhenNothingOrAFailureComes) {
  auto s = service(settings());
  // A signature no key made is enough here: a check announces the release, and the signature is
  // verified when the installer is downloaded.
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", "c2ln"));
  s->check_for_update();
  EXPECT_EQ(s->current_update_status().state, "available");
  EXPECT_EQ(s->current_update_status().version, "0.7.3");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
  (void)taken_events();

  // Nothing newer (204, or the same version), then a failure: "available" stays; one log line.
  server.answer("GET", "/stream/latest.json", 204, "");
  s->check_for_update();
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.2", "c2ln"));
  s->check_for_update();
  server.answer("GET", "/stream/latest.json", 500, "oops");
  s->check_for_update();
  EXPECT_EQ(s->current_update_status().state, "available");
  EXPECT_TRUE(taken_events().empty());
  const auto lines = taken_log();
  // Three checks ran since the last line was possible: the 204 and the equal version log nothing,
  // and the 500 gives the single line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("info Update check failed: ")) << lines[0];
  EXPECT_EQ(s->pending_update()->version, "0.7.3");
}

TEST_F(UpdateServer, BadManifestsAreCheckFailures) {
  auto s = service(settings());
  // Each body arrives with status 200, so its content alone causes the failure. The last one is
  // ten bytes over the limit for a manifest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "Could not fetch a valid release JSON from the remote"},
      {R"({"version":"seven","platforms":{}})", "not a semantic version"},
      {R"({"version":"0.8.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"y"}}})",
       "No build for linux-x86_64"},
      {std::string(kMaxManifestBytes + 10, ' '), "larger than allowed"},
  };
  for (const auto& [body, text] : cases) {
    server.answer("GET", "/stream/latest.json", 200, body);
    // The check's caller gets the very line the feed shows.
    const auto failure = s->check_for_update();
    const auto lines = taken_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
    ASSERT_TRUE(failure);
    // A log line is the kind, a space and the text. Cutting after the first space removes "info "
    // and leaves what the caller must have received.
    EXPECT_EQ(*failure, lines[0].substr(lines[0].find(' ') + 1)) << lines[0];
  }
  EXPECT_EQ(s->current_update_status().state, "idle");
  EXPECT_FALSE(s->pending_update());
}

TEST_F(UpdateServer, ASkippedReleaseIsHeldUnannouncedAndStillInstallsWithTheInstallersArguments) {
  auto s = service(settings());
  const std::string body = installer();
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign(body, "version:0.7.3")));
  server.answer("GET", "/dl", 200, body, "application/octet-stream");
  // The skip has to be stored before the check, since the check compares the release it finds with
  // it. The release becomes pending all the same, so the install below has something to work on.
  s->update_prefs_rw({"0.7.3", ""});
  s->check_for_update();
  EXPECT_EQ(s->current_update_status().state, "idle");
  ASSERT_TRUE(s->pending_update());

  s->update_install();
  const auto sent = taken_events();
  // At least one "downloading" event and the three closing ones. This also keeps the index size()
  // - 3 below from wrapping around.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_TRUE(
      sent.front().starts_with(R"(update {"state":"downloading","version":"0.7.3","notes":"- faster")"));
  EXPECT_EQ(
      sent[sent.size() - 3],
      R"(update {"state":"installing","version":"0.7.3","notes":"- faster","detail":"","progress":1.0})");
  // Order matters: the effects are stopped after "installing" is announced and before the program
  // is asked to exit.
  EXPECT_EQ(sent[sent.size() - 2], "stop_all_effects");
  EXPECT_EQ(sent.back(), "exit 0");
  EXPECT_TRUE(s->update_installing());
  // Only one check: the held release was installed without another.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("accept"), "application/octet-stream");

  // Waits up to 2 seconds (200 times 10 ms) for the script to create its file, then 50 ms more for
  // it to write the lines.
  for (int i = 0; i < 200 && !fs::exists(dir / "argv.txt"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read(dir / "argv.txt"),
            "--passive\n--after\n" + std::to_string(::getpid()) + "\n--\n/usr/bin/zav-tiller\n--minimized\n");
  // The installer opened its file: its folder is gone.
  EXPECT_TRUE(fs::is_empty(dir / "cache"));
  // Collects installers that have finished, so they do not stay behind as zombies of the test
  // process. WNOHANG returns 0 for a child still running, which ends the loop without waiting.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(UpdateServer, TheVerifiedInstallerIsTheUsersAloneAndItsFolderGoesWithIt) {
  const std::string body = installer();
  const Release release{"0.7.3", "", server.base_url() + "/dl", signer.sign(body, "version:0.7.3")};
  server.answer("GET", "/dl", 200, body, "application/octet-stream");
  const Updater updater = Updater::obtain(settings()).value();
  fs::path folder;
  {
    auto downloaded = updater.download(release, [](std::uint64_t, std::optional<std::uint64_t>) {});
    ASSERT_TRUE(downloaded) << downloaded.error();
    // Copies the path out of the inner block. The download owns its folder and removes it when the
    // block ends, and the path is needed to check that.
    folder = downloaded->folder();
    EXPECT_EQ(folder.parent_path(), dir / "cache");
    EXPECT_EQ(read(downloaded->file()), body);
    for (const fs::path& path : {folder, downloaded->file()}) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // The owner needs the execute bit on the folder to enter it and on the file to run it; no
      // one else gets any access.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
  }
  EXPECT_FALSE(fs::exists(folder));  // not installed: removed with it

  // What earlier runs left goes at the next start; other files of the cache stay.
  fs::create_directories(dir / "cache" / "update-Ab12Cd" / "deep");
  // The leftover holds a file and a nested folder, so removing it has to be recursive.
  write(dir / "cache" / "update-Ab12Cd" / "installer", "x");
  write(dir / "cache" / "thumbnails", "kept");
  // Building the service is what cleans up; no check or install is called. The file "thumbnails"
  // in the same cache must survive, so the cleaning cannot simply empty the cache.
  auto s = service(settings());
  EXPECT_FALSE(fs::exists(dir / "cache" / "update-Ab12Cd"));
  EXPECT_EQ(read(dir / "cache" / "thumbnails"), "kept");
}

TEST_F(UpdateServer, EndlessAndOversizedDownloadsAreRefusedWithNothingInstalledOrLeft) {
  const std::string body = installer();
  UpdaterSettings small = settings();
  // The cap is 65536 bytes. The last case sends 65537, the smallest size that must be refused.
  small.max_download_bytes = 64 * 1024;
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
  };
  // The handlers run on the server's threads and hold references to this flag. Clearing it after
  // the loop lets a body still being sent come to an end.
  std::atomic<bool> serving{true};
  const Case cases[] = {
      {"endless chunked body",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/octet-stream",
                                          [&](std::size_t, httplib::DataSink& sink) {
                                            const std::string piece(16 * 1024, 'x');
                                            // Four pieces of 16 KiB reach the cap exactly and the
                                            // fifth exceeds it. With no length announced, the
                                            // client has to count what it receives. The write
                                            // fails once the client has gone, which ends the body.
                                            return serving.load() && sink.write(piece.data(), piece.size());
                                          });
       }},
      {"announced above the cap, then silent",
       [&](const httplib::Request&, httplib::Response& res) {
         // Announces 1 GiB but sends 100 bytes. The silence lasts up to 3 seconds, longer than the
         // client's stall timeout of 1500 ms, so a client that ignored the length would report a
         // stall.
         res.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                                  [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    const std::string piece(100, 'x');
                                    sink.write(piece.data(), piece.size());
                                    // Silent until the client goes: a client that waited for the body
                                    // would fail on the stall instead.
                                    for (int i = 0; i < 300 && serving.load() && sink.is_writable(); ++i)
                                      std::this_thread::sleep_for(10ms);
                                    return false;
                                  });
       }},
      {"a correct length one byte above the cap",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_content(std::string(64 * 1024 + 1, 'x'), "application/octet-stream");
       }},
  };
  for (const Case& c : cases) {
    // A new service for each case, so the error and the pending release of the case before cannot
    // satisfy the checks below.
    auto s = service(small);
    server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign(body, "version:0.7.3")));
    server.route("GET", "/dl", c.handler);
    s->update_install();
    const UpdateStatus status = s->current_update_status();
    EXPECT_EQ(status.state, "error") << c.name;
    // "larger than allowed", not the stall: an announced length above the cap ends it at once.
    EXPECT_NE(status.detail.find("larger than allowed"), std::string::npos)
        << c.name << ": " << status.detail;
    EXPECT_FALSE(s->update_installing()) << c.name;
    // is_empty throws when the path is missing, so this also requires that the cache folder itself
    // was left standing.
    EXPECT_TRUE(fs::is_empty(dir / "cache")) << c.name;
    for (const auto& e : taken_events()) EXPECT_NE(e, "exit 0") << c.name;
  }
  serving.store(false);
  EXPECT_FALSE(fs::exists(dir / "argv.txt"));
}

TEST_F(UpdateServer, AnInstallThatThrowsEndsInErrorAndTheNextOneRuns) {
  const std::string body = installer();
  auto s = service(settings());
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign(body, "version:0.7.3")));
  server.answer("GET", "/dl", 200, body, "application/octet-stream");
  throw_at_installing = true;
  s->update_install();
  EXPECT_EQ(s->current_update_status().state, "error");
  // The text of the exception becomes the detail shown to the user.
  EXPECT_EQ(s->current_update_status().detail, "out of something");
  EXPECT_FALSE(s->update_installing());
  EXPECT_TRUE(fs::is_empty(dir / "cache"));
  // Not left "running": the next install goes through.
  s->update_install();
  const auto sent = taken_events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "exit 0");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(UpdateServer, ProgressFollowsContentLengthOnly) {
  const std::string body = installer();
  const std::string signature = signer.sign(body, "version:0.7.3");
  // Leaves out the "downloading" event at 0, which is sent before any byte arrives. The closing
  // brace in the pattern matters: without it, a progress of 0.05 would match 0.0 and be dropped.
  auto progress_events = [](const std::vector<std::string>& sent) {
    std::vector<std::string> out;
    for (const auto& e : sent) {
      if (e.find(R"("state":"downloading")") != std::string::npos &&
          e.find(R"("progress":0.0})") == std::string::npos)
        out.push_back(e);
    }
    return out;
  };
  // Chunked: no Content-Length, so no progress.
  {
    auto s = service(settings());
    server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signature));
    server.route("GET", "/dl", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
    });
    s->update_install();
    EXPECT_TRUE(progress_events(taken_events()).empty());
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // A length of 0: no progress (and an empty installer, which fails its signature).
  {
    auto s = service(settings());
    // Replaces the download alone. The manifest set in the first block is still served, and this
    // new service asks for it again.
    server.answer("GET", "/dl", 200, "", "application/octet-stream");
    s->update_install();
    EXPECT_TRUE(progress_events(taken_events()).empty());
    EXPECT_EQ(s->current_update_status().state, "error");
  }
  // With its length: the last event is at 1.
  {
    auto s = service(settings());
    server.answer("GET", "/dl", 200, body, "application/octet-stream");
    s->update_install();
    const auto progress = progress_events(taken_events());
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find(R"("progress":1.0})"), std::string::npos) << progress.back();
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

TEST_F(UpdateServer, AFailedDownloadEndsInErrorWithTheVersionKeptAndNothingInstalling) {
  const std::string body = installer();
  struct Case {
    std::string name;
    std::string signature;
    int status;
    std::string detail;
  };
  // The first two are signed with the right key, so their refusal rests on the version in the
  // trusted comment. The third has the right version under another key, and the last a good
  // signature with a failing HTTP status.
  const std::vector<Case> cases = {
      {"wrong version", signer.sign(body, "version:0.7.4"), 200, "for version 0.7.4, not 0.7.3"},
      {"no version", signer.sign(body, "built by ci"), 200, "names no version"},
      {"other key", Signer(dir / "other").sign(body, "version:0.7.3"), 200, "another key"},
      {"missing", signer.sign(body, "version:0.7.3"), 404, "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    auto s = service(settings());
    server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", c.signature));
    server.answer("GET", "/dl", c.status, body, "application/octet-stream");
    s->update_install();
    const UpdateStatus status = s->current_update_status();
    EXPECT_EQ(status.state, "error") << c.name;
    EXPECT_EQ(status.version, "0.7.3") << c.name;
    EXPECT_NE(status.detail.find(c.detail), std::string::npos) << c.name << ": " << status.detail;
    EXPECT_FALSE(s->update_installing()) << c.name;
    // The release stays pending after the failure, so what was found is not lost with the
    // download.
    EXPECT_TRUE(s->pending_update()) << c.name;
    for (const auto& e : taken_events()) EXPECT_NE(e, "exit 0") << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "argv.txt"));
}

TEST_F(UpdateServer, AnInstallThatCannotStartEndsInErrorAndTheProgramGoesOn) {
  // Signed, but no program the system can start (no "#!" line, no binary).
  const std::string body = "echo not a program\n";
  auto s = service(settings());
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign(body, "version:0.7.3")));
  server.answer("GET", "/dl", 200, body, "application/octet-stream");
  s->update_install();
  const UpdateStatus status = s->current_update_status();
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(status.detail.find("did not start"), std::string::npos) << status.detail;
  EXPECT_FALSE(s->update_installing());
  const auto sent = taken_events();
  // "installing" is announced before the start is tried, so it is expected even here. The effects
  // and the program are stopped after a start that worked, so neither event may appear.
  EXPECT_TRUE(std::ranges::any_of(
      sent, [](const std::string& e) { return e.find(R"("state":"installing")") != std::string::npos; }));
  for (const auto& e : sent) EXPECT_TRUE(e != "exit 0" && e != "stop_all_effects") << e;
  EXPECT_TRUE(fs::is_empty(dir / "cache"));

  // The installer's folder cannot be made (a file stands where it goes): the download fails.
  fs::remove_all(dir / "cache");
  // A folder cannot be made below a plain file whatever the user's rights, so this also fails when
  // the tests run as root, where removing write permission would not.
  std::ofstream(dir / "cache") << "x";
  s->update_install();
  EXPECT_EQ(s->current_update_status().state, "error");
  // The state was already "error" from the first install, so the detail is what proves that the
  // second one ran and why it failed.
  EXPECT_NE(s->current_update_status().detail.find("folder could not be made"), std::string::npos);
  EXPECT_FALSE(s->update_installing());
}

TEST_F(UpdateServer, AServerThatGoesQuietEndsTheDownloadInError) {
  auto s = service(settings());
  // The signature does not fit the download, and need not: the body is never complete, so it is
  // not reached.
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign("x", "version:0.7.3")));
  server.stall("GET", "/dl", "#!/bin/sh\n");
  // Real time, since the fixture's manual clock is not advanced here. The lower bound below shows
  // that the timeout ended the download and not an earlier failure.
  const auto started = std::chrono::steady_clock::now();
  s->update_install();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(s->current_update_status().state, "error");
  EXPECT_NE(s->current_update_status().detail.find("nothing for too long"), std::string::npos);
  server.release_stalls();
}

TEST_F(UpdateServer, OnceTheEndHasBegunNoInstallerStartsAndNothingIsAsked) {
  auto s = service(settings());
  const std::string body = installer();
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign(body, "version:0.7.3")));
  server.answer("GET", "/dl", 200, body, "application/octet-stream");
  // The streamer quits as the download completes, just before the installer would start.
  end_at_installing = true;
  s->update_install();
  const auto sent = taken_events();
  EXPECT_EQ(std::ranges::count(sent, "exit 0"), 0) << ::testing::PrintToString(sent);
  EXPECT_EQ(std::ranges::count(sent, "stop_all_effects"), 0);
  EXPECT_FALSE(s->update_installing());
  EXPECT_TRUE(fs::is_empty(dir / "cache"));  // the download went with the refusal
  const std::size_t asked = server.requests().size();
  // One request for the manifest and one for the installer: the end came after the download, so
  // both had been made.
  EXPECT_EQ(asked, 2u);
  s->update_install();
  EXPECT_EQ(s->update_check(), std::nullopt);
  // With delays of zero, the silence checked below cannot be explained by a task still waiting for
  // its first look.
  s->start_update_task(0ms, 0ms);
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_TRUE(taken_events().empty());
}

TEST_F(UpdateServer, TheEndCutsADownloadAndAHistoryThatStall) {
  UpdaterSettings slow = settings();
  slow.stall_timeout = 60s;  // only the end can cut them short
  auto s = service(slow);
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", signer.sign("x", "version:0.7.3")));
  server.stall("GET", "/dl", "#!/bin/sh\n");
  server.stall("GET", "/stream/history.json", "[");
  std::atomic<bool> installed{false};
  std::thread install([&] {
    s->update_install();
    installed = true;
  });
  std::thread history([&] {
    // The history fetch is no method of the service, so it gets the service's stop token by hand.
    // That token follows `end`, as the install does.
    EXPECT_FALSE(fetch_release_history(server.base_url() + "/stream/history.json", certs.ca_file.string(),
                                       s->stop_token()));
  });
  // Waits for the manifest, the stalled download and the stalled history, three requests in all,
  // so that the stop arrives while both threads are held by the server.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       server.requests().size() < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requests().size(), 3u);
  const auto ended = std::chrono::steady_clock::now();
  end.request_stop();
  install.join();
  history.join();
  // Far below the 60 seconds of the stall timeout, so a pass means that the stop cut both
  // transfers short.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 10s);
  EXPECT_FALSE(s->update_installing());
  EXPECT_EQ(std::ranges::count(taken_events(), "exit 0"), 0);
  server.release_stalls();
}

TEST_F(UpdateServer, TheTaskLooksAfter8sThenEvery1800sAfterTheLookEnds) {
  auto s = service(settings());
  server.answer("GET", "/stream/latest.json", 204, "");
  s->start_update_task();
  // Waits until the task sleeps on the clock. Advancing before that would leave open from which
  // moment its delay counts.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(7999ms);
  // A short real pause gives a look that came too early the chance to reach the server before the
  // count is checked.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(server.requests().size(), 0u);
  clock.advance(1ms);
  for (int i = 0; i < 500 && server.requests().size() < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.requests().size(), 1u);
  // The task must be asleep again before time moves on, because the 1800 seconds count from the
  // end of the look. 1799 s must not be enough, and one more second must be.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(1799s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(server.requests().size(), 1u);
  clock.advance(1s);
  for (int i = 0; i < 500 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdateServer, ChecksDoNothingWhileDownloadingAndACheckClearsTheSkip) {
  auto s = service(settings());
  // Sets the status by hand, so the check meets a running download without one having to be
  // served.
  s->publish_update_status({"downloading", "0.7.3", "", "", 0.0f});
  s->check_for_update();
  EXPECT_TRUE(server.requests().empty());

  auto fresh = service(settings());
  server.answer("GET", "/stream/latest.json", 200, manifest("0.7.3", "c2ln"));
  fresh->skip_version("0.7.3");
  EXPECT_EQ(taken_events().back(),
            R"(update {"state":"idle","version":"","notes":"","detail":"","progress":0.0})");
  // Unlike check_for_update, which respects a stored skip, this check removes it first, so the
  // version skipped just above is announced again.
  fresh->update_check();
  EXPECT_EQ(fresh->update_prefs_read().skip, "");
  EXPECT_EQ(fresh->current_update_status().state, "available");
}

TEST_F(UpdateServer, AnEndpointThatIsNotHttpsIsAConfigurationError) {
  UpdaterSettings u = settings();
  u.endpoint = "http://127.0.0.1:1/stream/latest.json";
  auto s = service(u);
  s->check_for_update();
  EXPECT_EQ(s->current_update_status().state, "error");
  EXPECT_EQ(s->current_update_status().detail,
            "The configured updater endpoint must use a secure protocol like `https`.");
  // A wrong endpoint goes to the status and not to the log, the reverse of a failed request, which
  // is logged and leaves the status as it was.
  EXPECT_TRUE(taken_log().empty());
}

TEST_F(UpdateServer, TheHistoryIsAnyJsonValueAndAnHtmlPageIsAFailure) {
  server.answer("GET", "/stream/history.json", 200, R"([{"version":"0.7.2","changes":["a"]}])");
  auto history = fetch_release_history(server.base_url() + "/stream/history.json", certs.ca_file.string());
  ASSERT_TRUE(history) << history.error();
  EXPECT_TRUE(history->is_array());
  EXPECT_EQ(server.requests().back().header("accept-language"), "en");
  server.answer("GET", "/stream/history.json", 200, "<html>hi</html>", "text/html");
  EXPECT_FALSE(fetch_release_history(server.base_url() + "/stream/history.json", certs.ca_file.string()));
  // The body is valid JSON on purpose: the status alone has to make this a failure.
  server.answer("GET", "/stream/history.json", 404, "[]");
  EXPECT_FALSE(fetch_release_history(server.base_url() + "/stream/history.json", certs.ca_file.string()));
}

TEST_F(UpdateServer, DebiansNginxServesTheManifestTheHistoryAndASlowSignedDownload) {
  fs::create_directories(dir / "www" / "stream");
  // The long line is a shell comment, so the script still runs while the download grows past 400
  // KiB and arrives in several pieces.
  const std::string body = installer() + "# " + std::string(400 * 1024, 'x') + "\n";
  write(dir / "www" / "installer.sh", body);
  fakes::NginxServer nginx(dir / "www", certs, 1 << 20);
  // Written after nginx has started, because the manifest contains the server's own address.
  write(dir / "www" / "stream" / "latest.json",
        R"({"version":"0.7.3","notes":"- faster","platforms":{"linux-x86_64":{"url":")" + nginx.base_url() +
            R"(/slow/installer.sh","signature":")" + signer.sign(body, "version:0.7.3") + R"("}}})");
  write(dir / "www" / "stream" / "history.json", R"([{"version":"0.7.3","date":"2025-04-01","changes":[]}])");

  UpdaterSettings u = settings();
  u.endpoint = nginx.base_url() + "/none";
  auto none = service(u);
  none->check_for_update();
  EXPECT_FALSE(none->pending_update());
  EXPECT_TRUE(taken_events().empty());

  u.endpoint = nginx.base_url() + "/stream/latest.json";
  auto s = service(u);
  s->check_for_update();
  EXPECT_EQ(s->current_update_status().state, "available");
  auto history = fetch_release_history(nginx.base_url() + "/stream/history.json", certs.ca_file.string());
  ASSERT_TRUE(history) << history.error();
  EXPECT_TRUE(history->is_array());

  (void)taken_events();
  s->update_install();
  std::vector<double> progress;
  for (const auto& e : taken_events()) {
    const auto at = e.find(R"("progress":)");
    if (e.find(R"("state":"downloading")") != std::string::npos && at != std::string::npos) {
      // 11 is the length of "progress": with its quotes and colon. stod reads the number and stops
      // at the closing brace.
      progress.push_back(std::stod(e.substr(at + 11)));
    }
  }
  ASSERT_GT(progress.size(), 3u);  // the first "downloading" at 0, then one per piece
  // Equal neighbours are allowed; a step backwards is not.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(s->update_installing());
  for (int i = 0; i < 200 && !fs::exists(dir / "argv.txt"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(read(dir / "argv.txt").starts_with("--passive\n--after\n"));
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace zt::updates
