// Where the permission message sends the user: the installed rule when the
// program runs from an install, the source tree's rule from a build tree.
#include "link/udev_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/build_config.h"
#include "link/access_advice.h"

namespace halvor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kCopy = " /etc/udev/rules.d/ && ";

// A small file tree in a temp folder of this process alone.
class UdevRuleLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("halvor-udev-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string File(const std::string& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x\n";
    return p.string();
  }
  std::string Link(const std::string& rel, const std::string& target) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(root_ / target, p);
    return p.string();
  }
  std::string At(const std::string& rel) const { return (root_ / rel).string(); }

  // The layout CMake configures by default, with the source tree and the
  // directories udev reads inside the temp tree.
  InstallLayout Layout() const {
    return {"bin",
            "lib/udev/rules.d",
            At("src/packaging/70-halvor.rules"),
            {At("etc/udev/rules.d"), At("usr/local/lib/udev/rules.d"), At("usr/lib/udev/rules.d"),
             At("lib/udev/rules.d")}};
  }

  fs::path root_;
};

TEST_F(UdevRuleLocation, InstalledWhereUdevLooks_OnlyAReloadIsNeeded) {
  const std::string exe = File("usr/bin/halvor-cli");
  const std::string rule = File("usr/lib/udev/rules.d/70-halvor.rules");
  File("src/packaging/70-halvor.rules");
  UdevRuleAdvice a = LocateUdevRule(exe, Layout());
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.rule_file, rule);
  EXPECT_EQ(a.activate_command, "sudo udevadm control --reload && sudo udevadm trigger");
}

TEST_F(UdevRuleLocation, InstalledUnderAnotherPrefix_TheRuleIsCopiedWhereUdevLooks) {
  const std::string exe = File("opt/halvor/bin/halvor");
  const std::string rule = File("opt/halvor/lib/udev/rules.d/70-halvor.rules");
  UdevRuleAdvice a = LocateUdevRule(exe, Layout());
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.rule_file, rule);
  EXPECT_EQ(a.activate_command,
            "sudo cp " + rule + kCopy + "sudo udevadm control --reload && sudo udevadm trigger");
}

TEST_F(UdevRuleLocation, NotAnInstall_TheSourceTreesRule) {
  const std::string source_rule = File("src/packaging/70-halvor.rules");
  File("usr/lib/udev/rules.d/70-halvor.rules");  // some other install on the machine
  File("home/op/lib/udev/rules.d/other.rules");
  struct Case {
    const char* what;
    std::string exe;
  } cases[] = {
      {"the build tree", File("src/build/cli/halvor-cli")},
      {"a bin folder without the rule beside it", File("home/op/bin/halvor-cli")},
      {"no executable path at all", ""},
  };
  for (const auto& c : cases) {
    UdevRuleAdvice a = LocateUdevRule(c.exe, Layout());
    EXPECT_FALSE(a.installed) << c.what;
    EXPECT_EQ(a.rule_file, source_rule) << c.what;
    EXPECT_EQ(a.activate_command, "sudo cp " + source_rule + kCopy +
                                      "sudo udevadm control --reload && sudo udevadm trigger")
        << c.what;
  }
}

TEST_F(UdevRuleLocation, NeitherInstalledNorSourcesAtHand_TheRuleByItsPlaceInTheSources) {
  UdevRuleAdvice a = LocateUdevRule(File("tmp/halvor-cli"), Layout());
  EXPECT_FALSE(a.installed);
  EXPECT_EQ(a.rule_file, "packaging/70-halvor.rules");
}

TEST_F(UdevRuleLocation, LinksAreFollowed) {
  // A command linked into /usr/local/bin runs the install it points at, and
  // /lib/udev/rules.d is the same folder as /usr/lib/udev/rules.d on
  // Debian, where /lib links to /usr/lib.
  const std::string rule = File("opt/halvor/lib/udev/rules.d/70-halvor.rules");
  File("opt/halvor/bin/halvor-cli");
  UdevRuleAdvice a =
      LocateUdevRule(Link("usr/local/bin/halvor-cli", "opt/halvor/bin/halvor-cli"), Layout());
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.rule_file, rule);

  File("usr/lib/udev/rules.d/70-halvor.rules");
  Link("x/lib", "usr/lib");
  InstallLayout layout = Layout();
  layout.udev_reads = {At("x/lib/udev/rules.d")};
  a = LocateUdevRule(File("usr/bin/halvor-cli"), layout);
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.activate_command, "sudo udevadm control --reload && sudo udevadm trigger");
}

