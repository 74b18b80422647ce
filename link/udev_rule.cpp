#include "link/udev_rule.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/build_config.h"
#include "common/shell_quote.h"

namespace halvor {
namespace fs = std::filesystem;

namespace {

// The directory as a normalised absolute path; one that cannot be resolved
// is taken as it stands, lexically tidied.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return (ec ? p : r).lexically_normal();
}

bool SameDir(const fs::path& a, const fs::path& b) { return Resolved(a) == Resolved(b); }

std::vector<fs::path> Parts(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const auto& part : p.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);  // a trailing separator gives an empty part
  }
  return parts;
}

// The prefix under which `dir` is `sub` (dir = prefix/sub), if it is.
std::optional<fs::path> PrefixOf(const fs::path& dir, const fs::path& sub) {
  const auto d = Parts(dir), s = Parts(sub);
  if (s.empty() || s.size() >= d.size() || !std::equal(s.rbegin(), s.rend(), d.rbegin())) {
    return std::nullopt;
  }
  fs::path prefix;
  for (size_t i = 0; i < d.size() - s.size(); ++i) prefix /= d[i];
  return prefix;
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

InstallLayout ConfiguredInstallLayout() {
  // systemd-udevd reads these, in this order of precedence; Debian keeps
  // /lib as a link to /usr/lib, which the comparison resolves.
  return {kInstallBinDir,
          kInstallUdevRulesDir,
          kSourceUdevRuleFile,
          {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
           "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}};
}

UdevRuleAdvice LocateUdevRule(const std::string& executable, const InstallLayout& layout) {
  UdevRuleAdvice advice;
  const fs::path exe_dir = Resolved(executable).parent_path();
  const fs::path bin_dir(layout.bin_dir), rules_dir(layout.udev_rules_dir);

  // The rule an install beside this executable would hold.
  std::optional<fs::path> rule_dir;
  if (bin_dir.is_absolute()) {
    if (SameDir(exe_dir, bin_dir) && rules_dir.is_absolute()) rule_dir = rules_dir;
  } else if (auto prefix = PrefixOf(exe_dir, bin_dir)) {
    rule_dir = rules_dir.is_absolute() ? rules_dir : *prefix / rules_dir;
  }
  if (rule_dir && IsFile(*rule_dir / kUdevRuleName)) {
    advice.installed = true;
    advice.rule_file = (*rule_dir / kUdevRuleName).lexically_normal().string();
    const bool read_by_udev =
        std::any_of(layout.udev_reads.begin(), layout.udev_reads.end(),
                    [&](const std::string& d) { return SameDir(*rule_dir, d); });
    advice.activate_command = read_by_udev ? std::string(kUdevReloadCommand)
                                           : "sudo cp " + ShellQuoted(advice.rule_file) +
                                                 " /etc/udev/rules.d/ && " + kUdevReloadCommand;
    return advice;
  }

  // Not installed (a build tree, or a program copied somewhere on its own):
  // the rule in the sources, where they still are.
  advice.rule_file = !layout.source_rule_file.empty() && IsFile(layout.source_rule_file)
                         ? layout.source_rule_file
                         : std::string("packaging/") + kUdevRuleName;
  advice.activate_command =
      "sudo cp " + ShellQuoted(advice.rule_file) + " /etc/udev/rules.d/ && " + kUdevReloadCommand;
  return advice;
}

const UdevRuleAdvice& CurrentUdevRule() {
  static const UdevRuleAdvice advice = [] {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return LocateUdevRule(ec ? std::string() : self.string(), ConfiguredInstallLayout());
  }();
  return advice;
}

std::string PermissionProblemText(const std::string& path, const UdevRuleAdvice& rule) {
  if (rule.installed) {
    return "Cannot open " + path + ": permission denied. The udev rule " + rule.rule_file +
           " grants access once active (" + rule.activate_command + "); then replug the device.";
  }
  return "Cannot open " + path + ": permission denied. Install the udev rule " + rule.rule_file +
         " (" + rule.activate_command + ") and replug the device.";
}

}  // namespace halvor
