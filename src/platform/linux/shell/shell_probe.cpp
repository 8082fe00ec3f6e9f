// A small program for the shell's tests: a second process to start against the first.
//
//   shell_probe instance <runtime folder, or -<parent> for the user's folder there> <name> [args...]
//     claims the instance; prints "handed_over" and ends, or prints "primary", then one
//     "handover <working folder>|<arg>|<arg>..." line per later start, until its input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/linux/shell/unix_single_instance.hpp"

namespace {

using namespace zt::platform;

int instance(int argc, char** argv) {
  if (argc < 4) return 2;
  linux_shell::InstanceConfig config;
  config.name = argv[3];
  const std::string where = argv[2];
  config.runtime_dir = where.starts_with('-') ? std::string() : where;
  if (where.size() > 1 && where.starts_with('-')) config.fallback_parent = where.substr(1);
  shell::Handover ours{std::vector<std::string>(argv, argv + argc), {}};
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) ours.working_folder = cwd;

  linux_shell::UnixSingleInstance single(config);
  auto claim = single.claim(ours, [](shell::Handover h) {
    std::string line = "handover " + h.working_folder;
    for (const auto& a : h.args) line += "|" + a;
    std::cout << line << std::endl;
  });
  if (!claim) {
    std::cout << "failed " << claim.error().key << " " << claim.error().arg("error") << std::endl;
    return 1;
  }
  if (*claim == shell::Claim::handed_over) {
    std::cout << "handed_over" << std::endl;
    return 0;
  }
  std::cout << "primary" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "instance") return instance(argc, argv);
  std::fprintf(stderr, "usage: shell_probe instance <runtime folder|-> <name> [args...]\n");
  return 2;
}
