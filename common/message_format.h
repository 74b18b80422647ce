#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvor {

// One argument of FormatMessage: text for "%n", a 32-bit number for "%n!d!"
// and "%n!X!".
using FormatArg = std::variant<std::string, int32_t, uint32_t>;

// The small message formatter the operator's texts are written for:
//   %1 .. %9        the argument as text (a number prints in decimal)
//   %1!d!           the argument as signed 32-bit decimal
//   %1!X!           the argument as upper-case hexadecimal, no leading zeros
//   LF              comes out as CR LF
// Nothing else is special; a '%' that starts no such form is copied as is,
// and a reference to a missing argument inserts nothing.
std::string FormatMessage(std::string_view tmpl, const std::vector<FormatArg>& args = {});

// "USB Device with VID= 0x7A31 and PID= 0x5 is not found"
std::string DeviceNotFoundText(uint32_t vendorId, uint32_t productId);

}  // namespace halvor
