// The file dialogs of the window and the automation screenshot. A dialog is
// modal over the window, which is presented first; the asking thread waits
// for the answer while the window's thread keeps running.
#include <gtk/gtk.h>

#include <memory>

#include "desktop/gtk_host.h"

namespace corvane::desktop {

namespace {

// Turns a handler into the generic GCallback that g_signal_connect_data takes. GLib calls it
// through the signal's signature, so the handler's real parameters must match that signal.
template <typename F>
GCallback Callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

// Each dialog gets one on the heap, so the response handler can reach the answer slot. The signal
// connection owns it, and FreePending frees it.
struct PendingDialog {
  std::shared_ptr<Slot<std::string>> answer;
};

// Any response but accept (cancel, or the dialog closed from its title bar) puts empty text, which
// callers read as cancelled. The dialog is destroyed only after the answer is put.
void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  pending->answer->Put(path);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Called as the response closure's destroy notify, which runs when the dialog's handlers go with
// the dialog, so the PendingDialog lives as long as the connection.
void FreePending(gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); }

// "*.json;*.yaml" as separate patterns of one filter.
void AddFilter(GtkFileChooser* chooser, const std::string& name, const std::string& patterns) {
  // With no name there is no filter at all, even when patterns are given, so every file is shown;
  // SaveDialog and FolderDialog pass none.
  if (name.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  std::size_t start = 0;
  // Splits on ';' and skips empty pieces. For "*.json;*.yaml": start 0 finds end 6 and gives
  // "*.json"; start 7 finds no ';', so end is 13 and gives "*.yaml"; start becomes 14, past size
  // 13, and the loop ends.
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string pattern = patterns.substr(start, end - start);
    if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
    start = end + 1;
  }
  gtk_file_chooser_add_filter(chooser, filter);
}

}  // namespace

Choice GtkHost::RunFileDialog(const base::Context& context, int action, std::string title, std::string suggested,
                              std::string filter_name, std::string patterns, CreateFolders create) {
  auto answer = std::make_shared<Slot<std::string>>();
  // The task holds its own copy of the flag, so it can still read it after this GtkHost is
  // destroyed; a window already gone answers empty text at once.
  auto alive = alive_;
  // Captures copies of the strings, since the task may run later on the window's thread while this
  // thread waits.
  RunOnWindowThread([=, this] {
    if (!*alive) {
      answer->Put(std::string());
      return;
    }
    Show();
    auto chooser_action = static_cast<GtkFileChooserAction>(action);
    const char* accept = chooser_action == GTK_FILE_CHOOSER_ACTION_SAVE ? "저장" : "선택";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_widget_), chooser_action,
                                                    "취소", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, create == CreateFolders::kYes);
    if (chooser_action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // An existing file makes GTK ask before replacing it, before any accept response arrives.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
    }
    AddFilter(chooser, filter_name, patterns);
    g_signal_connect_data(dialog, "response", Callback(OnResponse), new PendingDialog{answer}, FreePending,
                          GConnectFlags{});
    gtk_widget_show(dialog);
  });
  // Blocks this caller, not the window's thread, until the response handler puts a path or the
  // context ends.
  auto path = answer->Wait(context);
  // The window going away, or the caller's end, count as cancelled.
  return path.value_or(std::string());
}

Choice GtkHost::SaveDialog(const base::Context& context, std::string_view title, std::string_view suggested) {
  return RunFileDialog(context, GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), std::string(suggested), "", "",
                       CreateFolders::kYes);
}

Choice GtkHost::OpenFileDialog(const base::Context& context, std::string_view title, std::string_view filter_name,
                               std::string_view patterns) {
  return RunFileDialog(context, GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), "", std::string(filter_name),
                       std::string(patterns), CreateFolders::kNo);
}

Choice GtkHost::FolderDialog(const base::Context& context, std::string_view title, CreateFolders create) {
  return RunFileDialog(context, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), "", "", "", create);
}

base::Status GtkHost::Screenshot(const base::Context& context, const std::string& path) {
  auto answer = std::make_shared<Slot<std::string>>();
  // Captures the whole screen from the root window, not only this window. The slot carries an
  // error message, and empty text means the PNG was written.
  RunOnWindowThread([answer, path] {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!shot) {
      answer->Put("화면을 캡처하지 못했습니다");
      return;
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) {
      answer->Put(error ? error->message : "화면을 저장하지 못했습니다");
      if (error) g_error_free(error);
    } else {
      answer->Put(std::string());
    }
    g_object_unref(shot);
  });
  // No answer means the caller's context ended first, and its end message becomes the failure.
  auto outcome = answer->Wait(context);
  if (!outcome) return base::Fail(std::string(context.EndMessage()));
  if (!outcome->empty()) return base::Fail(*outcome);
  return base::Ok();
}

}  // namespace corvane::desktop