TEST_F(UdevRuleLocation, AbsoluteFoldersInTheLayout) {
  const std::string rule = File("lib/udev/rules.d/70-halvor.rules");
  InstallLayout layout = Layout();
  layout.udev_rules_dir = At("lib/udev/rules.d");
  EXPECT_TRUE(LocateUdevRule(File("usr/bin/halvor-cli"), layout).installed);
  EXPECT_EQ(LocateUdevRule(File("usr/bin/halvor-cli"), layout).rule_file, rule);

  layout.bin_dir = At("usr/games");
  EXPECT_FALSE(LocateUdevRule(At("usr/bin/halvor-cli"), layout).installed);
  EXPECT_TRUE(LocateUdevRule(File("usr/games/halvor-cli"), layout).installed);
}

TEST(UdevRuleText, PermissionLineNamesNodeRuleAndCommand) {
  UdevRuleAdvice installed{true, "/usr/lib/udev/rules.d/70-halvor.rules",
                           "sudo udevadm control --reload && sudo udevadm trigger"};
  EXPECT_EQ(PermissionProblemText("/dev/hidraw3", installed),
            "Cannot open /dev/hidraw3: permission denied. The udev rule "
            "/usr/lib/udev/rules.d/70-halvor.rules grants access once active (sudo udevadm "
            "control --reload && sudo udevadm trigger); then replug the device.");
  UdevRuleAdvice tree{false, "/src/packaging/70-halvor.rules",
                      "sudo cp /src/packaging/70-halvor.rules /etc/udev/rules.d/ && sudo udevadm "
                      "control --reload && sudo udevadm trigger"};
  EXPECT_EQ(PermissionProblemText("/dev/hidraw3", tree),
            "Cannot open /dev/hidraw3: permission denied. Install the udev rule "
            "/src/packaging/70-halvor.rules (sudo cp /src/packaging/70-halvor.rules "
            "/etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger) and "
            "replug the device.");
}

TEST(UdevRuleText, ThisTestRunsFromTheBuildTree) {
  const UdevRuleAdvice& a = CurrentUdevRule();
  EXPECT_FALSE(a.installed);
  EXPECT_EQ(a.rule_file, kSourceUdevRuleFile);
  EXPECT_THAT(PermissionProblemText("/dev/hidraw0"), HasSubstr(kSourceUdevRuleFile));
}

TEST(UdevRuleText, ShippedRuleFileHoldsTheRuleTheProgramPrints) {
  std::ifstream in(kSourceUdevRuleFile);
  ASSERT_TRUE(in) << "rule file not found";
  std::vector<std::string> active;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') active.push_back(line);
  }
  // The seat's user gets access; any other variant stays a comment.
  EXPECT_EQ(active, std::vector<std::string>{kUdevRuleLine});
}

// The match keys of a rule line: everything before its first assignment.
std::string MatchOf(const std::string& line) {
  const size_t assign = std::min(line.find("TAG+="), line.find("MODE="));
  return line.substr(0, assign);
}

TEST(UdevRuleText, BothVariantsMatchTheHidDeviceOnEveryTransport) {
  std::ifstream in(kSourceUdevRuleFile);
  ASSERT_TRUE(in) << "rule file not found";
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#SUBSYSTEM==", 0) == 0) group = line.substr(1);
  }
  EXPECT_THAT(group, HasSubstr("GROUP=\"plugdev\""));
  // The commented variant grants the same device to a group instead.
  EXPECT_EQ(MatchOf(group), MatchOf(kUdevRuleLine));
  // Matched by the HID device's own name, which a device made through uhid
  // has too: it has no USB device above it, so no USB attribute to match.
  EXPECT_THAT(MatchOf(kUdevRuleLine), HasSubstr("KERNELS==\"*:7A31:0005.*\""));
  EXPECT_THAT(MatchOf(kUdevRuleLine), Not(HasSubstr("ATTRS{")));
}

}  // namespace
}  // namespace halvor
