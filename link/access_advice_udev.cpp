/*
 * Linux texts for a device that may not be opened, both built from the udev rule that
 * CurrentUdevRule describes.
 */
#include "link/access_advice.h"
#include "link/udev_rule.h"

namespace halvor {

std::string PermissionProblemText(const std::string& path) {
  return PermissionProblemText(path, CurrentUdevRule());
}

std::string AccessAdviceText() {
  const UdevRuleAdvice& rule = CurrentUdevRule();
  // An installed rule is only activated; a rule not installed yet is shown with its install
  // command instead.
  return "Access is granted by the udev rule in " + rule.rule_file + ":\n  " + kUdevRuleLine +
         (rule.installed ? "\nActivate it with:\n  " : "\nInstall it with:\n  ") +
         rule.activate_command + "\nthen replug the device.";
}

}  // namespace halvor
