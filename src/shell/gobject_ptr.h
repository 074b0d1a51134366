/*
 * Lets std::unique_ptr release GLib objects, memory and errors with the matching GLib call. An
 * empty pointer never runs its deleter, so a null result may be wrapped as it is.
 */
#pragma once
// Owning handles for GLib memory and GObject references.

#include <glib-object.h>

#include <memory>

namespace vantoria::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace vantoria::shell
