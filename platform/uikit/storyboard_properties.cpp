/*
 * Defines the property tables shared by document reading and scene building. Each row maps a name
 * to a reader, which checks the JSON and gives a StoryboardValue, and to one setter per class that
 * takes the property. on() wraps a typed lambda, and forAny turns it into a setter that applies to
 * any UIView or UIViewController and dynamic_casts to its own class. property() checks at compile
 * time that each setter's value type, mapped through Held, is what the reader returns. Colours and
 * images are held as descriptions and resolved through StoryboardAssets only when a setter runs.
 */
#include "platform/uikit/storyboard_properties.h"

#include <type_traits>

#include "platform/uikit/control.h"
#include "platform/uikit/table_view.h"
#include "platform/uikit/view.h"
#include "platform/uikit/view_controller.h"

namespace platform::detail {

using nlohmann::json;
using Text = std::optional<std::string>;

// A null gives none; any other value must be text.
std::optional<std::string> optionalText(const json& value, const std::string& what) {
  if (value.is_null()) return std::nullopt;
  return text(value, what);
}

namespace {

// Readers: each gives the one kind of value its property holds.

double anyNumber(const json& value, const std::string& what) { return number(value, what); }
// The overload without bounds, so any integer is accepted.
int anyInteger(const json& value, const std::string& what) { return integer(value, what); }

StoryboardColor storyboardColor(const json& value, const std::string& what) {
  // {"named": ...} gives only the name and leaves the literal colour empty; any other value is
  // read as a literal colour with an empty name.
  if (const auto* named = member(value, "named")) return {std::nullopt, text(*named, what + " named")};
  return {color(value, what), {}};
}

UIFont font(const json& value, const std::string& what) {
  object(value, what);
  const auto* size = member(value, "size");
  // An absent size gives 17 points.
  const double points = size ? number(*size, what + " size") : 17;
  // A name takes precedence, so any "weight" alongside a name is ignored.
  if (const auto* name = member(value, "name")) return UIFont::fontWithName(text(*name, what + " name"), points);
  static const std::map<std::string, UIFontWeight> weights{
      {"ultraLight", UIFontWeight::ultraLight}, {"thin", UIFontWeight::thin},     {"light", UIFontWeight::light},
      {"regular", UIFontWeight::regular},       {"medium", UIFontWeight::medium}, {"semibold", UIFontWeight::semibold},
      {"bold", UIFontWeight::bold},             {"heavy", UIFontWeight::heavy},   {"black", UIFontWeight::black}};
  const auto* weight = member(value, "weight");
  // An absent weight gives regular.
  return UIFont::systemFontOfSize(points, weight ? choice(*weight, what + " weight", weights) : UIFontWeight::regular);
}

template <class Enum, Enum first, Enum last>
Enum enumerated(const json& value, const std::string& what) {
  // The enum's first and last values, as ints, bound the integer. For accessoryType that is none
  // to checkmark, 0 to 3.
  return static_cast<Enum>(integer(value, what, static_cast<int>(first), static_cast<int>(last)));
}

template <class Enum>
auto named(std::map<std::string, Enum> choices) {
  // The map is moved into the closure, so the reader owns its choices for as long as the table
  // holds it.
  return [choices = std::move(choices)](const json& value, const std::string& what) {
    return choice(value, what, choices);
  };
}

// Setters: `on(set)` takes a function of the class and the value it sets, e.g.
// [](UILabel& label, int lines) { ... }; a colour or an image is set as the storyboard's bundle
// resolves it.

template <class F>
struct SetterSignature : SetterSignature<decltype(&F::operator())> {};
// This only matches a const call operator taking (Class&, Value). A mutable or generic lambda has
// no match and fails to compile, and the primary template itself needs a single, non-template
// operator().
template <class F, class Class, class Value>
struct SetterSignature<void (F::*)(Class&, Value) const> {
  using Target = Class;
  using Set = std::remove_cvref_t<Value>;
};

// What the document holds for a value set as T.
template <class T>
using Held = std::conditional_t<std::is_same_v<T, UIColor>, StoryboardColor,
                                std::conditional_t<std::is_same_v<T, UIImageRef>, Text, T>>;

template <class F>
struct Setter {
  // The typed lambda, kept until forAny erases its type.
  F set;
};

template <class F>
Setter<F> on(F set) {
  return {std::move(set)};
}

// The setter for any target of the base class: false when the target is not of the setter's.
template <class Base, class F>
auto forAny(Setter<F> setter) {
  return [set = std::move(setter.set)](Base& target, const StoryboardValue& value, const StoryboardAssets& assets) {
    using T = typename SetterSignature<F>::Set;
    // A target of another class gives false without setting anything, so the caller can tell the
    // class did not take it. Base must be polymorphic for dynamic_cast.
    auto* object = dynamic_cast<typename SetterSignature<F>::Target*>(&target);
    if (!object) return false;
    // std::get throws std::bad_variant_access if the value holds another alternative, such as the
    // monostate kept for unknown names.
    if constexpr (std::is_same_v<T, UIColor>) set(*object, assets.color(std::get<StoryboardColor>(value)));
    else if constexpr (std::is_same_v<T, UIImageRef>) set(*object, assets.image(std::get<Text>(value)));
    else set(*object, std::get<T>(value));
    return true;
  };
}

template <class Base, class Read, class... F>
StoryboardProperty<Base> property(Read read, Setter<F>... setters) {
  using Value = std::invoke_result_t<Read, const json&, const std::string&>;
  // The check runs over every setter. For "image", optionalText returns optional<string>, and
  // Held<UIImageRef> is Text, so the setters taking UIImageRef pass.
  static_assert((std::is_same_v<Held<typename SetterSignature<F>::Set>, Value> && ...),
                "a setter takes what the property's reader gives");
  // The reader's own result converts into the StoryboardValue variant, so each reader keeps its
  // plain return type.
  return {[read](const json& value, const std::string& what) -> StoryboardValue { return read(value, what); },
          {forAny<Base>(std::move(setters))...}};
}

template <class... A>
StoryboardProperty<UIView> view(A&&... a) {
  // Shorthand for a row of the view table, with Base fixed to UIView.
  return property<UIView>(std::forward<A>(a)...);
}

}  // namespace

// A function-local static, built once on first call and shared by every later call.
const StoryboardPropertyTable<UIView>& storyboardViewProperties() {
  static const StoryboardPropertyTable<UIView> properties{
      {"hidden", view(boolean, on([](UIView& v, bool x) { v.setHidden(x); }))},
      {"alpha", view(anyNumber, on([](UIView& v, double x) { v.setAlpha(x); }))},
      {"backgroundColor", view(storyboardColor, on([](UIView& v, UIColor x) { v.setBackgroundColor(x); }))},
      {"tag", view(anyInteger, on([](UIView& v, int x) { v.setTag(x); }))},
      {"cornerRadius", view(anyNumber, on([](UIView& v, double x) { v.layer().cornerRadius = x; }))},
      {"borderWidth", view(anyNumber, on([](UIView& v, double x) { v.layer().borderWidth = x; }))},
      {"borderColor", view(storyboardColor, on([](UIView& v, UIColor x) { v.layer().borderColor = x; }))},
      {"masksToBounds", view(boolean, on([](UIView& v, bool x) { v.layer().masksToBounds = x; }))},
      {"cornerCurve",
       view(named<CALayerCornerCurve>(
                {{"circular", CALayerCornerCurve::circular}, {"continuous", CALayerCornerCurve::continuous}}),
            on([](UIView& v, CALayerCornerCurve x) { v.layer().cornerCurve = x; }))},
      {"text", view(optionalText, on([](UILabel& v, Text x) { v.setText(x); }))},
      {"textColor", view(storyboardColor, on([](UILabel& v, UIColor x) { v.setTextColor(x); }))},
      {"font", view(font, on([](UILabel& v, UIFont x) { v.setFont(x); }))},
      {"numberOfLines", view([](const json& value, const std::string& what) { return integer(value, what, 0); },
                             on([](UILabel& v, int x) { v.setNumberOfLines(x); }))},
      {"textAlignment",
       view(named<NSTextAlignment>({{"left", NSTextAlignment::left},
                                    {"center", NSTextAlignment::center},
                                    {"right", NSTextAlignment::right},
                                    {"justified", NSTextAlignment::justified},
                                    {"natural", NSTextAlignment::natural}}),
            on([](UILabel& v, NSTextAlignment x) { v.setTextAlignment(x); }))},
      {"image", view(optionalText, on([](UIImageView& v, UIImageRef x) { v.setImage(x); }),
                     on([](UIButton& v, UIImageRef x) { v.setImage(x); }))},
      {"tintColor", view(storyboardColor, on([](UIImageView& v, UIColor x) { v.setTintColor(x); }))},
      {"title", view(optionalText, on([](UIButton& v, Text x) { v.setTitle(x); }))},
      {"titleColor", view(storyboardColor, on([](UIButton& v, UIColor x) { v.setTitleColor(x); }))},
      {"backgroundImage", view(optionalText, on([](UIButton& v, UIImageRef x) { v.setBackgroundImage(x); }))},
      {"enabled", view(boolean, on([](UIControl& v, bool x) { v.setEnabled(x); }))},
      {"selected", view(boolean, on([](UIControl& v, bool x) { v.setSelected(x); }))},
      {"progress",
       view([](const json& value, const std::string& what) { return static_cast<float>(number(value, what, 0, 1)); },
            on([](UIProgressView& v, float x) { v.setProgress(x); }))},
      {"hidesWhenStopped", view(boolean, on([](UIActivityIndicatorView& v, bool x) { v.setHidesWhenStopped(x); }))},
      {"color", view(storyboardColor, on([](UIActivityIndicatorView& v, UIColor x) { v.setColor(x); }))},
      {"animating", view(boolean, on([](UIActivityIndicatorView& v, bool x) {
                           // false stops animating, so the value always picks one of the two
                           // calls.
                           if (x) v.startAnimating();
                           else v.stopAnimating();
                         }))},
      {"rowHeight", view(anyNumber, on([](UITableView& v, double x) { v.setRowHeight(x); }))},
      {"sectionHeaderHeight", view(anyNumber, on([](UITableView& v, double x) { v.setSectionHeaderHeight(x); }))},
      {"sectionFooterHeight", view(anyNumber, on([](UITableView& v, double x) { v.setSectionFooterHeight(x); }))},
      {"sectionHeaderTopPadding",
       view(anyNumber, on([](UITableView& v, double x) { v.setSectionHeaderTopPadding(x); }))},
      {"accessoryType",
       view(enumerated<UITableViewCellAccessoryType, UITableViewCellAccessoryType::none,
                       UITableViewCellAccessoryType::checkmark>,
            on([](UITableViewCell& v, UITableViewCellAccessoryType x) { v.setAccessoryType(x); }))},
  };
  return properties;
}

const StoryboardPropertyTable<UIViewController>& storyboardSceneProperties() {
  using Controller = UIViewController;
  // The rows of the scene table. Any other scene property name is a fault when the document is
  // read, because readScene reads with unknownLater false.
  static const StoryboardPropertyTable<Controller> properties{
      {"title", property<Controller>(optionalText, on([](Controller& c, Text x) { c.setTitle(x); }))},
      {"modalPresentationStyle",
       property<Controller>(enumerated<UIModalPresentationStyle, UIModalPresentationStyle::automatic,
                                       UIModalPresentationStyle::formSheet>,
                            on([](Controller& c, UIModalPresentationStyle x) { c.setModalPresentationStyle(x); }))},
      {"modalTransitionStyle",
       property<Controller>(enumerated<UIModalTransitionStyle, UIModalTransitionStyle::coverVertical,
                                       UIModalTransitionStyle::crossDissolve>,
                            on([](Controller& c, UIModalTransitionStyle x) { c.setModalTransitionStyle(x); }))},
  };
  return properties;
}

}  // namespace platform::detail
