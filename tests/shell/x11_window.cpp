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
  bool ok = data && count == 1 && format == 32;
  if (ok) out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return ok;
}

}  // namespace

bool request_close_of_windows(pid_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool sent = false;
  std::function<void(Window)> visit = [&](Window w) {
    pid_t owner = 0;
    XWindowAttributes attrs{};
    if (window_pid(d, w, pid_atom, owner) && owner == pid && XGetWindowAttributes(d, w, &attrs) &&
        attrs.map_state == IsViewable) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(delete_window);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
      sent = true;
      return;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) visit(children[i]);
      if (children) XFree(children);
    }
  };
  visit(DefaultRootWindow(d));
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace vesk::test
