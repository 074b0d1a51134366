/*
 * Builds the web view and connects the handlers that confine it to the app. create_web_view sets
 * the construction properties, then the settings, then the signals, and returns before anything is
 * loaded. From then on WebKit calls decide_policy for navigations, new windows and responses,
 * refuse_new_window when a page wants another view, and decide_permission when it asks for a
 * permission.
 */
#include "shell/web_view.h"

#include "shell/app_origin.h"
#include "shell/web_painting.h"

namespace vantoria::shell {

namespace {

// TRUE tells WebKit that the decision has been made here, by use or ignore; FALSE leaves it to
// WebKit's default handling. A branch that returns TRUE must therefore have settled the decision
// first.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Links that belong outside are opened by the link opener; a dropped file would become a
      // file: navigation. Either way the view stays on the app.
      if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response WebKit can't display is dropped here, before it could become a download.
      // Displayable ones fall through to the default.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// Backs up the new-window case of decide_policy: with null, WebKit has no view to open the page
// in.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The add-download dialog reads the clipboard; nothing else is ever granted.
gboolean decide_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // TRUE in both cases, because the request has already been answered.
  return TRUE;
}

}  // namespace

WebKitWebView* create_web_view(const WebViewOptions& options) {
  // These three properties can be set only at construction, so they are passed to g_object_new
  // instead of being set afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", options.context, "user-content-manager", options.content,
      "is-controlled-by-automation", options.controlled_by_automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A driven window shows the page's console in the test log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              options.controlled_by_automation);
  choose_web_scrolling(settings);

  // Connected before the view is handed out, so the caller's first load already goes through
  // decide_policy.
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(decide_permission), nullptr);
  return view;
}

}  // namespace vantoria::shell
