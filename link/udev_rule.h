#pragma once
#include <string>
#include <vector>

namespace halvor {

// The udev rule that grants access to the bootloader's hidraw node. Without
// it the node belongs to root and opening it fails with a permission error;
// the front ends then say where the rule is and how to make it take effect.
inline constexpr const char* kUdevRuleName = "70-halvor.rules";
inline constexpr const char* kUdevRuleLine =
    "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"hid\", KERNELS==\"*:7A31:0005.*\", TAG+=\"uaccess\"";
inline constexpr const char* kUdevReloadCommand =
    "sudo udevadm control --reload && sudo udevadm trigger";

// Where an install puts things, and where udev looks for rules.
struct InstallLayout {
  std::string bin_dir;                  // relative to the prefix, or absolute
  std::string udev_rules_dir;           // relative to the prefix, or absolute
  std::string source_rule_file;         // the rule in the source tree the program was built from
  std::vector<std::string> udev_reads;  // the directories udev reads rules from
};

// What to tell a user whose device may not be opened.
struct UdevRuleAdvice {
  bool installed = false;        // the rule came with an install of this program
  std::string rule_file;         // the file that holds the rule
  std::string activate_command;  // the command that makes it take effect
};

// The layout this build was configured with, and the directories udev reads.
InstallLayout ConfiguredInstallLayout();

// Decides, for a program at `executable`, whether it runs from an install:
// it sits in the layout's bin directory and the rule is there too, under the
// same prefix. An installed rule that udev reads only needs a reload; one
// under another prefix is copied to /etc/udev/rules.d first. A program that
// runs from its build tree points at the source tree's rule.
UdevRuleAdvice LocateUdevRule(const std::string& executable, const InstallLayout& layout);

// The advice for this very program (its own executable), decided once.
const UdevRuleAdvice& CurrentUdevRule();

// The line shown when the device is there but may not be opened, for `rule`
// (link/access_advice.h gives the one for this program and platform).
std::string PermissionProblemText(const std::string& path, const UdevRuleAdvice& rule);

}  // namespace halvor
