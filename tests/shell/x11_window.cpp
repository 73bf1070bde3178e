/*
 * Finds the viewable X11 windows of one process and reports their sizes or screen boxes, or asks
 * them to close. The three public functions each open their own display connection, hand a
 * callback to one shared walk of the window tree, and close the connection before they return. A
 * display that cannot be opened gives an empty list or false, not an error.
 */
#include "tests/shell/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

namespace vesk::test {
namespace {

bool window_pid(Display* d, Window w, Atom pid_atom, pid_t& out) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
    return false;
  // A window without the property still answers Success, but with no item, so the count and format
  // decide whether there is a pid to read.
  bool ok = data && count == 1 && format == 32;
  // Xlib returns format 32 items as an array of longs, 8 bytes each on 64-bit Linux, hence the
  // cast to unsigned long.
  if (ok) out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return ok;
}

// Calls `found` for each viewable window of `pid` of the size asked for (at
// least the minimum, or below it), not looking inside it.
void each_app_window(Display* d, pid_t pid, const std::function<void(Window, const XWindowAttributes&)>& found,
                     bool small = false) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::function<void(Window)> visit = [&](Window w) {
    pid_t owner = 0;
    XWindowAttributes attrs{};
    // Comparing the size test with `small` splits the windows in two: 100x100 matches when it is
    // false, 100x99 when it is true.
    if (window_pid(d, w, pid_atom, owner) && owner == pid && XGetWindowAttributes(d, w, &attrs) &&
        attrs.map_state == IsViewable &&
        (attrs.width >= kMinAppWindowSide && attrs.height >= kMinAppWindowSide) != small) {
      found(w, attrs);
      return;
    }
    // A window that did not match is searched further, since a window manager may have put the
    // program's window inside a frame of its own.
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) visit(children[i]);
      if (children) XFree(children);
    }
  };
  visit(DefaultRootWindow(d));
}

}  // namespace

std::vector<std::pair<int, int>> viewable_windows(pid_t pid, const char* display) {
  std::vector<std::pair<int, int>> sizes;
  Display* d = XOpenDisplay(display);
  if (!d) return sizes;
  each_app_window(d, pid, [&](Window, const XWindowAttributes& a) { sizes.emplace_back(a.width, a.height); });
  XCloseDisplay(d);
  return sizes;
}

std::vector<ScreenBox> viewable_boxes(pid_t pid, const char* display) {
  std::vector<ScreenBox> boxes;
  Display* d = XOpenDisplay(display);
  if (!d) return boxes;
  for (bool small : {false, true}) {
    each_app_window(
        d, pid,
        [&](Window w, const XWindowAttributes& a) {
          int x = 0, y = 0;
          Window child;
          // The x and y in the attributes are relative to the parent window, so the origin is
          // translated to the root window.
          XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
          boxes.push_back(ScreenBox{x, y, a.width, a.height});
        },
        small);
  }
  XCloseDisplay(d);
  return boxes;
}

bool request_close_of_windows(pid_t pid, const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return false;
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool sent = false;
  each_app_window(d, pid, [&](Window w, const XWindowAttributes&) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_window);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    XSendEvent(d, w, False, NoEventMask, &e);
    sent = true;
  });
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace vesk::test
