/*
 * Tests locales, date formatting and bundle information inside a sandbox, which the checks show
 * fixes the current locale at en_US and the local zone at America/New_York. A locale identifier
 * yields an optional region code, and that code is named in English through an en_US locale. A
 * date formatter's text depends on its styles, zone and locale. The main bundle's preferred
 * localizations are worked out from the device profile's languages and change when the profile is
 * updated.
 */
#include <gtest/gtest.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/locale.h"
#include "platform/testing/sandbox.h"

namespace platform {
namespace {

TEST(Locale, RegionCodeAndEnglishRegionName) {
  testing::Sandbox s;
  struct Case {
    const char* locale;
    std::optional<std::string> region;
    std::optional<std::string> englishName;
  };
  const std::vector<Case> cases = {
      {"en_US", "US", "United States"},
      {"de_DE", "DE", "Germany"},
      {"fr_CA", "CA", "Canada"},
      {"en", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto region = Locale(c.locale).regionCode();
    EXPECT_EQ(region, c.region) << c.locale;
    if (region) {
      EXPECT_EQ(Locale("en_US").localizedStringForRegionCode(*region), c.englishName) << c.locale;
    }
  }
  // An unknown code and an empty one both give no name rather than echoing the code back.
  EXPECT_EQ(Locale("en_US").localizedStringForRegionCode("QQ"), std::nullopt);
  EXPECT_EQ(Locale("en_US").localizedStringForRegionCode(""), std::nullopt);
  EXPECT_EQ(Locale::current().identifier(), "en_US");
  EXPECT_EQ(TimeZone::local().identifier(), "America/New_York");
}

TEST(DateFormatter, ShortDateLongTimeInTheLocalZone) {
  testing::Sandbox s;
  DateFormatter f;
  f.dateStyle = DateFormatter::Style::Short;
  f.timeStyle = DateFormatter::Style::Long;
  // 2026-06-01 19:04:05 UTC
  const Date when(std::chrono::seconds(1780340645));
  // Only pieces of the text are checked, so the separators between the date and the time are not
  // fixed.
  const auto text = f.stringFromDate(when);
  EXPECT_NE(text.find("6/1/26"), std::string::npos) << text;
  // 19:04:05 UTC is 3:04:05 in New York during daylight saving time, which is UTC−4, hence EDT.
  EXPECT_NE(text.find("3:04:05"), std::string::npos) << text;
  EXPECT_NE(text.find("EDT"), std::string::npos) << text;
  f.timeZone = TimeZone("Europe/Berlin");
  f.locale = Locale("de_DE");
  const auto german = f.stringFromDate(when);
  EXPECT_NE(german.find("01.06.26"), std::string::npos) << german;
  // Berlin in summer is UTC+2, so the same instant reads 21:04:05 on a 24-hour clock, with the
  // date written day.month.year.
  EXPECT_NE(german.find("21:04:05"), std::string::npos) << german;
}

TEST(Bundle, InformationAndPreferredLocalizations) {
  testing::Sandbox::Options o;
  o.bundle.localizations = {"en", "de", "pt-BR"};
  o.profile.preferredLanguages = {"fr-FR", "de-AT", "en-US"};
  testing::Sandbox s(o);
  auto b = Bundle::main();
  EXPECT_EQ(b->bundleIdentifier(), "com.orvane.vpn");
  EXPECT_EQ(b->infoString("CFBundleShortVersionString"), "1.0");
  // fr-FR matches no localization, de-AT matches "de" by its language and en-US matches "en", so
  // the result keeps the profile's order; pt-BR is never asked for.
  EXPECT_EQ(b->preferredLocalizations(), (std::vector<std::string>{"de", "en"}));
  s.device().updateProfile([](DeviceProfile& p) { p.preferredLanguages = {"ja"}; });
  // With only Japanese preferred and nothing matching, the result is "en" alone.
  EXPECT_EQ(b->preferredLocalizations(), (std::vector<std::string>{"en"}));

  // A bundle built from an empty Config answers none to every lookup.
  Bundle bare(Bundle::Config{});
  EXPECT_EQ(bare.bundleIdentifier(), std::nullopt);
  EXPECT_EQ(bare.infoString("CFBundleShortVersionString"), std::nullopt);
  EXPECT_EQ(bare.resourcePath(), std::nullopt);
}

}  // namespace
}  // namespace platform
