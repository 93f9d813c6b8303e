/*
 * Puts a tray item and its two-row menu on the user's session bus, over one sd-bus connection that
 * SdBusItem owns. StatusItem::start opens the bus, then SdBusItem::start serves both objects,
 * takes a bus name and hands that name to the watcher; a failing step is logged and gives a null
 * item. From then on incoming calls are answered only while the loop, woken through fd(), runs
 * process(), which dispatches them to the static callbacks named in the two vtables. Reads are
 * answered from kRows and constants, while clicks become Row values for the Choose callback.
 */
#include "ovanti-zelmor/gui/shell/status.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::shell {

namespace {

constexpr std::string_view item_target = "zelmor_hub::gui::status";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The menu's rows by their dbusmenu ids (0 is the root).
constexpr int kShowId = 1;
// event() takes a known id other than 0 and kShowId for a quit, so a third row needs its own case
// there as well as an entry in kRows.
constexpr int kQuitId = 2;
struct MenuRow {
  int id;
  const char* label;
};
constexpr MenuRow kRows[] = {{kShowId, "Show zelmor"}, {kQuitId, "Quit zelmor"}};

// Prefers the message the bus sent back and falls back to the errno text; sd-bus returns errors as
// negative errno values, hence -rc here and below.
std::string bus_error(int rc, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error) != 0 && error->message != nullptr) return error->message;
  return std::strerror(-rc);
}

// Owns the connection and both slots. sd-bus holds this object's address as userdata for the
// callbacks, so the object has to stay where it is for as long as the slots live.
class SdBusItem final : public StatusItem {
 public:
  SdBusItem(sd_bus* bus, Choose choose) : bus_(bus), choose_(std::move(choose)) {}
  // The slots go before the connection, which takes the two objects off the bus. Each pointer may
  // be null, since start() can stop halfway and process() may have dropped the bus already.
  ~SdBusItem() override {
    if (item_slot_ != nullptr) sd_bus_slot_unref(item_slot_);
    if (menu_slot_ != nullptr) sd_bus_slot_unref(menu_slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  // Returns an empty string on success, else the reason for the log. The order matters: both
  // objects are served before the name is announced, because a tray may ask for properties and
  // layout as soon as it hears of the item. A failure leaves the earlier steps in place for the
  // destructor to undo.
  std::string start() {
    // The process id keeps the names of several running programs apart: pid 4321 gives
    // org.kde.StatusNotifierItem-4321-1. The last number is fixed, so a process can hold one such
    // item at a time.
    name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    int rc = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemInterface, item_vtable, this);
    if (rc < 0) return fmt::format("the item can't be served ({})", std::strerror(-rc));
    rc = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuInterface, menu_vtable, this);
    if (rc < 0) return fmt::format("the menu can't be served ({})", std::strerror(-rc));
    // With flags 0 the request neither queues nor replaces, so a name owned by another connection
    // is a failure here.
    rc = sd_bus_request_name(bus_, name_.c_str(), 0);
    if (rc < 0) return fmt::format("the name {} can't be had ({})", name_, std::strerror(-rc));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // This call blocks until the watcher answers or the call times out. Without a watcher on the
    // bus it fails, and the whole item is given up.
    rc = sd_bus_call_method(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &error, nullptr, "s",
                            name_.c_str());
    if (rc < 0) {
      // The text is copied into a string first, as sd_bus_error_free releases the message it came
      // from.
      std::string why = bus_error(rc, &error);
      sd_bus_error_free(&error);
      return fmt::format("no status-item host on the session bus ({})", why);
    }
    registered_ = true;
    return {};
  }

  // Gives -1 once process() has dropped the bus, so the descriptor must be asked for again rather
  // than kept.
  int fd() const override { return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1; }

  // Runs the callbacks, and through them choose_, on the calling thread. The Choose callback must
  // not destroy the item, because the loop here goes on using bus_ after it returns.
  bool process() override {
    if (bus_ == nullptr) return false;
    // sd_bus_process handles a step at a time and returns a positive number while there may be
    // more. It is called until it gives 0, since messages already read into its queue would not
    // make the descriptor readable again.
    for (;;) {
      const int rc = sd_bus_process(bus_, nullptr);
      if (rc == 0) return true;
      if (rc < 0) {
        logger::warn(item_target, "status item: the session bus went away ({}); the window goes on without its item",
                     std::strerror(-rc));
        sd_bus_flush_close_unref(bus_);
        // Null marks the bus as gone: later calls return false at once without a second warning,
        // and the destructor doesn't release the connection twice.
        bus_ = nullptr;
        registered_ = false;
        return false;
      }
    }
  }

  bool registered() const override { return registered_; }
  std::string name() const override { return name_; }

 private:
  // The userdata is the `this` that start() passed with each vtable.
  static SdBusItem& self(void* userdata) { return *static_cast<SdBusItem*>(userdata); }

