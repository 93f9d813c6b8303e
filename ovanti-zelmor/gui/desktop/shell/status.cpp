/*
 * Shows the window's status item and serves its menu over the session bus. `StatusItem::start`
 * opens the bus and gives it to an `SdBusItem`, whose own `start` publishes the objects, takes a
 * name and registers it; a failed step destroys the item and the bus with it. After that the work
 * happens inside `process`: sd-bus reads the waiting calls and runs the static handlers on the
 * calling thread, with the item's address as user data. The handlers answer from a snapshot of the
 * menu that `take` replaces as a whole, because a row's id is only its position in that snapshot.
 * `refresh` takes the menu again and tells the host when it differs.
 */
#include "ovanti-zelmor/gui/desktop/shell/status.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::shell {

namespace {

constexpr std::string_view item_target = "zelmor_hub::gui::status";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// A separator item follows its row; its id is the row's plus this.
constexpr int kSeparator = 1 << 24;

// Prefers the text the peer sent with its error. Without one it falls back to the system's text
// for `rc`, which sd-bus gives as a negative errno, hence the sign change.
std::string bus_error(int rc, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error) != 0 && error->message != nullptr) return error->message;
  return std::strerror(-rc);
}

// Owns the bus connection and both object slots. The slots carry `this` as their user data, so the
// object must stay at one address while they live.
class SdBusItem final : public StatusItem {
 public:
  // The first `take` runs here, so the menu hook is called during construction and must already
  // work. `hooks_` is set before the body, and the ids exist before a host can ask for a layout.
  SdBusItem(sd_bus* bus, Hooks hooks) : bus_(bus), hooks_(std::move(hooks)) { take(); }
  // Also ends an item whose `start` stopped half way or whose bus was lost in `process`, hence the
  // null checks. Letting a slot go withdraws its object, so no handler is left with a pointer to
  // this item.
  ~SdBusItem() override {
    if (item_slot_ != nullptr) sd_bus_slot_unref(item_slot_);
    if (menu_slot_ != nullptr) sd_bus_slot_unref(menu_slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  // Answers an empty string on success, else the reason as text. Nothing is undone here on
  // failure: the destructor releases what was already set up.
  std::string start() {
    // The process id makes the name differ between running processes: process 4242 asks for
    // "org.kde.StatusNotifierItem-4242-1".
    name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    // Both objects are in place before the name is requested and registered, so a host that reads
    // them as soon as it hears of the item finds them.
    int rc = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemInterface, item_vtable, this);
    if (rc < 0) return fmt::format("the item can't be served ({})", std::strerror(-rc));
    rc = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuInterface, menu_vtable, this);
    if (rc < 0) return fmt::format("the menu can't be served ({})", std::strerror(-rc));
    // With no flags the request neither queues nor replaces another owner: a name already held is
    // a failure.
    rc = sd_bus_request_name(bus_, name_.c_str(), 0);
    if (rc < 0) return fmt::format("the name {} can't be had ({})", name_, std::strerror(-rc));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Waits for the watcher's answer. A desktop without a watcher fails here, and that failure is
    // what leaves the window without its item.
    rc = sd_bus_call_method(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &error, nullptr, "s",
                            name_.c_str());
    if (rc < 0) {
      std::string why = bus_error(rc, &error);
      sd_bus_error_free(&error);
      return fmt::format("no status-item host on the session bus ({})", why);
    }
    registered_ = true;
    return {};
  }

  // Turns to -1 once `process` has dropped the bus, so a caller must ask again rather than keep
  // the number.
  int fd() const override { return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1; }

  // Handles all that is waiting, not one message: a positive result means work was done and more
  // may follow, zero means nothing is left. Handlers and their hooks run inside this call, so a
  // hook must not destroy the item.
  bool process() override {
    if (bus_ == nullptr) return false;
    for (;;) {
      const int rc = sd_bus_process(bus_, nullptr);
      if (rc == 0) return true;
      if (rc < 0) {
        logger::warn(item_target, "status item: the session bus went away ({}); the window goes on without its item",
                     std::strerror(-rc));
        // Clearing the pointer makes later calls return at the top, so the loss is logged once,
        // and makes `fd` and `refresh` leave the closed bus alone. The menu snapshot stays.
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        registered_ = false;
        return false;
      }
    }
  }

