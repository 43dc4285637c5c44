#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/uikit/image.h"
#include "platform/uikit/storyboard_document.h"

// The properties a storyboard may give, in one table for reading a document and for building its
// scenes: a property is one row, its reader and the setter of each class that takes it.
namespace platform::detail {

// What setting a property needs from the storyboard being built.
struct StoryboardAssets {
  std::function<UIColor(const StoryboardColor&)> color;
  std::function<UIImageRef(const std::optional<std::string>& name)> image;
};

template <class Target>  // UIView or UIViewController
struct StoryboardProperty {
  std::function<StoryboardValue(const nlohmann::json& value, const std::string& what)> read;
  // Each sets the value when the target is of its class, and says whether it was.
  std::vector<std::function<bool(Target&, const StoryboardValue&, const StoryboardAssets&)>> setters;
};

template <class Target>
using StoryboardPropertyTable = std::map<std::string, StoryboardProperty<Target>>;

// Every view property by name, whichever class takes it (resources/README.md lists them).
const StoryboardPropertyTable<UIView>& storyboardViewProperties();
const StoryboardPropertyTable<UIViewController>& storyboardSceneProperties();

// A text, or none for null.
std::optional<std::string> optionalText(const nlohmann::json& value, const std::string& what);

}  // namespace platform::detail
