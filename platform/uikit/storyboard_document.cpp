/*
 * Reads a storyboard's JSON into a StoryboardDocument. checkStoryboard hands the parsed root to
 * checkResource, reads the optional initialScene, then reads each entry of "scenes" through
 * readScene, which reads the scene's root view through readView. readView recurses into subviews
 * and cell prototypes and also reads frames, constraints, actions and outlets. Each reader builds
 * a `what` text naming where it is in the document, so a fault message points at the exact place.
 * View properties with unknown names are kept without a value, while unknown scene property names
 * are faults; scene ids must be unique.
 */
#include "platform/uikit/storyboard_document.h"

#include <memory>
#include <set>

#include "platform/uikit/storyboard_properties.h"

namespace platform::detail {

namespace {

using nlohmann::json;
using Text = std::optional<std::string>;

// The member's text, or `otherwise` when it is absent.
std::string textMember(const json& node, const char* key, const std::string& what, const std::string& otherwise) {
  // member gives null only when the key is absent, so `otherwise` stands in just then; a present
  // member, of whatever kind, is left to text to check.
  const auto* m = member(node, key);
  return m ? text(*m, what) : otherwise;
}

// Unlike optionalText, a present member is always handed to text, so a null here is not turned
// into none.
Text optionalTextMember(const json& node, const char* key, const std::string& what) {
  const auto* m = member(node, key);
  return m ? Text(text(*m, what)) : std::nullopt;
}

// `known` reads the names it has; another name is kept without a value when `unknownLater` (the
// class decides), else it is a fault.
template <class Target>
StoryboardProperties readProperties(const json& node, const std::string& name,
                                    const StoryboardPropertyTable<Target>& known, bool unknownLater) {
  // Properties keep the order of items(), which for nlohmann's default object type is key order.
  StoryboardProperties properties;
  const auto* props = member(node, "properties");
  if (!props) return properties;
  for (const auto& [key, value] : object(*props, name + " properties").items()) {
    auto it = known.find(key);
    // The row's reader both checks the value and converts it to the StoryboardValue the row's
    // setters take later.
    if (it != known.end()) properties.emplace_back(key, it->second.read(value, name + " property " + key));
    else if (unknownLater) properties.emplace_back(key, std::monostate());
    else resourceFault(name + " has no property " + key);
  }
  return properties;
}

StoryboardOutlets readOutlets(const json& node, const std::string& name) {
  StoryboardOutlets outlets;
  if (const auto* m = member(node, "outlets"))
    for (const auto& [outlet, id] : object(*m, name + " outlets").items())
      outlets[outlet] = text(id, name + " outlet " + outlet);
  return outlets;
}

// The member's list, each item read by `read`; empty when it is absent.
template <class Read>
auto readList(const json& node, const char* key, const std::string& what, Read&& read) {
  // decltype does not evaluate its operand, so read is not called here; it only fixes the element
  // type from read's result.
  std::vector<decltype(read(json()))> items;
  if (const auto* list = member(node, key))
    for (const auto& item : array(*list, what + " " + key)) items.push_back(read(item));
  return items;
}

StoryboardConstraint readConstraint(const json& node, const std::string& what) {
  object(node, what);
  const auto* constant = member(node, "constant");
  // An absent constant gives 0; the id stays optional.
  return {optionalTextMember(node, "id", what + " id"), constant ? number(*constant, what + " constant") : 0};
}

StoryboardAction readAction(const json& node, const std::string& what) {
  static const std::map<std::string, UIControlEvents> events{
      {"touchUpInside", UIControlEvents::touchUpInside},
      {"touchDown", UIControlEvents::touchDown},
      {"valueChanged", UIControlEvents::valueChanged},
      {"primaryActionTriggered", UIControlEvents::primaryActionTriggered}};
  object(node, what);
  StoryboardAction action;
  action.selector = text(required(node, "selector", what), what + " selector");
  // With no "event" member, action.events keeps its default.
  if (const auto* event = member(node, "event")) action.events = choice(*event, what + " event", events);
  action.target = optionalTextMember(node, "target", what + " target");
  return action;
}

CGRect readFrame(const json& value, const std::string& what) {
  // Exactly four numbers in CGRectMake order, so [0, 0, 320, 44] is x 0, y 0, width 320, height
  // 44.
  const auto& r = array(value, what, 4);
  return CGRectMake(number(r[0], what), number(r[1], what), number(r[2], what), number(r[3], what));
}

StoryboardView readView(const json& node, const std::string& scene, const std::string& defaultClass, int depth);

StoryboardPrototype readPrototype(const json& node, const std::string& scene, const std::string& what, int depth) {
  object(node, what);
  // The reuseIdentifier and the cell's own view keys share the same object, and the cell's class
  // defaults to UITableViewCell.
  StoryboardPrototype prototype{text(required(node, "reuseIdentifier", what), what + " reuseIdentifier"),
                                readView(node, scene, "UITableViewCell", depth)};
  prototype.cell.id.reset();  // the cell itself is "cell"
  return prototype;
}

StoryboardView readView(const json& node, const std::string& scene, const std::string& defaultClass, int depth) {
  // A scene's root view is read at depth 1 and each subview or prototype level adds one. So with a
  // limit of 3, a root with a child and a grandchild passes, and a great-grandchild at depth 4 is
  // a fault. The check comes before anything else about the node.
  if (depth > kMaxStoryboardViewDepth)
    resourceFault(scene + ": views nest deeper than " + std::to_string(kMaxStoryboardViewDepth));
  object(node, scene + ", a view");
  StoryboardView view;
  view.cls = textMember(node, "class", scene + ", a view's class", defaultClass);
  view.id = optionalTextMember(node, "id", scene + ", a view's id");
  // For a scene prefix P, class UILabel and id title, this gives P, UILabel "title"; with no id,
  // only P, UILabel.
  const auto name = scene + ", " + view.cls + (view.id ? " \"" + *view.id + "\"" : "");
  if (const auto* frame = member(node, "frame")) view.frame = readFrame(*frame, name + " frame");
  // true: a name outside the view table is kept with a monostate value rather than rejected.
  view.properties = readProperties(node, name, storyboardViewProperties(), true);
  // Built once here so every list item's message reuses them.
  const auto constraint = name + " constraint", action = name + " action", prototype = name + " prototype";
  view.constraints = readList(node, "constraints", name, [&](const json& c) { return readConstraint(c, constraint); });
  view.actions = readList(node, "actions", name, [&](const json& a) { return readAction(a, action); });
  view.subviews = readList(node, "subviews", name, [&](const json& s) { return readView(s, scene, "UIView", depth + 1); });
  view.prototypes =
      readList(node, "prototypes", name, [&](const json& p) { return readPrototype(p, scene, prototype, depth + 1); });
  view.outlets = readOutlets(node, name);
  return view;
}

// The caller has already checked that the node is an object.
StoryboardScene readScene(const json& node) {
  StoryboardScene scene;
  scene.id = text(required(node, "id", "a scene"), "a scene's id");
  const auto where = "scene " + quote(scene.id);
  scene.cls = textMember(node, "class", where + " class", "UIViewController");
  scene.storyboardIdentifier = optionalTextMember(node, "storyboardIdentifier", where + " storyboardIdentifier");
  // false: a property name outside the scene table is a fault right here.
  scene.properties = readProperties(node, where + ", " + scene.cls, storyboardSceneProperties(), false);
  if (const auto* view = member(node, "view")) scene.view = readView(*view, where, "UIView", 1);
  if (const auto* children = member(node, "viewControllers")) {
    // The optional becomes present even for an empty list, so [] differs from an absent member.
    scene.viewControllers.emplace();
    for (const auto& child : array(*children, where + " viewControllers"))
      scene.viewControllers->push_back(text(child, where + " child scene id"));
  }
  scene.outlets = readOutlets(node, where + ", " + scene.cls);
  return scene;
}

}  // namespace

// Linear search; since checkStoryboard rejects duplicate ids, at most one scene matches.
const StoryboardScene* StoryboardDocument::scene(const std::string& id) const {
  for (const auto& s : scenes)
    if (s.id == id) return &s;
  return nullptr;
}

// A scene without a storyboardIdentifier never equals a string. Identifiers are not checked for
// uniqueness, so the first match wins.
const StoryboardScene* StoryboardDocument::sceneWithIdentifier(const std::string& storyboardIdentifier) const {
  for (const auto& s : scenes)
    if (s.storyboardIdentifier == storyboardIdentifier) return &s;
  return nullptr;
}

// The document is built as mutable and returned as a shared pointer to const.
Checked<std::shared_ptr<const StoryboardDocument>> checkStoryboard(std::string_view content) {
  return checkResource(content, [](const json& root) {
    auto document = std::make_shared<StoryboardDocument>();
    object(root, "the top level");
    // An explicit null gives no initial scene through optionalText; an absent member leaves the
    // default.
    if (const auto* initial = member(root, "initialScene"))
      document->initialScene = optionalText(*initial, "initialScene");
    std::set<std::string> ids;
    for (const auto& node : array(required(root, "scenes", "the top level"), "scenes")) {
      auto scene = readScene(object(node, "a scene"));
      // insert reports false in second when the id is already in the set.
      if (!ids.insert(scene.id).second) resourceFault("two scenes have the id " + quote(scene.id));
      document->scenes.push_back(std::move(scene));
    }
    return std::shared_ptr<const StoryboardDocument>(std::move(document));
  });
}

}  // namespace platform::detail