  static int text_property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                           sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    const std::string_view p = property;
    const char* value = p == "Category"    ? "ApplicationStatus"
                        : p == "Id"        ? "ovanti-zelmor"
                        : p == "Title"     ? "zelmor"
                        : p == "Status"    ? "Active"
                        : p == "IconName"  ? "audio-x-generic"
                        : p == "TextDirection" ? "ltr"
                                           : "normal";
    return sd_bus_message_append(reply, "s", value);
  }
  static int menu_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }
  static int true_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int version_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3U);
  }
  static int no_paths_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
    // An array is appended as its count followed by its elements, so a lone 0 makes an empty one.
    return sd_bus_message_append(reply, "as", 0);
  }

  // A click on the item itself brings the window.
  static int activate(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    self(userdata).choose_(Row::show);
    return sd_bus_reply_method_return(call, "");
  }
  static int ignore(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "");
  }

  // One menu item: (ia{sv}av).
  static int append_item(sd_bus_message* m, int id, const char* label, bool root) {
    int rc = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (rc < 0) return rc;
    rc = sd_bus_message_append(m, "i", id);
    if (rc < 0) return rc;
    if (root) {
      rc = sd_bus_message_append(m, "a{sv}", 1, "children-display", "s", "submenu");
    } else {
      rc = sd_bus_message_append(m, "a{sv}", 2, "label", "s", label, "enabled", "b", 1);
    }
    if (rc < 0) return rc;
    // The children array is opened and closed for a plain row too: the signature demands it even
    // when it is empty.
    rc = sd_bus_message_open_container(m, 'a', "v");
    if (rc < 0) return rc;
    if (root) {
      for (const auto& row : kRows) {
        // The array's elements are variants, so each child struct is wrapped in one that names its
        // full type.
        if ((rc = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return rc;
        if ((rc = append_item(m, row.id, row.label, false)) < 0) return rc;
        if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
      }
    }
    if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
    return sd_bus_message_close_container(m);
  }

  static const MenuRow* row_of(int id) {
    for (const auto& row : kRows)
      if (row.id == id) return &row;
    return nullptr;
  }

  static int get_layout(sd_bus_message* call, void* /*userdata*/, sd_bus_error* error) {
    int parent = 0;
    int depth = 0;
    int rc = sd_bus_message_read(call, "ii", &parent, &depth);
    if (rc < 0) return rc;
    // The root has no entry in kRows, so a null row is right for parent 0 and an unknown id for
    // any other number.
    const MenuRow* row = row_of(parent);
    if (parent != 0 && row == nullptr)
      return sd_bus_error_setf(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no menu row %d", parent);
    sd_bus_message* reply = nullptr;
    if ((rc = sd_bus_message_new_method_return(call, &reply)) < 0) return rc;
    rc = sd_bus_message_append(reply, "u", 1U);
    if (rc >= 0) rc = append_item(reply, parent, row != nullptr ? row->label : "", parent == 0);
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    // Drops this function's own reference, on success and failure alike; sd_bus_send takes the
    // reference it needs. A negative rc returned from a handler becomes an error reply.
    sd_bus_message_unref(reply);
    return rc;
  }

  static int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    int id = 0;
    const char* what = nullptr;
    int rc = sd_bus_message_read(call, "is", &id, &what);
    if (rc < 0) return rc;
    if (row_of(id) == nullptr && id != 0)
      return sd_bus_error_setf(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no menu row %d", id);
    // The reply goes first: a quit ends the loop that would send it.
    rc = sd_bus_reply_method_return(call, "");
    // Other event kinds, and events on the root, are acknowledged and otherwise ignored.
    if (rc >= 0 && what != nullptr && std::string_view(what) == "clicked" && id != 0)
      self(userdata).choose_(id == kShowId ? Row::show : Row::quit);
    return rc;
  }

  static int about_to_show(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    // False tells the tray that its layout is still current, which holds because kRows is
    // constant.
    return sd_bus_reply_method_return(call, "b", 0);
  }

  static int group_properties(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    sd_bus_message* reply = nullptr;
    int rc = sd_bus_message_new_method_return(call, &reply);
    if (rc < 0) return rc;
    // From here rc carries the first failure past the remaining steps, so the reply is always
    // released at the end and is sent only if it was built whole.
    rc = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const auto& row : kRows) {
      if (rc >= 0) rc = sd_bus_message_append(reply, "(ia{sv})", row.id, 1, "label", "s", row.label);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return rc;
  }

  static const sd_bus_vtable item_vtable[];
  static const sd_bus_vtable menu_vtable[];

  sd_bus* bus_;
  Choose choose_;
  sd_bus_slot* item_slot_ = nullptr;
  sd_bus_slot* menu_slot_ = nullptr;
  std::string name_;
  bool registered_ = false;
};

// Defined as members, so the private callbacks can be named here. sd-bus goes on using the table
// after registration, which static storage allows for. The signatures must match what each
// callback reads and appends.
const sd_bus_vtable SdBusItem::item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", true_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SdBusItem::menu_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", version_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", text_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", no_paths_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_VTABLE_END};

}  // namespace

// The new item takes the connection over, so the early return after a failed start() releases the
// slots and the bus through its destructor. Callers get either a registered item or null.
std::unique_ptr<StatusItem> StatusItem::start(Choose choose) {
  sd_bus* bus = nullptr;
  if (int rc = sd_bus_open_user(&bus); rc < 0) {
    logger::info(item_target, "status item: no session bus ({}); closing the window quits", std::strerror(-rc));
    return nullptr;
  }
  auto item = std::make_unique<SdBusItem>(bus, std::move(choose));
  if (std::string why = item->start(); !why.empty()) {
    logger::info(item_target, "status item: {}; closing the window quits", why);
    return nullptr;
  }
  logger::info(item_target, "status item: {} shows in the tray", item->name());
  return item;
}

}  // namespace zelmor::gui::shell
