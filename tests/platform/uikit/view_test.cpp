/*
 * Exercises the simulated UIKit views and their helpers one behaviour at a time, from ownership
 * and controls to look-ups of images, symbols, colours and fonts. Every suite here derives from
 * UITest, so work that the layer defers, such as layout constants and animation completions, lands
 * only when the sandbox loop runs or its clock advances. Look-ups resolve against the fixture
 * catalogues by exact key. Screen descriptions are compared as text against the fixture screens.
 * The off-main-thread suite checks that each kind of object aborts with a message naming the
 * method that was called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/uikit/screen_description.h"
#include "tests/platform/uikit/ui_fixture.h"

namespace platform::uitest {
namespace {

using ViewTest = UITest;

TEST_F(ViewTest, ViewOwnsItsSubviewsAndKnowsItsSuperviewWeakly) {
  auto parent = std::make_shared<UIView>(CGRectMake(10, 20, 100, 50));
  // bounds keeps the frame's size with a zero origin, so the (10, 20) origin does not carry over.
  EXPECT_EQ(parent->bounds(), CGRectMake(0, 0, 100, 50));
  std::weak_ptr<UIView> child;
  {
    auto c = std::make_shared<UILabel>();
    child = c;
    // Once this block ends, the parent holds the only strong reference to the label.
    parent->addSubview(c);
  }
  ASSERT_FALSE(child.expired());
  EXPECT_EQ(child.lock()->superview(), parent);
  auto other = std::make_shared<UIView>();
  // Adding the view to another parent removes it from the first, so a view has at most one
  // superview.
  other->addSubview(child.lock());  // moves
  EXPECT_TRUE(parent->subviews().empty());
  child.lock()->removeFromSuperview();
  // removeFromSuperview dropped the last owner, so the label is destroyed.
  EXPECT_TRUE(child.expired());
  // A view added to itself is refused, and nothing is added.
  parent->addSubview(parent);  // refused
  EXPECT_TRUE(parent->subviews().empty());
}

struct ProgressCase {
  float asked, shown;
};

TEST_F(ViewTest, ProgressIsClampedAndEveryChangeIsKept) {
  // Values outside [0, 1] are clamped to the nearer bound, and NaN becomes 0.
  const ProgressCase cases[] = {{0.3f, 0.3f}, {-0.5f, 0}, {1.5f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}};
  UIProgressView bar;
  std::vector<UIProgressView::Change> expected;
  bool animated = false;
  for (const auto& c : cases) {
    bar.setProgress(c.asked, animated);
    EXPECT_EQ(bar.progress(), c.shown);
    // The history records the clamped value with the animated flag, which alternates on each call,
    // starting with false.
    expected.push_back({c.shown, animated});
    animated = !animated;
  }
  EXPECT_EQ(bar.progressHistory(), expected);
}

TEST_F(ViewTest, ActivityIndicatorHidesWhenStopped) {
  UIActivityIndicatorView spinner;
  // A fresh spinner is stopped and hides when stopped by default, so it starts hidden.
  EXPECT_TRUE(spinner.isHidden());
  spinner.startAnimating();
  EXPECT_FALSE(spinner.isHidden());
  EXPECT_TRUE(spinner.isAnimating());
  spinner.stopAnimating();
  EXPECT_TRUE(spinner.isHidden());
  // With hiding turned off, stopping leaves the visibility as it was set.
  spinner.setHidesWhenStopped(false);
  spinner.setHidden(false);
  spinner.startAnimating();
  spinner.stopAnimating();
  EXPECT_FALSE(spinner.isHidden());
}

TEST_F(ViewTest, ControlSendsActionsByEventToTargetsThatLive) {
  auto button = std::make_shared<UIButton>();
  std::vector<std::string> sent;
  auto target = std::make_shared<int>(0);
  // The target is held weakly, so its action fires only while the shared int is alive.
  button->addTarget(target, [&](UIControl&) { sent.push_back("target"); }, UIControlEvents::touchUpInside);
  button->addAction([&](UIControl&) { sent.push_back("down"); }, UIControlEvents::touchDown);
  button->addAction([&](UIControl& sender) { sent.push_back(&sender == button.get() ? "self" : "?"); },
                    UIControlEvents::touchUpInside);
  button->tap();
  // tap sends touchDown before touchUpInside, and actions for the same event run in the order they
  // were added.
  EXPECT_EQ(sent, (std::vector<std::string>{"down", "target", "self"}));
  sent.clear();
  target.reset();
  button->sendActionsForControlEvents(UIControlEvents::touchUpInside);
  // Once the target is gone its action is skipped, while the action without a target still runs.
  EXPECT_EQ(sent, std::vector<std::string>{"self"});
  sent.clear();
  button->setEnabled(false);
  // A disabled control's tap sends nothing.
  button->tap();
  EXPECT_TRUE(sent.empty());
}

TEST_F(ViewTest, ButtonStatesFallBackToNormal) {
  UIButton button;
  button.setTitle("Go");
  button.setTitleColor(UIColor::blueColor());
  // A state without its own title falls back to the normal one.
  EXPECT_EQ(button.titleForState(UIControlState::highlighted), "Go");
  button.setTitle(std::nullopt, UIControlState::highlighted);
  // A title set to none for a state stops the fallback, so that state reads none rather than "Go".
  EXPECT_EQ(button.titleForState(UIControlState::highlighted), std::nullopt);
  EXPECT_EQ(button.titleColorForState(), UIColor::blueColor());
  // No background image was set for any state, so the look-up is empty.
  EXPECT_FALSE(button.backgroundImageForState());
}

TEST_F(ViewTest, ConstantsTakeEffectAtLayoutIfNeededOrAtTheEndOfTheTurn) {
  auto root = std::make_shared<UIView>();
  auto inner = std::make_shared<UIView>();
  root->addSubview(inner);
  auto c = std::make_shared<NSLayoutConstraint>(52);
  inner->addConstraint(c);
  c->setConstant(-18);
  // constant() reports the new value at once, while the applied value stays 52 until layout runs.
  EXPECT_EQ(c->constant(), -18);
  EXPECT_EQ(c->appliedConstant(), 52);
  // Idle time at the end of the loop's turn applies the pending constant.
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(c->appliedConstant(), -18);

  c->setConstant(10);
  root->layoutIfNeeded();
  EXPECT_EQ(c->appliedConstant(), 10);
  // layoutIfNeeded on the root applies constants in its subtree, but only the view it was called
  // on counts the call.
  EXPECT_EQ(root->layoutIfNeededCount(), 1);
  EXPECT_EQ(inner->layoutIfNeededCount(), 0);
}

TEST_F(ViewTest, AnimationsRunAtOnceAndCompleteInStartOrderOnTheClock) {
  auto view = std::make_shared<UIView>();
  std::vector<std::string> done;
  // The animation block runs inside animate, so alpha is already 0 before any time passes; an
  // unfinished animation would add "!" to the entry.
  UIView::animate(0.3, [&] { view->setAlpha(0); }, [&](bool finished) { done.push_back("a@" + formatNumber(now()) + (finished ? "" : "!")); });
  EXPECT_EQ(view->alpha(), 0);
  UIView::animate(0.5, [] {}, [&](bool) { done.push_back("b@" + formatNumber(now())); });
  UIView::animate(0.3, [] {}, [&](bool) { done.push_back("c@" + formatNumber(now())); });
  UIView::animate(0.3, [] {});  // no completion
  // At 0.29 s no animation has reached its end.
  sandbox.loop().runFor(0.29);
  EXPECT_TRUE(done.empty());
  sandbox.loop().runFor(1);
  // Each completion fires at its start time plus its duration; the two ending at 0.3 keep their
  // start order, b follows at 0.5, and the animation without a completion adds nothing.
  EXPECT_EQ(done, (std::vector<std::string>{"a@0.3", "c@0.3", "b@0.5"}));
}

TEST_F(ViewTest, ImageNamesAreExactCatalogueKeys) {
  struct Case {
    std::string name;
    bool found;
  };
  // Only exact keys match, so a different case, an extension, separators in either direction,
  // parent references, an embedded NUL after the name and an absolute path all miss.
  const Case cases[] = {{"shield", true},     {"globe", true},      {"", false},         {"missing", false},
                        {"Shield", false},    {"shield.png", false}, {"../shield", false}, {"a/b", false},
                        {"a\\b", false},      {"..", false},         {std::string("shield\0x", 8), false},
                        {"/etc/passwd", false}};
  for (const auto& c : cases) {
    auto image = UIImage::imageNamed(c.name);
    EXPECT_EQ(static_cast<bool>(image), c.found) << c.name;
    // The requested name is kept whether or not the look-up found an image.
    EXPECT_EQ(image.requestedName(), c.name);
  }
  auto shield = UIImage::imageNamed("shield");
  EXPECT_EQ(shield->file(), std::filesystem::path(ORVANE_UIKIT_FIXTURES) / "shield.png");
  // btn-on resolves to an image that has no file behind it.
  EXPECT_FALSE(UIImage::imageNamed("btn-on")->file());

  UIImageView view;
  view.setImage(UIImage::imageNamed("xx"));
  // A missing image leaves the view without an image but keeps the name that was asked for;
  // setting null clears that name too.
  EXPECT_FALSE(view.image());
  EXPECT_EQ(view.image().requestedName(), "xx");
  view.setImage(nullptr);
  EXPECT_EQ(view.image().requestedName(), std::nullopt);
}

TEST_F(ViewTest, SystemSymbolsScaleWithThePointSizeAndTintAsACopy) {
  auto symbol = UIImage::systemImageNamed("app.fill", UIImageSymbolConfiguration{32, UIFontWeight::regular});
  ASSERT_TRUE(symbol);
  // A symbol's size is its configured point size in both dimensions.
  EXPECT_EQ(symbol->size(), CGSizeMake(32, 32));
  EXPECT_EQ(symbol->source(), UIImage::Source::symbol);
  auto tinted = symbol->imageWithTintColor(UIColor::whiteColor(), UIImageRenderingMode::alwaysOriginal);
  EXPECT_EQ(tinted->tintColor(), UIColor::whiteColor());
  // Tinting returns a new image and leaves the original untinted.
  EXPECT_EQ(symbol->tintColor(), std::nullopt);
  EXPECT_FALSE(UIImage::systemImageNamed("no.such.symbol"));
  // A default-constructed image is empty.
  EXPECT_TRUE(UIImage().isEmpty());
}

TEST_F(ViewTest, NamedColoursResolveForTheTraits) {
  const UITraitCollection light{UIUserInterfaceStyle::light}, dark{UIUserInterfaceStyle::dark};
  EXPECT_EQ(UIColor::colorNamed("TitleColor", nullptr, light), UIColor::blackColor());
  EXPECT_EQ(UIColor::colorNamed("TitleColor", nullptr, dark), UIColor::whiteColor());
  // Without explicit traits, the look-up uses the current trait collection, which is light until
  // set otherwise.
  EXPECT_EQ(UIColor::colorNamed("TitleColor"), UIColor::blackColor());
  UITraitCollection::setCurrentTraitCollection(dark);
  // Setting the current traits changes what plain look-ups resolve to from then on.
  EXPECT_EQ(UIColor::colorNamed("TitleColor"), UIColor::whiteColor());
  // a colour without a dark value keeps its light one
  EXPECT_EQ(UIColor::colorNamed("Accent", nullptr, dark), UIColor(254 / 255.0, 148 / 255.0, 35 / 255.0, 1));
  // An unknown name gives none, and so does a known name looked up in a bundle made from a default
  // config.
  EXPECT_EQ(UIColor::colorNamed("Nope"), std::nullopt);
  EXPECT_EQ(UIColor::colorNamed("TitleColor", std::make_shared<Bundle>(Bundle::Config{})), std::nullopt);
  EXPECT_EQ(UIColor::orangeColor().description(), "rgba(255 128 0 1)");
}

TEST_F(ViewTest, TheDeviceAppearanceIsTheCurrentTraitUnlessSet) {
  // The profile's dark appearance is read at launch, hence the relaunch before the check.
  sandbox.device().updateProfile([](DeviceProfile& p) { p.darkAppearance = true; });
  sandbox.relaunch();
  EXPECT_EQ(UITraitCollection::currentTraitCollection().userInterfaceStyle, UIUserInterfaceStyle::dark);
}

TEST_F(ViewTest, ScreenDescriptionShowsTheTopScreensVisibleViews) {
  // With no key window the description is that single line.
  EXPECT_EQ(describeScreen(), "no key window\n");
  auto first = scene<FirstScreen>("First");
  auto window = show(first);
  EXPECT_EQ(describeScreen(), kFirstScreenShown);
  first->badge.lock()->setHidden(false);
  first->logo.lock()->setImage(UIImage::imageNamed("flag-xx"));
  first->titleLabel.lock()->setAlpha(0);
  first->goButton.lock()->setAlpha(0.5);
  // While a screen is presented, the description shows that screen, the top one.
  first->present(scene<SecondScreen>("Second"), false);
  EXPECT_EQ(describeScreen(), kSecondScreenShown);
  first->dismiss(false);
  // The title label at alpha 0 is left out, the button at 0.5 shows its alpha, the badge now
  // visible appears, and the missing image is marked with its requested name.
  EXPECT_EQ(describeView(*first->view()),
            "UIView#root\n"
            "  UIImageView#logo image \"flag-xx\" (missing)\n"
            "  UIButton#go \"Go\" alpha 0.5\n"
            "  FixtureBadge#badge \"3\"\n");
}

struct OffMainCase {
  const char* name;
  std::function<void(UITest&)> call;
  const char* message;
};

class OffMainThread : public UITest, public ::testing::WithParamInterface<OffMainCase> {};

TEST_P(OffMainThread, IsAProgrammingError) {
  // The threadsafe style re-runs the test binary for each death test, which a death test that
  // starts threads needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& c = GetParam();
  // The call runs on a new thread, and the process must die with a message naming the method.
  EXPECT_DEATH(
      {
        std::thread t([&] { c.call(*this); });
        t.join();
      },
      c.message);
}

// Each row calls into a view, a controller, a window or a table view from off the main thread,
// together with the message the process must abort with.
INSTANTIATE_TEST_SUITE_P(
    Calls, OffMainThread,
    ::testing::Values(
        OffMainCase{"View", [](UITest&) { UILabel().setText("x"); }, "UILabel::setText called off the main thread"},
        OffMainCase{"Controller",
                    [](UITest&) { std::make_shared<UIViewController>()->present(std::make_shared<UIViewController>(), false); },
                    "UIViewController::present called off the main thread"},
        OffMainCase{"Window", [](UITest&) { std::make_shared<UIWindow>()->makeKeyAndVisible(); },
                    "UIWindow::makeKeyAndVisible called off the main thread"},
        OffMainCase{"Table", [](UITest&) { std::make_shared<UITableView>()->reloadData(); },
                    "UITableView::reloadData called off the main thread"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::uitest

namespace platform::uitest {
namespace {

TEST_F(ViewTest, LayerMaskIsAShapeOfRectanglesAndOvals) {
  UIView view;
  // A rectangle over the lower half of the 390 by 844 frame plus an oval wider than the frame make
  // up the mask's path.
  auto path = UIBezierPath::bezierPathWithRect(CGRectMake(0, 422, 390, 422));
  path.appendPath(UIBezierPath::bezierPathWithOvalInRect(CGRectMake(-229, 0, 848, 844)));
  auto mask = std::make_shared<CAShapeLayer>();
  mask->frame = CGRectMake(0, 0, 390, 844);
  mask->path = path;
  view.layer().mask = mask;
  view.layer().cornerCurve = CALayerCornerCurve::continuous;
  // The mask comes back as the shape layer it was set to, so the cast succeeds.
  auto shape = std::dynamic_pointer_cast<CAShapeLayer>(view.layer().mask);
  ASSERT_NE(shape, nullptr);
  ASSERT_EQ(shape->path->elements.size(), 2u);
  // The appended oval stays a separate element rather than being merged into the rectangle.
  EXPECT_EQ(shape->path->elements[1].kind, UIBezierPath::Element::Kind::oval);
  // A mask whose fill rule was never set reports non-zero.
  EXPECT_EQ(shape->fillRule, "non-zero");
}

}  // namespace
}  // namespace platform::uitest

namespace platform::uitest {
namespace {

TEST_F(ViewTest, FontsAreANameAndASize) {
  const auto footnote = UIFont::preferredFontForTextStyle(UIFontTextStyle::footnote);
  // The footnote style maps to 13 points and equals the system font of that size.
  EXPECT_EQ(footnote.pointSize, 13);
  EXPECT_EQ(footnote, UIFont::systemFontOfSize(13));
  // fontWithSize changes only the size, not the font name.
  EXPECT_EQ(footnote.fontWithSize(20).fontName, footnote.fontName);
  EXPECT_NE(UIFont::systemFontOfSize(14, UIFontWeight::bold).fontName, UIFont::systemFontOfSize(14).fontName);
  // A label's default font is the 17-point system font.
  EXPECT_EQ(UILabel().font(), UIFont::systemFontOfSize(17));
}

}  // namespace
}  // namespace platform::uitest
