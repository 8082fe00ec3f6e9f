// Reading a game's key binds from a large settings file: Counter-Strike 2 with a 300 KB key file
// and PUBG with a 200 KB custom input line, each through the whole reader (Steam lookup, file
// read, parse, name mapping).
#include <benchmark/benchmark.h>

#include <string>

#include "ai/binds/read_binds.hpp"
#include "fakes/steam_tree.hpp"

namespace {
using zt::fakes::SteamTree;

// The file is written once before the timed loop, so building it costs nothing in the figures;
// each iteration calls the reader afresh.
void cs2_key_file(benchmark::State& state) {
  SteamTree tree;
  tree.add_account(111, 1000);
  const char* keys[] = {"w", "a", "s", "d", "MOUSE1", "MOUSE2", "SPACE", "kp_enter", "F5", "q"};
  std::string text = "\"config\"\n{\n\t\"bindings\"\n\t{\n";
  // The loop stops on size, not on a count, passing 307,200 bytes by less than one entry. The ten
  // keys come round again and again with a new command each time: i = 13 binds "d" to
  // "+command_13; slot6".
  for (int i = 0; text.size() < 300 * 1024; ++i) {
    text += "\t\t\"" + std::string(keys[i % 10]) + "\"\t\t\"+command_" + std::to_string(i) + "; slot" +
            std::to_string(i % 7) + "\"\n";
  }
  text += "\t}\n}\n";
  tree.write_account_file(111, "730/local/cfg/cs2_user_keys_0_slot0.vcfg", text, 500);
  for (auto _ : state) {
    auto report = zt::ai::binds::read_game_binds("cs2", 0);
    if (!report.found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(cs2_key_file)->Unit(benchmark::kMillisecond);

void pubg_settings_line(benchmark::State& state) {
  SteamTree tree;
  std::string line = "CustomInputSettins=(ActionKeyList=(";
  // Each entry has one action with two keys, the second carrying modifier flags, and no line break
  // is added, so the whole list stays one line.
  for (int i = 0; line.size() < 200 * 1024; ++i) {
    line += "(ActionName=\"Action" + std::to_string(i) +
            "\",Keys=((Key=Gamepad_FaceButton_Bottom),(Key=LeftShift,bShift=True,bCtrl=False))),";
  }
  // The last action left a trailing comma, so this axis entry follows as one more element.
  line += "(AxisName=\"MoveForward\",Scale=-1.000000,Keys=((Key=S))))";
  const auto folder = tree.proton_user_folder(578080);
  SteamTree::write(folder / "AppData/Local/TslGame/Saved/Config/WindowsNoEditor/GameUserSettings.ini",
                   "[/Script/TslGame.TslGameUserSettings]\r\n" + line + "\r\n");
  for (auto _ : state) {
    auto report = zt::ai::binds::read_game_binds("pubg", 0);
    // Stricter than a check that the file was found: a file that is read but yields no binds also
    // marks the run as failed.
    if (report.binds.empty()) state.SkipWithError("no binds");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(pubg_settings_line)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
