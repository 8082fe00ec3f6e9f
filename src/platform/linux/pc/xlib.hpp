// Every X header the PC layer uses, included once and in one place: Xlib defines `Status` as a
// macro, which would rewrite our own zt::Status, so it is undone here once the X prototypes (which
// use it for int) have been read. Include this instead of any X header.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#undef Status
