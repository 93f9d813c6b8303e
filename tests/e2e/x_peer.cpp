// The window tests' peer for what xdotool and the Python side lack:
//   zelmor-x-peer close WINDOW        asks the window to close (WM_DELETE_WINDOW)
//   zelmor-x-peer class WINDOW        prints the window's WM_CLASS, "instance class"
//   zelmor-x-peer drop WINDOW PATH…   drops the files on the window (XDND), in order
//   zelmor-x-peer watch               serves org.kde.StatusNotifierWatcher on the
//                                     session bus, printing "registered NAME" for
//                                     each item, until its standard input closes
//   zelmor-x-peer files               serves org.freedesktop.FileManager1 on the
//                                     session bus, printing "shown ADDRESS" for
//                                     each item ShowItems is given, likewise
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "zelmor-x-peer: %s\n", what);
  return 1;
}

int close_window(Window window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("no X display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

int print_class(Window window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("no X display");
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) {
    XCloseDisplay(display);
    return fail("the window has no class");
  }
  std::printf("%s %s\n", hint.res_name, hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  XCloseDisplay(display);
  return 0;
}

// A drop as a file manager makes it: enter, position, the window's status,
// drop, the paths handed over as text/uri-list, and the window's finish.
int drop_files(Window target, const std::vector<std::string>& paths) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("no X display");
  auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Atom selection = atom("XdndSelection");
  const Atom uri_list = atom("text/uri-list");
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  std::string uris;
  // As file managers write them: bytes outside the unreserved ones escaped.
  for (const auto& path : paths) {
    uris += "file://";
    for (unsigned char c : path) {
      if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
        uris += static_cast<char>(c);
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        uris += escaped;
      }
    }
    uris += "\r\n";
  }

  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  };
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, target, root, 20, 20, &x, &y, &child);
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  bool finished = false;
  bool dropped = false;
  for (int turns = 0; turns < 500 && !finished; ++turns) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") && !dropped) {
        if ((event.xclient.data.l[1] & 1) == 0) return fail("the window refuses the drop");
        send("XdndDrop", 0, CurrentTime, 0, 0);
        dropped = true;
      } else if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        XEvent notify{};
        notify.xselection.type = SelectionNotify;
        notify.xselection.requestor = request.requestor;
        notify.xselection.selection = request.selection;
        notify.xselection.target = request.target;
        notify.xselection.property = request.property;
        notify.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &notify);
        XFlush(display);
      } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
        finished = true;
      }
    }
    if (!finished) ::usleep(10'000);
  }
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  return finished ? 0 : fail("the window did not finish the drop");
}

std::vector<std::string> items;

int register_item(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  const char* name = nullptr;
  if (int rc = sd_bus_message_read(call, "s", &name); rc < 0) return rc;
  // An item may give its object path alone: its bus name is the sender's.
  std::string item = name[0] == '/' ? sd_bus_message_get_sender(call) : name;
  items.push_back(item);
  std::printf("registered %s\n", item.c_str());
  std::fflush(stdout);
  return sd_bus_reply_method_return(call, "");
}

int register_host(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

int items_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  int rc = sd_bus_message_open_container(reply, 'a', "s");
  for (const auto& item : items)
    if (rc >= 0) rc = sd_bus_message_append(reply, "s", item.c_str());
  return rc < 0 ? rc : sd_bus_message_close_container(reply);
}
int host_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int version_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable watcher_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", register_host, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", items_property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", host_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ProtocolVersion", "i", version_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

int show_items(sd_bus_message* call, void*, sd_bus_error*) {
  char** addresses = nullptr;
  const char* startup = nullptr;
  if (int rc = sd_bus_message_read_strv(call, &addresses); rc < 0) return rc;
  for (char** a = addresses; a != nullptr && *a != nullptr; ++a) {
    std::printf("shown %s\n", *a);
    std::free(*a);
  }
  std::free(addresses);
  std::fflush(stdout);
  if (int rc = sd_bus_message_read(call, "s", &startup); rc < 0) return rc;
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable files_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Serves `vtable` at `path` under the well-known `name`, says `banner` once
// it has the name, and answers calls until standard input closes.
int serve(const char* path, const char* name, const sd_bus_vtable* vtable, const char* banner) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return fail("no session bus");
  if (sd_bus_add_object_vtable(bus, nullptr, path, name, vtable, nullptr) < 0) return fail("the object can't be served");
  if (sd_bus_request_name(bus, name, 0) < 0) return fail("the name is taken");
  std::printf("%s\n", banner);
  std::fflush(stdout);
  for (;;) {
    int rc = 0;
    while ((rc = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (rc < 0) return fail("the bus went away");
    pollfd fds[] = {{sd_bus_get_fd(bus), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, 1000);
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char byte = 0;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "watch")
    return serve("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", watcher_vtable, "watching");
  if (verb == "files") return serve("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", files_vtable, "serving");
  if (verb == "drop" && argc >= 4)
    return drop_files(std::strtoul(argv[2], nullptr, 0), std::vector<std::string>(argv + 3, argv + argc));
  if ((verb == "close" || verb == "class") && argc == 3) {
    const Window window = std::strtoul(argv[2], nullptr, 0);
    return verb == "close" ? close_window(window) : print_class(window);
  }
  return fail("usage: zelmor-x-peer close WINDOW | class WINDOW | drop WINDOW PATH… | watch | files");
}