  bool registered() const override { return registered_; }
  std::string name() const override { return name_; }

  // True means the menu changed, not that the host was told: a failed signal is only logged, and
  // without a bus none is sent.
  bool refresh() override {
    if (!take()) return false;
    ++revision_;
    if (bus_ != nullptr) {
      // The parent 0 in the signal is the root, so the host reads the whole layout again instead
      // of one branch.
      const int rc = sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
      if (rc < 0) logger::debug(item_target, "status item: the menu's change can't be told ({})", std::strerror(-rc));
    }
    return true;
  }

 private:
  static SdBusItem& self(void* userdata) { return *static_cast<SdBusItem*>(userdata); }

  // One getter serves the text properties of both tables and tells them apart by the name sd-bus
  // passes in. A text property added to a table needs its own case here, or it gets the last
  // value.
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
    // The 0 is the element count, which writes an empty array.
    return sd_bus_message_append(reply, "as", 0);
  }

  // A click on the item itself brings the window.
  static int activate(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    if (self(userdata).hooks_.activate) self(userdata).hooks_.activate();
    return sd_bus_reply_method_return(call, "");
  }
  // Answers with an empty reply and does nothing, so a host that sends a scroll or a secondary
  // activation gets no error back.
  static int ignore(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(call, "");
  }

  // Takes the menu as it stands; false when it is the one shown.
  bool take() {
    menu::Menu now = hooks_.menu ? hooks_.menu() : menu::Menu{};
    // The empty check lets the first menu through even if it equals a default one. It also means
    // that a menu without rows is taken anew each time.
    if (!flat_.empty() && now == model_) return false;
    model_ = std::move(now);
    // `flat_` and `ids_` hold addresses of rows inside `model_`, so they go stale when it is
    // replaced and must be rebuilt before anything reads them. The list is made from the member,
    // not from `now`, for the same reason.
    flat_ = model_.flat();
    ids_.clear();
    for (std::size_t i = 0; i < flat_.size(); ++i) ids_.emplace(flat_[i], static_cast<int>(i) + 1);
    // Kept in the same order as `flat_`, so one id less one indexes both.
    entries_ = menu::menu_entries(flat_);
    return true;
  }

  // The row an id names: null for the root, for a separator and for none.
  const menu::Row* row_of(int id) const {
    // Ids come from the bus and can be any number, so the sign is tested before the cast: a
    // negative one would turn into a huge index. With 5 rows, ids 1 to 5 name rows; 0, 6 and -1
    // give null.
    if (id <= 0 || static_cast<std::size_t>(id) > flat_.size()) return nullptr;
    return flat_[static_cast<std::size_t>(id) - 1];
  }
  // Tells apart the cases `row_of` answers with null: the root and a separator exist, other ids do
  // not. With 5 rows, 2^24 + 3 is known and 2^24 + 9 is not. This does not check that row 3 really
  // has a separator.
  bool known(int id) const {
    return id == 0 || row_of(id) != nullptr || (id > kSeparator && row_of(id - kSeparator) != nullptr);
  }

  // An item's properties, a{sv}: a row's, the root's (null) or a separator's.
  static int append_props(sd_bus_message* m, const menu::Row* row, bool separator) {
    int rc = sd_bus_message_open_container(m, 'a', "{sv}");
    if (rc < 0) return rc;
    auto text = [&](const char* key, const std::string& value) {
      return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
    };
    if (separator) {
      rc = text("type", "separator");
    } else if (row == nullptr) {
      rc = text("children-display", "submenu");
    } else {
      const ItemProps props = item_props(*row);
      rc = text("label", props.label);
      // sd-bus reads a boolean from the argument list as an int, so the flag is passed as 1 or 0.
      if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "enabled", "b", props.enabled ? 1 : 0);
      if (rc >= 0 && props.submenu) rc = text("children-display", "submenu");
      if (rc >= 0 && props.toggle) {
        rc = text("toggle-type", "checkmark");
        if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", "toggle-state", "i", *props.toggle);
      }
      if (rc >= 0 && !props.shortcut.empty()) {
        // The value is a list of key combinations, each a list of keys, so a single shortcut is
        // wrapped twice: "Ctrl+S" goes out as [["Control", "s"]].
        if ((rc = sd_bus_message_open_container(m, 'e', "sv")) < 0) return rc;
        if ((rc = sd_bus_message_append(m, "s", "shortcut")) < 0) return rc;
        if ((rc = sd_bus_message_open_container(m, 'v', "aas")) < 0) return rc;
        if ((rc = sd_bus_message_open_container(m, 'a', "as")) < 0) return rc;
        if ((rc = sd_bus_message_open_container(m, 'a', "s")) < 0) return rc;
        for (const auto& key : props.shortcut)
          if ((rc = sd_bus_message_append(m, "s", key.c_str())) < 0) return rc;
        // Closes, from the inside out, the key list, the list of combinations, the variant and the
        // dictionary entry. The count must match the four opened above; the outer array is closed
        // at the end.
        for (int i = 0; i < 4 && rc >= 0; ++i) rc = sd_bus_message_close_container(m);
      }
    }
    if (rc < 0) return rc;
    return sd_bus_message_close_container(m);
  }

  // One item with its children to `depth` (-1: all), (ia{sv}av): the root
  // when `row` is null.
  int append_item(sd_bus_message* m, int id, const menu::Row* row, int depth) const {
    int rc = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (rc < 0) return rc;
    if ((rc = sd_bus_message_append(m, "i", id)) < 0) return rc;
    if ((rc = append_props(m, row, false)) < 0) return rc;
    if ((rc = sd_bus_message_open_container(m, 'a', "v")) < 0) return rc;
    // At depth 0 the child array is still written, only empty, because the signature requires it.
    // Depth 1 gives the direct children with depth 0; -1 is passed on as it is and so never runs
    // out.
    if (depth != 0) {
      const std::vector<menu::Row>& rows = row != nullptr ? row->rows : model_.rows;
      for (const auto& child : rows) {
        // Looked up by address, so the row must be the one inside `model_`. A copy of a row has no
        // entry, and `at` would throw.
        const int child_id = ids_.at(&child);
        if ((rc = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return rc;
        if ((rc = append_item(m, child_id, &child, depth < 0 ? -1 : depth - 1)) < 0) return rc;
        if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
        if (!child.separator) continue;
        if ((rc = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return rc;
        if ((rc = sd_bus_message_open_container(m, 'r', "ia{sv}av")) < 0) return rc;
        // The separator is a sibling written right after its row, with an id of its own and no
        // children: row 3 is followed by item 16777219.
        if ((rc = sd_bus_message_append(m, "i", kSeparator + child_id)) < 0) return rc;
        if ((rc = append_props(m, nullptr, true)) < 0) return rc;
        if ((rc = sd_bus_message_append(m, "av", 0)) < 0) return rc;
        if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
        if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
      }
    }
    if ((rc = sd_bus_message_close_container(m)) < 0) return rc;
    return sd_bus_message_close_container(m);
  }

  static int no_item(sd_bus_error* error, int id) {
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no menu row %d", id);
  }

  static int get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const SdBusItem& item = self(userdata);
    int parent = 0;
    int depth = 0;
    // Reads only the parent and the depth. The list of wanted property names stays unread, so the
    // reply carries the full set for each item.
    int rc = sd_bus_message_read(call, "ii", &parent, &depth);
    if (rc < 0) return rc;
    const menu::Row* row = item.row_of(parent);
    // `row_of` gives null for the root too, so the root is let through by its id. A separator's id
    // ends here as no item, since it has no layout below it.
    if (parent != 0 && row == nullptr) return no_item(error, parent);
    sd_bus_message* reply = nullptr;
    if ((rc = sd_bus_message_new_method_return(call, &reply)) < 0) return rc;
    // The revision and the tree are written in one handler, from one snapshot, so the host can
    // match this layout to the number in `LayoutUpdated`.
    rc = sd_bus_message_append(reply, "u", item.revision_);
    if (rc >= 0) rc = item.append_item(reply, parent, row, depth);
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    // Our reference is dropped whether or not the send worked. On a negative result sd-bus answers
    // the caller with an error in place of the reply.
    sd_bus_message_unref(reply);
    return rc;
  }

  static int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    SdBusItem& item = self(userdata);
    int id = 0;
    const char* what = nullptr;
    int rc = sd_bus_message_read(call, "is", &id, &what);
    if (rc < 0) return rc;
    if (!item.known(id)) return no_item(error, id);
    // The reply goes first: a quit ends the loop that would send it.
    rc = sd_bus_reply_method_return(call, "");
    if (rc < 0 || what == nullptr || std::string_view(what) != "clicked") return rc;
    // Clicks on the root or a separator were accepted above as known, but they have no entry: 0 is
    // too low and a separator's id lies past the end.
    if (id <= 0 || static_cast<std::size_t>(id) > item.entries_.size()) return rc;
    // A copy: the choice may change the menu the entry sits in.
    const std::optional<op::Op> op = item.entries_[static_cast<std::size_t>(id) - 1].op;
    if (op && item.hooks_.choose) item.hooks_.choose(*op);
    return rc;
  }

  // The order matters: `opening` lets the application bring its menu up to date, then `refresh`
  // takes it, and only then does the reply say whether the host must read the layout again. The id
  // is not read, so any submenu refreshes the whole menu.
  static int about_to_show(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    SdBusItem& item = self(userdata);
    if (item.hooks_.opening) item.hooks_.opening();
    const bool changed = item.refresh();
    return sd_bus_reply_method_return(call, "b", changed ? 1 : 0);
  }

  static int group_properties(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    const SdBusItem& item = self(userdata);
    std::vector<int> ids;
    int rc = sd_bus_message_enter_container(call, 'a', "i");
    if (rc < 0) return rc;
    // The read gives 1 for each id, 0 at the end of the array and a negative number on failure, so
    // the result is tested again after the loop.
    for (int id = 0; (rc = sd_bus_message_read(call, "i", &id)) > 0;) ids.push_back(id);
    if (rc < 0) return rc;
    // An empty list asks for everything, answered here with the rows only, without the root and
    // the separators.
    if (ids.empty())
      for (std::size_t i = 0; i < item.flat_.size(); ++i) ids.push_back(static_cast<int>(i) + 1);
    sd_bus_message* reply = nullptr;
    if ((rc = sd_bus_message_new_method_return(call, &reply)) < 0) return rc;
    rc = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const int id : ids) {
      // An unknown id is left out rather than failing the call, since a host may still ask about
      // rows of a menu that has just been replaced.
      if (rc < 0 || !item.known(id)) continue;
      if ((rc = sd_bus_message_open_container(reply, 'r', "ia{sv}")) < 0) break;
      if ((rc = sd_bus_message_append(reply, "i", id)) < 0) break;
      if ((rc = append_props(reply, item.row_of(id), id > kSeparator)) < 0) break;
      rc = sd_bus_message_close_container(reply);
    }
    if (rc >= 0) rc = sd_bus_message_close_container(reply);
    if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return rc;
  }

  static int get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const SdBusItem& item = self(userdata);
    int id = 0;
    const char* name = nullptr;
    int rc = sd_bus_message_read(call, "is", &id, &name);
    if (rc < 0) return rc;
    // Only rows are answered here. The root and separators give null and are reported as no such
    // item, although the group call accepts them.
    const menu::Row* row = item.row_of(id);
    if (row == nullptr) return no_item(error, id);
    const ItemProps props = item_props(*row);
    const std::string_view key = name != nullptr ? name : "";
    if (key == "label") return sd_bus_reply_method_return(call, "v", "s", props.label.c_str());
    if (key == "enabled") return sd_bus_reply_method_return(call, "v", "b", props.enabled ? 1 : 0);
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.Error.NoSuchProperty", "no property %s",
                             name != nullptr ? name : "");
  }

  static const sd_bus_vtable item_vtable[];
  static const sd_bus_vtable menu_vtable[];

  sd_bus* bus_;
  Hooks hooks_;
  // The menu shown, its rows in flat order (the id less one), where each
  // row stands in that order, and the copies a chosen id is looked up in.
  menu::Menu model_;
  // Pointers into `model_`; valid until `take` next replaces it.
  std::vector<const menu::Row*> flat_;
  std::unordered_map<const menu::Row*, int> ids_;
  std::vector<menu::Row> entries_;
  // Raised by `refresh` alone, so the menu taken in the constructor is revision 1.
  std::uint32_t revision_ = 1;
  sd_bus_slot* item_slot_ = nullptr;
  sd_bus_slot* menu_slot_ = nullptr;
  std::string name_;
  bool registered_ = false;
};

