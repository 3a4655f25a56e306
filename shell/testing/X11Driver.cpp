// A small driver of an X server for the desktop program's end-to-end test:
// waits for a top-level window by its title, sends it the window manager's
// close request or a key, and saves a screenshot of the screen as PNG.
//   mrl_x11_driver wait TITLE TIMEOUT_MS
//   mrl_x11_driver close TITLE
//   mrl_x11_driver key TITLE KEYSYM...    (KEYSYM may carry "ctrl+", "shift+"; "text:TEXT" types
//                                         TEXT; each in turn)
//   mrl_x11_driver type TITLE TEXT        (printable ASCII)
//   mrl_x11_driver press KEYSYM...        (to whatever holds the keyboard, such as an open menu)
//   mrl_x11_driver click X Y [BUTTON]     (screen position; 3: the right button)
//   mrl_x11_driver popupat X Y TIMEOUT_MS (waits for a popup, such as a menu, over the position)
//   mrl_x11_driver screenshot FILE
//   mrl_x11_driver transientfor TITLE     (prints the title of the window it is transient for)
// The display comes from $DISPLAY. Exit code 0 on success.
// Qt first: the X11 headers define macros that clash with Qt's names.
#include <QImage>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window listed by XQueryTree may be gone by the next request (a menu
// closing as a dialog opens). Xlib's own handler ends the program on that
// error; this one lets the request fail, and the window is skipped.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::string WindowTitle(Display* aDisplay, Window aWindow) {
  // _NET_WM_NAME (UTF-8) first, then WM_NAME.
  const Atom netName = XInternAtom(aDisplay, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(aDisplay, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(aDisplay, aWindow, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(aDisplay, aWindow, &name) && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

Window FindWindow(Display* aDisplay, const std::string& aTitle) {
  Window root = DefaultRootWindow(aDisplay), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(aDisplay, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(aDisplay, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (WindowTitle(aDisplay, children[i]) == aTitle) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

Window WaitWindow(Display* aDisplay, const std::string& aTitle, int aTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    if (Window w = FindWindow(aDisplay, aTitle)) return w;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    // Polling the server: the program under test gives no other signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A viewable popup (an override-redirect top-level window: menus) over the position.
bool PopupAt(Display* aDisplay, int aX, int aY) {
  Window root = DefaultRootWindow(aDisplay), parent = 0, *children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (!XQueryTree(aDisplay, root, &root, &parent, &children, &count)) return false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(aDisplay, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
    found = aX >= a.x && aX < a.x + a.width && aY >= a.y && aY < a.y + a.height;
  }
  if (children != nullptr) XFree(children);
  return found;
}

int WaitPopupAt(Display* aDisplay, int aX, int aY, int aTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!PopupAt(aDisplay, aX, aY)) {
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    // Polling the server: the program under test gives no other signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int Close(Display* aDisplay, Window aWindow) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = aWindow;
  event.xclient.message_type = XInternAtom(aDisplay, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(aDisplay, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(aDisplay, aWindow, False, NoEventMask, &event);
  XFlush(aDisplay);
  return 0;
}

void Focus(Display* aDisplay, Window aWindow) {
  XRaiseWindow(aDisplay, aWindow);
  XSetInputFocus(aDisplay, aWindow, RevertToParent, CurrentTime);
  XSync(aDisplay, False);
}

// One key with its modifiers held ("ctrl+a", "shift+Tab", "Return").
int Press(Display* aDisplay, std::string aKey) {
  std::vector<KeyCode> held;
  for (const char* prefix : {"ctrl+", "shift+"}) {
    if (aKey.rfind(prefix, 0) != 0) continue;
    held.push_back(XKeysymToKeycode(aDisplay, std::string(prefix) == "ctrl+" ? XK_Control_L : XK_Shift_L));
    aKey = aKey.substr(std::strlen(prefix));
  }
  const KeySym sym = XStringToKeysym(aKey.c_str());
  if (sym == NoSymbol) return 2;
  const KeyCode code = XKeysymToKeycode(aDisplay, sym);
  if (code == 0) return 2;
  for (KeyCode k : held) XTestFakeKeyEvent(aDisplay, k, True, 0);
  XTestFakeKeyEvent(aDisplay, code, True, 0);
  XTestFakeKeyEvent(aDisplay, code, False, 0);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(aDisplay, *it, False, 0);
  XFlush(aDisplay);
  return 0;
}

int Key(Display* aDisplay, Window aWindow, const char* aKeySym) {
  Focus(aDisplay, aWindow);
  return Press(aDisplay, aKeySym);
}

int Type(Display* aDisplay, Window aWindow, const std::string& aText) {
  Focus(aDisplay, aWindow);
  for (char c : aText) {
    if (c < 0x20 || c > 0x7E) return 2;
    const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(aDisplay, sym);
    if (code == 0) return 2;
    // Upper-case letters and the shifted signs need the shift key.
    const bool shift = XkbKeycodeToKeysym(aDisplay, code, 0, 0) != sym;
    if (shift) XTestFakeKeyEvent(aDisplay, XKeysymToKeycode(aDisplay, XK_Shift_L), True, 0);
    XTestFakeKeyEvent(aDisplay, code, True, 0);
    XTestFakeKeyEvent(aDisplay, code, False, 0);
    if (shift) XTestFakeKeyEvent(aDisplay, XKeysymToKeycode(aDisplay, XK_Shift_L), False, 0);
  }
  XFlush(aDisplay);
  return 0;
}

int Click(Display* aDisplay, int aX, int aY, unsigned aButton) {
  XTestFakeMotionEvent(aDisplay, -1, aX, aY, 0);
  XTestFakeButtonEvent(aDisplay, aButton, True, 0);
  XTestFakeButtonEvent(aDisplay, aButton, False, 0);
  XFlush(aDisplay);
  return 0;
}

int Screenshot(Display* aDisplay, const char* aFile) {
  const Window root = DefaultRootWindow(aDisplay);
  XWindowAttributes attributes;
  XGetWindowAttributes(aDisplay, root, &attributes);
  XImage* image = XGetImage(aDisplay, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.setPixel(x, y, qRgb(static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                              static_cast<int>(p & image->blue_mask)));
    }
  XDestroyImage(image);
  return out.save(QString::fromLocal8Bit(aFile), "PNG") ? 0 : 1;
}

int PrintTransientFor(Display* aDisplay, Window aWindow) {
  Window owner = 0;
  if (!XGetTransientForHint(aDisplay, aWindow, &owner) || owner == 0) return 1;
  std::printf("%s\n", WindowTitle(aDisplay, owner).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s wait|close|key|type|press|click|popupat|screenshot|transientfor ...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  const std::string command = argv[1];
  int code = 2;
  if (command == "screenshot") {
    code = Screenshot(display, argv[2]);
  } else if (command == "wait" && argc == 4) {
    code = WaitWindow(display, argv[2], std::atoi(argv[3])) != 0 ? 0 : 1;
  } else if (command == "popupat" && argc == 5) {
    code = WaitPopupAt(display, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (command == "press") {
    // No window is focused first: that would close an open menu.
    code = 0;
    for (int i = 2; i < argc && code == 0; ++i) code = Press(display, argv[i]);
  } else if (command == "click" && (argc == 4 || argc == 5)) {
    code = Click(display, std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 1);
  } else if (command == "transientfor" && argc == 3) {
    const Window w = WaitWindow(display, argv[2], 5000);
    code = w != 0 ? PrintTransientFor(display, w) : 1;
  } else if ((command == "close" && argc == 3) || (command == "key" && argc >= 4) || (command == "type" && argc == 4)) {
    const Window w = WaitWindow(display, argv[2], 5000);
    if (w == 0)
      code = 1;
    else if (command == "close")
      code = Close(display, w);
    else if (command == "type")
      code = Type(display, w, argv[3]);
    else
      for (int i = 3; i < argc; ++i) {
        const std::string item = argv[i];
        code = item.rfind("text:", 0) == 0 ? Type(display, w, item.substr(5)) : Key(display, w, argv[i]);
        if (code != 0) break;
      }
  }
  XCloseDisplay(display);
  return code;
}
