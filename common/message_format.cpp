/*
 * One pass over the template copies each byte, turns LF into CR LF, and replaces %1..%9 with the
 * matching argument, using AsText for plain references and AsBits for the !d! and !X! numeric
 * forms.
 */
#include "common/message_format.h"

#include <cstdio>

namespace halvor {
namespace {

// A string argument yields 0, so "%1!X!" given text prints "0".
uint32_t AsBits(const FormatArg& a) {
  if (auto* s = std::get_if<int32_t>(&a)) return static_cast<uint32_t>(*s);
  if (auto* u = std::get_if<uint32_t>(&a)) return *u;
  return 0;
}

std::string AsText(const FormatArg& a) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<int32_t>(&a)) return std::to_string(*i);
  // Reached only when the variant holds uint32_t.
  return std::to_string(std::get<uint32_t>(a));
}

}  // namespace

std::string FormatMessage(std::string_view tmpl, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c == '\n') {
      out += "\r\n";
      continue;
    }
    if (c != '%' || i + 1 >= tmpl.size() || tmpl[i + 1] < '1' || tmpl[i + 1] > '9') {
      out += c;
      continue;
    }
    // Zero-based and one digit only: "%10" is argument one followed by '0'.
    size_t n = static_cast<size_t>(tmpl[i + 1] - '1');
    i += 1;
    const FormatArg* arg = n < args.size() ? &args[n] : nullptr;
    // "!d!" or "!X!" right after the number selects a numeric form.
    if (i + 3 < tmpl.size() && tmpl[i + 1] == '!' && (tmpl[i + 2] == 'd' || tmpl[i + 2] == 'X') &&
        tmpl[i + 3] == '!') {
      char form = tmpl[i + 2];
      i += 3;
      // A missing argument still consumes the whole "%n!X!" form.
      if (!arg) continue;
      char buf[16];
      uint32_t bits = AsBits(*arg);
      // The bits are read as signed: 0xFFFFFFFF prints "-1".
      if (form == 'd')
        std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(bits));
      else
        std::snprintf(buf, sizeof buf, "%X", bits);
      out += buf;
      continue;
    }
    if (arg) out += AsText(*arg);
  }
  return out;
}

std::string DeviceNotFoundText(uint32_t vendorId, uint32_t productId) {
  return FormatMessage("USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found",
                       {vendorId, productId});
}

}  // namespace halvor