// The properties are marked constant, which lets a host keep the values it read once. One that
// could change would need another flag and a change signal.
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
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_VTABLE_END};

}  // namespace

// Turns a menu row into what the bus protocol shows. A label "my_mix" becomes "my__mix", which the
// host draws with one underscore.
ItemProps item_props(const menu::Row& row) {
  ItemProps props;
  // An underscore marks the access key: a name's own is doubled.
  for (const char c : row.text) {
    props.label += c;
    if (c == '_') props.label += '_';
  }
  props.enabled = row.op.has_value();
  props.submenu = !row.rows.empty();
  // Left unset for a row that has no check, so no toggle properties are sent; an unchecked row is
  // sent as 0.
  if (row.check != menu::Check::none) props.toggle = row.check == menu::Check::on ? 1 : 0;
  if (row.shortcut) {
    std::string_view keys = *row.shortcut;
    // Cuts the shortcut at each plus, searching from the second character so that a key is never
    // empty. "Ctrl++" gives "Ctrl", then the rest "+" has no plus after its first character and is
    // taken whole.
    for (std::size_t plus; !keys.empty(); keys.remove_prefix(plus + 1)) {
      // "Ctrl++" ends with the plus key itself.
      plus = keys.find('+', 1);
      if (plus == std::string_view::npos) plus = keys.size();
      const std::string_view key = keys.substr(0, plus);
      if (key == "Ctrl") {
        props.shortcut.emplace_back("Control");
      } else if (key == ",") {
        props.shortcut.emplace_back("comma");
      } else {
        std::string name(key);
        // Single letters go out in lower case and longer names as they are: "Ctrl+Shift+S" becomes
        // Control, Shift, s.
        if (name.size() == 1) name[0] = ovanti_base::text::lower_ascii(name[0]);
        props.shortcut.push_back(std::move(name));
      }
      // Must leave before the loop's step: after the last key, removing one character more than is
      // left would be undefined.
      if (plus == keys.size()) break;
    }
  }
  return props;
}

// Answers null when there is no bus or no host, and the caller must then work without an item.
// From its construction the item owns the bus, so the later failure needs no closing here.
std::unique_ptr<StatusItem> StatusItem::start(Hooks hooks) {
  sd_bus* bus = nullptr;
  if (int rc = sd_bus_open_user(&bus); rc < 0) {
    logger::info(item_target, "status item: no session bus ({}); closing the window quits", std::strerror(-rc));
    return nullptr;
  }
  auto item = std::make_unique<SdBusItem>(bus, std::move(hooks));
  if (std::string why = item->start(); !why.empty()) {
    logger::info(item_target, "status item: {}; closing the window quits", why);
    return nullptr;
  }
  logger::info(item_target, "status item: {} shows in the tray", item->name());
  return item;
}

}  // namespace zelmor::gui::shell
