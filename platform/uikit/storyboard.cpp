/*
 * Turns a loaded storyboard document into live controllers and views. A process-wide registry maps
 * class names to factories. Each scene, and each table cell made from a prototype, gets its own
 * Build, which records the objects made by id, the outlets and actions to connect, and the views
 * in the order they were made. Building runs first, then prototype registration, then connectAll,
 * which merges the connections per target, hands them to that object's connectOutlets through an
 * OutletConnector, checks them with finish, and only then calls awakeFromNib. Every problem in the
 * document goes to fatalError, which does not return.
 */
#include "platform/uikit/storyboard.h"

#include <mutex>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/console.h"
#include "platform/uikit/class_name.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/navigation_controller.h"
#include "platform/uikit/storyboard_document.h"
#include "platform/uikit/storyboard_properties.h"
#include "platform/uikit/table_view.h"

namespace platform {

// OutletConnector

std::string OutletConnector::Object::describe() const {
  // Used in error messages; the first pointer that is set decides.
  if (view) return classNameOf(*view);
  if (controller) return classNameOf(*controller);
  if (constraint) return "NSLayoutConstraint";
  return "nothing";
}

OutletConnector::OutletConnector(std::string where, std::map<std::string, Object> outlets,
                                 std::set<std::string> wantedActions)
    : where_(std::move(where)), outlets_(std::move(outlets)), wanted_(std::move(wantedActions)) {}

void OutletConnector::wrongClass(const std::string& name, const Object& object) const {
  fatalError(where_ + ": the outlet " + name + " cannot hold a " + object.describe());
}

// Any outlet missing from bound_, or any wanted action missing from actions_, ends the process
// with a message naming the place.
void OutletConnector::finish() const {
  for (const auto& [name, object] : outlets_)
    if (!bound_.count(name)) fatalError(where_ + " has no outlet named " + name);
  for (const auto& name : wanted_)
    if (!actions_.count(name)) fatalError(where_ + " has no action named " + name);
}

namespace {

// Maps class names to factories, starting with the built-in classes; registrations add or replace
// entries under the mutex.
struct Classes {
  std::mutex mutex;
  std::map<std::string, UIStoryboard::ControllerFactory> controllers;
  std::map<std::string, UIStoryboard::ViewFactory> views;
  Classes() {
    controllers["UIViewController"] = [] { return std::make_shared<UIViewController>(); };
    controllers["UINavigationController"] = [] { return std::make_shared<UINavigationController>(); };
    views["UIView"] = [] { return std::make_shared<UIView>(); };
    views["UILabel"] = [] { return std::make_shared<UILabel>(); };
    views["UIImageView"] = [] { return std::make_shared<UIImageView>(); };
    views["UIControl"] = [] { return std::make_shared<UIControl>(); };
    views["UIButton"] = [] { return std::make_shared<UIButton>(); };
    views["UIProgressView"] = [] { return std::make_shared<UIProgressView>(); };
    views["UIActivityIndicatorView"] = [] { return std::make_shared<UIActivityIndicatorView>(); };
    views["UITableView"] = [] { return std::make_shared<UITableView>(); };
    views["UITableViewCell"] = [] { return std::make_shared<UITableViewCell>(); };
  }
};

Classes& classes() {
  // A function-local static, so it is built once even when first reached from two threads.
  static Classes c;
  return c;
}

UIStoryboard::ControllerFactory controllerClass(const std::string& name) {
  auto& c = classes();
  std::lock_guard lock(c.mutex);
  auto it = c.controllers.find(name);
  // A copy of the factory is returned, so it runs outside the lock; an unknown name gives null.
  return it == c.controllers.end() ? nullptr : it->second;
}

UIStoryboard::ViewFactory viewClass(const std::string& name) {
  auto& c = classes();
  std::lock_guard lock(c.mutex);
  auto it = c.views.find(name);
  return it == c.views.end() ? nullptr : it->second;
}

// One instantiation: the objects made so far by id, and what to connect once all are made.
struct Build {
  std::string where;
  std::shared_ptr<Bundle> bundle;
  std::map<std::string, OutletConnector::Object> objects;
  struct Connection {
    OutletConnector::Object target;
    std::string targetName;
    std::map<std::string, std::string> outlets;  // outlet -> object id
    struct Link {
      std::shared_ptr<UIControl> control;
      std::string selector;
      UIControlEvents events;
    };
    std::vector<Link> actions;
  };
  std::vector<Connection> connections;
  std::vector<std::shared_ptr<UIView>> made;  // in the order made, for awakeFromNib
  std::weak_ptr<UIViewController> sceneController;
  // The target name for an action that names none: "controller" in a scene, "cell" in a cell.
  std::string defaultTarget = "controller";
  // table views with their prototypes, registered once the storyboard is at hand
  std::vector<std::pair<std::shared_ptr<UITableView>, const std::vector<detail::StoryboardPrototype>*>> prototypes;

