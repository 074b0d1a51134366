/*
 * Connects two starts of the application over the session bus. The running one calls
 * offer_window_presenting, which claims a name and exports an object whose "Present" raises the
 * window. A later start calls ask_running_window_to_present, which derives the same name from the
 * state folder and waits for the reply.
 */
#include "shell/window_presenter.h"

#include <gio/gio.h>

#include <functional>
#include <string>

#include <fmt/format.h>

namespace vantoria::shell {

namespace {

constexpr const char* kObjectPath = "/com/vantoria/app";
constexpr const char* kInterface = "com.vantoria.app.Window";
constexpr const char* kIntrospection =
    "<node><interface name='com.vantoria.app.Window'><method name='Present'/></interface></node>";

// One name per state folder: two folders are two independent applications.
std::string bus_name_for(const std::filesystem::path& state_folder) {
  // The "f" is there because no part of a bus name may begin with a digit. A hash of 0x2a is
  // padded to 16 digits and ends the name as f000000000000002a.
  return fmt::format("com.vantoria.app.f{:016x}", std::hash<std::string>{}(state_folder.string()));
}

void handle_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer window) {
  if (g_strcmp0(method, "Present") == 0)
    gtk_window_present(GTK_WINDOW(window));
  // An empty reply, yet needed: the asking process takes its arrival as success.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs once the bus is connected but before the name is requested, so whoever finds the name also
// finds the object.
void register_object(GDBusConnection* connection, const char*, gpointer window) {
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, kObjectPath, info->interfaces[0], &vtable, window,
                                    nullptr, nullptr);
}

}  // namespace

void offer_window_presenting(const std::filesystem::path& state_folder, GtkWindow* window) {
  // Without an address GLib would look for a bus or launch one itself.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    return;
  // The owner id is not kept: the name is held until the connection or the process ends.
  g_bus_own_name(G_BUS_TYPE_SESSION, bus_name_for(state_folder).c_str(),
                 G_BUS_NAME_OWNER_FLAGS_NONE, register_object, nullptr, nullptr, window, nullptr);
}

bool ask_running_window_to_present(const std::filesystem::path& state_folder) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return false;
  // Without auto-start, a name nobody owns fails at once instead of launching a service. An owner
  // that doesn't answer holds this start up for 2000 ms at most.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, bus_name_for(state_folder).c_str(), kObjectPath, kInterface, "Present", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply)
    return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace vantoria::shell
