#pragma once
// What a file should leave in the device's flash, and a matcher that says
// where a flash differs from it: EXPECT_THAT(sim.Flash(), SameFlash(ImageOf(path))).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "hex/flash_image.h"
#include "hex/hex_source.h"
#include "util/bytes.h"

namespace halvor::test {

// The image window as the file at `hexPath` leaves it: every byte of the
// window, 0xFF where no record wrote.
inline Bytes ImageOf(const std::string& hexPath) {
  CHexSource hex;
  EXPECT_TRUE(hex.LoadPath(hexPath)) << hexPath;
  hex.BuildImage();
  return hex.FlashImage().Bytes();
}

// Matches a flash (the image window, byte for byte) equal to `image`. A
// mismatch names the first differing address and how many bytes differ,
// instead of printing megabytes of both.
class CSameFlashMatcher {
 public:
  using is_gtest_matcher = void;

  explicit CSameFlashMatcher(Bytes image) : image_(std::move(image)) {}

  bool MatchAndExplain(const Bytes& flash, std::ostream* os) const {
    if (flash.size() != image_.size()) {
      if (os) *os << "holds " << flash.size() << " bytes, the image " << image_.size();
      return false;
    }
    size_t first = image_.size();
    size_t differing = 0;
    for (size_t i = 0; i < image_.size(); ++i) {
      if (flash[i] == image_[i]) continue;
      if (differing++ == 0) first = i;
    }
    if (differing == 0) return true;
    if (os) {
      char where[96];
      std::snprintf(where, sizeof where, "first differs at 0x%08X (0x%02X, the image 0x%02X)",
                    static_cast<unsigned>(kImageBase + first), flash[first], image_[first]);
      *os << where << "; " << differing << (differing == 1 ? " byte differs" : " bytes differ");
    }
    return false;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "holds the image (" << image_.size() << " bytes)";
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "differs from the image (" << image_.size() << " bytes)";
  }

 private:
  Bytes image_;
};

inline CSameFlashMatcher SameFlash(Bytes image) { return CSameFlashMatcher(std::move(image)); }

// SameFlash(image) when `same`, otherwise its negation: for tables in which
// some boards are written and others are not.
inline ::testing::Matcher<const Bytes&> SameFlashIf(bool same, Bytes image) {
  if (same) return SameFlash(std::move(image));
  return ::testing::Not(SameFlash(std::move(image)));
}

}  // namespace halvor::test