  [[noreturn]] void fail(const std::string& what) const { fatalError(where + ": " + what); }

  void add(const std::string& id, OutletConnector::Object object) {
    // A duplicate id ends the process; the first object is never replaced.
    if (!objects.emplace(id, std::move(object)).second) fail("two objects have the id " + id);
  }

  Connection& connectionFor(const std::string& id) {
    auto it = objects.find(id);
    if (it == objects.end()) fail("no object has the id " + id);
    for (auto& c : connections)
      if (c.target.view == it->second.view && c.target.controller == it->second.controller &&
          c.target.constraint == it->second.constraint)
        return c;
    connections.push_back({it->second, it->second.describe() + " \"" + id + "\"", {}, {}});
    return connections.back();
  }
};

UIColor color(const Build& b, const detail::StoryboardColor& value, const std::string& what) {
  // A literal colour wins; otherwise the name is looked up in the storyboard's bundle.
  if (value.value) return *value.value;
  auto c = UIColor::colorNamed(value.named, b.bundle);
  if (!c) b.fail(what + ": no colour named " + detail::quote(value.named));
  return *c;
}

// What the storyboard's bundle gives the properties that name a colour or an image; `what` names
// the property in a failure.
detail::StoryboardAssets assets(const Build& b, const std::string& what) {
  // The lambdas hold b by reference, so the result must not outlive the Build.
  return {[&b, what](const detail::StoryboardColor& value) { return color(b, value, what); },
          [&b](const std::optional<std::string>& name) {
            // No name gives no image; a name that is not found gives a missing ref that keeps the
            // name.
            return name ? UIImage::imageNamed(*name, b.bundle) : UIImageRef();
          }};
}

// Sets a property on the first of its classes the target is of; false when it is of none (or
// no class has a property of that name).
template <class Target>
bool applyProperty(const Build& b, const detail::StoryboardPropertyTable<Target>& table, Target& target,
                   const std::string& key, const detail::StoryboardValue& value) {
  const auto property = table.find(key);
  if (property == table.end()) return false;
  // Built per property, so a failing colour or image names the class and the key.
  const auto resolve = assets(b, classNameOf(target) + " property " + key);
  // Setters are tried in order; the first that accepts the target and value wins.
  for (const auto& set : property->second.setters)
    if (set(target, value, resolve)) return true;
  return false;
}

void readConnections(Build& b, const OutletConnector::Object& target, const std::string& targetName,
                     const detail::StoryboardOutlets& outlets) {
  // Only targets with outlets are recorded here; buildView records actions.
  if (!outlets.empty()) b.connections.push_back({target, targetName, outlets, {}});
}

std::shared_ptr<UITableViewCell> buildCell(const std::shared_ptr<UIStoryboard>& storyboard, const std::string& where,
                                           const detail::StoryboardPrototype& prototype,
                                           const std::weak_ptr<UIViewController>& controller);
void registerPrototypes(Build& b, const std::shared_ptr<UIStoryboard>& storyboard);

std::shared_ptr<UIView> makeView(const Build& b, const std::string& cls) {
  auto factory = viewClass(cls);
  if (!factory) b.fail("unknown view class " + cls);
  return factory();
}

std::shared_ptr<UIView> buildView(Build& b, const detail::StoryboardView& node,
                                  std::shared_ptr<UIView> made = nullptr) {
  // made lets buildCell pass in the cell it has already created and registered.
  auto view = made ? made : makeView(b, node.cls);
  std::string name = classNameOf(*view);
  if (node.id) {
    // The id is registered for outlets and action targets, and also becomes the accessibility
    // identifier.
    b.add(*node.id, {view, nullptr, nullptr});
    view->setAccessibilityIdentifier(*node.id);
    name += " \"" + *node.id + "\"";
  }
  if (node.frame) view->setFrame(*node.frame);
  // A key that no class of the view accepts ends the process.
  for (const auto& [key, value] : node.properties)
    if (!applyProperty(b, detail::storyboardViewProperties(), *view, key, value))
      b.fail(name + " has no property " + key);
  for (const auto& c : node.constraints) {
    auto constraint = std::make_shared<NSLayoutConstraint>(c.constant, c.id);
    view->addConstraint(constraint);
    // Only constraints with an id can be named by outlets.
    if (c.id) b.add(*c.id, {nullptr, nullptr, constraint});
  }
  // Each action is queued with an empty target object and only the target's name, which falls back
  // to defaultTarget.
  if (!node.actions.empty()) {
    auto control = std::dynamic_pointer_cast<UIControl>(view);
    if (!control) b.fail(name + " is not a control and sends no actions");
    // a target may be made later in the tree: linked once everything exists
    for (const auto& a : node.actions)
      b.connections.push_back({{}, a.target.value_or(b.defaultTarget), {}, {{control, a.selector, a.events}}});
  }
  // Subviews are built, and pushed onto made, before their parent, so made lists children before
  // parents and awakeFromNib follows that order.
  for (const auto& s : node.subviews) view->addSubview(buildView(b, s));
  if (!node.prototypes.empty()) {
    auto table = std::dynamic_pointer_cast<UITableView>(view);
    if (!table) b.fail(name + " is not a table view and has no prototypes");
    // Only a pointer into the node is kept, valid while the document lives.
    b.prototypes.emplace_back(table, &node.prototypes);
  }
  readConnections(b, {view, nullptr, nullptr}, name, node.outlets);
  b.made.push_back(view);
  return view;
}

// Resolves targets by id, connects every outlet and action, then awakes the views in the order
// they were made.
void connectAll(Build& b) {
  // gather the action links under their targets
  std::vector<Build::Connection> merged;
  // An action with no target object is resolved by id: "controller", "cell" or any other id of the
  // build.
  auto targetOf = [&](const Build::Connection& c) -> OutletConnector::Object {
    if (c.target.view || c.target.controller || c.target.constraint) return c.target;
    auto it = b.objects.find(c.targetName);
    if (it == b.objects.end()) b.fail("an action's target " + c.targetName + " is no object of the scene");
    return it->second;
  };
  // All entries for one object merge into one, so each target's connectOutlets runs once with all
  // its outlets and actions.
  for (auto& c : b.connections) {
    auto target = targetOf(c);
    auto found = std::find_if(merged.begin(), merged.end(), [&](const Build::Connection& m) {
      return m.target.view == target.view && m.target.controller == target.controller &&
             m.target.constraint == target.constraint;
    });
    if (found == merged.end()) {
      merged.push_back({target, target.describe(), {}, {}});
      found = merged.end() - 1;
    }
    // The name from an outlet entry replaces the describe() fallback, so messages give the
    // object's id.
    if (!c.outlets.empty()) found->targetName = c.targetName;
    // std::map::insert keeps the first binding when two entries name the same outlet.
    found->outlets.insert(c.outlets.begin(), c.outlets.end());
    found->actions.insert(found->actions.end(), c.actions.begin(), c.actions.end());
  }
  for (auto& m : merged) {
    std::map<std::string, OutletConnector::Object> outlets;
    for (const auto& [name, id] : m.outlets) {
      auto it = b.objects.find(id);
      // Every outlet must name an object of this build.
      if (it == b.objects.end()) b.fail("the outlet " + name + " of " + m.targetName + " names no object " + id);
      outlets[name] = it->second;
    }
    std::set<std::string> wanted;
    for (const auto& a : m.actions) wanted.insert(a.selector);
    OutletConnector connector(b.where + ", " + m.targetName, std::move(outlets), wanted);
    if (m.target.view) m.target.view->connectOutlets(connector);
    else if (m.target.controller) m.target.controller->connectOutlets(connector);
    else if (!m.outlets.empty() || !m.actions.empty()) b.fail("a constraint has no outlets or actions");
    // Checked before any action is added, so a mismatch ends the process before any control holds
    // a target.
    connector.finish();
    // The control gets a weak owner, so it does not keep the view or controller alive.
    std::weak_ptr<const void> owner = m.target.view ? std::weak_ptr<const void>(m.target.view)
                                                    : std::weak_ptr<const void>(m.target.controller);
    for (const auto& a : m.actions) a.control->addTarget(owner, connector.actionNamed(a.selector), a.events);
  }
  // Views awake only after every outlet and action of the build is connected.
  for (const auto& v : b.made) v->awakeFromNib();
}

std::shared_ptr<UITableViewCell> buildCell(const std::shared_ptr<UIStoryboard>& storyboard, const std::string& where,
                                           const detail::StoryboardPrototype& prototype,
                                           const std::weak_ptr<UIViewController>& controller) {
  // A fresh Build for every cell, so ids stay local to that cell.
  Build b;
  b.where = where;
  b.bundle = storyboard->bundle();
  b.sceneController = controller;
  b.defaultTarget = "cell";
  auto cell = std::dynamic_pointer_cast<UITableViewCell>(makeView(b, prototype.cell.cls));
  if (!cell) b.fail(prototype.cell.cls + " is not a table view cell");
  // The cell is registered as "cell" before its tree is built, so outlets and actions can name it;
  // the controller is added only while it still exists.
  b.add("cell", {cell, nullptr, nullptr});
  if (auto c = controller.lock()) b.add("controller", {nullptr, c, nullptr});
  buildView(b, prototype.cell, cell);
  // Prototypes nested inside the cell are registered before connecting.
  registerPrototypes(b, storyboard);
  connectAll(b);
  return cell;
}

// Registers the table prototypes found while building: each dequeue builds a fresh cell. The
// storyboard the factory holds keeps its document, and so the prototype, alive.
void registerPrototypes(Build& b, const std::shared_ptr<UIStoryboard>& storyboard) {
  // Each factory holds the storyboard strongly and the controller weakly, so a table does not keep
  // its controller alive.
  for (const auto& [table, prototypes] : b.prototypes) {
    for (const auto& p : *prototypes) {
      const auto where = b.where + ", prototype \"" + p.reuseIdentifier + "\"";
      table->registerPrototype(p.reuseIdentifier, [storyboard, where, prototype = &p, controller = b.sceneController] {
        return buildCell(storyboard, where, *prototype, controller);
      });
    }
  }
}

}  // namespace

// Replaces any earlier factory of that name, built-in ones included.
void UIStoryboard::registerViewControllerClass(const std::string& name, ControllerFactory factory) {
  auto& c = classes();
  std::lock_guard lock(c.mutex);
  c.controllers[name] = std::move(factory);
}

void UIStoryboard::registerViewClass(const std::string& name, ViewFactory factory) {
  auto& c = classes();
  std::lock_guard lock(c.mutex);
  c.views[name] = std::move(factory);
}

UIStoryboard::UIStoryboard(std::string name, std::shared_ptr<Bundle> bundle,
                           std::shared_ptr<const detail::StoryboardDocument> document)
    : name_(std::move(name)), bundle_(std::move(bundle)), document_(std::move(document)) {}

std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name,
                                                               const std::shared_ptr<Bundle>& bundle) {
  requireMainThread("UIStoryboard::storyboardWithName");
  auto b = bundle ? bundle : Bundle::main();
  const auto where = "the storyboard \"" + name + "\"";
  // Empty names and names holding '/', '\' or ".." are rejected; "Main" reads Main.storyboard in
  // the resource directory.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
    fatalError(where + " is not a storyboard name");
  if (!b->resourcePath()) fatalError(where + " cannot be found: the bundle has no resource directory");
  const auto file = *b->resourcePath() / (name + ".storyboard");
  // When no document is found, the process ends with a message naming the resource directory.
  auto document = detail::loadResource(file, where + " (" + file.string() + ")", detail::checkStoryboard);
  if (!document) fatalError(where + " is not in the bundle at " + b->resourcePath()->string());
  return std::make_shared<UIStoryboard>(name, b, std::move(*document));
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateInitialViewController() {
  requireMainThread("UIStoryboard::instantiateInitialViewController");
  // No initial scene gives null, not a failure.
  if (!document_->initialScene) return nullptr;
  return instantiateScene(*document_->initialScene, 0);
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
  requireMainThread("UIStoryboard::instantiateViewControllerWithIdentifier");
  if (const auto* scene = document_->sceneWithIdentifier(identifier)) return instantiateScene(scene->id, 0);
  fatalError("the storyboard \"" + name_ + "\" has no scene with identifier \"" + identifier + "\"");
}

std::shared_ptr<UIViewController> UIStoryboard::instantiateScene(const std::string& sceneId, int depth) {
  const auto* scene = document_->scene(sceneId);
  if (!scene) fatalError("the storyboard \"" + name_ + "\" has no scene \"" + sceneId + "\"");
  // Each child scene adds one to depth; nesting more than 16 levels below the first scene is taken
  // as a loop.
  if (depth > 16) fatalError("the storyboard \"" + name_ + "\": the scenes' children refer to each other in a loop");

  Build b;
  b.where = "the storyboard \"" + name_ + "\", scene \"" + sceneId + "\"";
  b.bundle = bundle_;
  const auto& cls = scene->cls;
  // An unknown class, or a factory that returns null, ends the process.
  auto factory = controllerClass(cls);
  if (!factory) b.fail("unknown view controller class " + cls);
  auto controller = factory();
  if (!controller) b.fail("the class " + cls + " made no view controller");
  // The storyboard is set before properties and views. shared_from_this needs the storyboard to be
  // owned by a shared_ptr, as storyboardWithName makes it.
  controller->setStoryboard(shared_from_this());
  b.sceneController = controller;
  // Registered as "controller", the default action target of the scene.
  b.add("controller", {nullptr, controller, nullptr});

  for (const auto& [key, value] : scene->properties)
    if (!applyProperty(b, detail::storyboardSceneProperties(), *controller, key, value))
      b.fail(cls + " has no property " + key);
  // The scene's view tree is built and set before any child scene is made.
  if (scene->view) controller->setView(buildView(b, *scene->view));
  if (scene->viewControllers) {
    auto nav = std::dynamic_pointer_cast<UINavigationController>(controller);
    if (!nav) b.fail(cls + " is not a navigation controller and has no viewControllers");
    std::vector<std::shared_ptr<UIViewController>> made;
    // Each child is a separate scene with its own Build, so its ids are not visible here.
    for (const auto& child : *scene->viewControllers) made.push_back(instantiateScene(child, depth + 1));
    nav->setViewControllers(std::move(made));
  }
  readConnections(b, {nullptr, controller, nullptr}, cls, scene->outlets);
  registerPrototypes(b, shared_from_this());
  // connectAll awakes the views; the controller awakes last, after all of them.
  connectAll(b);
  controller->awakeFromNib();
  return controller;
}

}  // namespace platform
