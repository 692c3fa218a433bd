// The README's recipe for several counters, run as it stands: each `sh` block of its section, in
// order, against a server of the test's own, with the names the recipe asks for (the folder of
// postgresql.conf, the server's name and port) set as an administrator would set them. A block
// marked `console` installs a package or starts a service: not run, but the server is started
// again where the recipe restarts it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

struct Block {
  std::string language;
  std::string text;
};

// The fenced blocks of the README's section `heading`, their indent taken off.
std::vector<Block> blocks_of(const std::string& heading) {
  std::ifstream readme(RAILWAY_README);
  std::vector<Block> blocks;
  bool inside = false;
  Block* open = nullptr;
  std::size_t indent = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == heading;
    if (!inside) continue;
    const std::size_t start = line.find_first_not_of(' ');
    const bool fence = start != std::string::npos && line.compare(start, 3, "```") == 0;
    if (open == nullptr && fence) {
      blocks.push_back({line.substr(start + 3), ""});
      open = &blocks.back();
      indent = start;
    } else if (open != nullptr && fence) {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += (line.size() > indent ? line.substr(indent) : "") + "\n";
    }
  }
  return blocks;
}

TEST(ReadmeRecipe, TheSetUpOfSeveralCountersRunsAsWritten) {
  TempDir dir;
  const std::vector<Block> blocks = blocks_of("## Several counters");
  int run = 0;
  for (const Block& block : blocks) run += block.language == "sh" ? 1 : 0;
  ASSERT_GE(run, 8) << "the recipe's blocks were not found";
  OwnServer server;
  ASSERT_TRUE(server.started());
  // The administrator's tools: sudo as root uses it, and the program on the path.
  std::filesystem::create_directories("tools");
  std::filesystem::create_directories("home");
  write_file("tools/sudo",
             "#!/bin/sh\nuser=root\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
             "    --preserve-env=*) shift ;;\n    -u) user=$2; shift 2 ;;\n    *) break ;;\n"
             "  esac\ndone\nexec runuser -u \"$user\" -- \"$@\"\n");
  std::filesystem::permissions("tools/sudo", std::filesystem::perms(0755));
  std::filesystem::create_symlink(program(), "tools/railway");
  const int port = free_tcp_port();
  const std::string names =
      "PGDATA=" + quoted(server.data()) + " DBHOST=localhost DBPORT=" + std::to_string(port) +
      " PGHOST=" + quoted(server.folder()) + " PGPORT=" + std::to_string(port) +
      " HOME=" + quoted(dir.path() + "/home") +
      " PATH=" + quoted(dir.path() + "/tools:" + std::getenv("PATH")) + " ";
  for (const Block& block : blocks) {
    if (block.language == "console") {
      if (block.text.find("systemctl restart postgresql") != std::string::npos) {
        ASSERT_TRUE(server.ctl("restart -w -m fast")) << "the server did not start again";
      }
      continue;
    }
    if (block.language != "sh") continue;
    Finished ran = run_shell(names + "sh -e", block.text, 60);
    ASSERT_EQ(ran.status, 0) << block.text << "\n" << ran.out << ran.err;
  }
  // The counter of the recipe sells, over TLS, with its own password file.
  const std::string counter = names + "RAILWAY_STORE='host=localhost port=" + std::to_string(port) +
                              " dbname=railway user=window_3 sslmode=verify-full' "
                              "RAILWAY_COUNTER=window-3 railway";
  Finished sold = run_shell(counter, saved("2021", 1, "RECIPE") + "7", 60);
  EXPECT_EQ(sold.status, 0) << sold.err;
  Finished status = run_shell(counter + " --status", "", 60);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("hold time 300 s\n"), std::string::npos) << status.out;
  EXPECT_EQ(run_sql(server.conninfo("port=" + std::to_string(port) + " dbname=railway"),
                    "SELECT encode(name, 'escape'), counter, login FROM railway.railway_reserved"),
            std::vector<std::string>{"RECIPE|window-3|window_3"});
  EXPECT_TRUE(file_exists("railway.dump"));
}

}  // namespace
