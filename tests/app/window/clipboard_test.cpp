// The clipboard as another program reads it, on a real display (the test runs under
// xvfb-run): the plain text, and the HTML form beside it when one is given.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/window/desktop_services.h"

namespace lumivane::app::window {
namespace {

std::optional<std::string> read_target(const char* target) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (data == nullptr) return std::nullopt;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::optional<std::string> text;
  if (bytes != nullptr && length >= 0) text.emplace(reinterpret_cast<const char*>(bytes), length);
  gtk_selection_data_free(data);
  return text;
}

std::optional<std::string> read_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

TEST(Clipboard, OffersTheTextAndTheHtmlFormWhenGiven) {
  ASSERT_TRUE(
      put_on_clipboard({"Impression: no acute finding — 3 mm", "<p>Impression: <b>no</b></p>"}));
  EXPECT_EQ(read_text(), "Impression: no acute finding — 3 mm");
  EXPECT_EQ(read_target("text/html"), "<p>Impression: <b>no</b></p>");
  EXPECT_EQ(read_target("UTF8_STRING"), "Impression: no acute finding — 3 mm");

  // Plain text alone replaces the HTML form, which no longer shows.
  ASSERT_TRUE(put_on_clipboard({"Only text", std::nullopt}));
  EXPECT_EQ(read_text(), "Only text");
  EXPECT_EQ(read_target("text/html"), std::nullopt);
}

}  // namespace
}  // namespace lumivane::app::window

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("the clipboard test needs a display (run it under xvfb-run)\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
