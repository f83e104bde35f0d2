/*
 * Drives the image and resources modules through call_module, as page commands, and checks the
 * JSON answers and error texts. An image is made from raw RGBA or from encoded bytes and is
 * answered as a numeric rid; later commands name it by that rid until a resources close ends it.
 * Each test builds an app of its own, so no rid carries over from one test to the next.
 */
#include "platform/modules/image.h"
#include "platform_test_support.h"

using namespace qel::platform;
using nlohmann::json;
using qel::test::call_module;

namespace {

// Fills a w by h picture with one 0xRRGGBBAA colour and returns it in the named format. GLib
// allocates the buffer, so it is copied into the vector before g_free.
std::vector<uint8_t> encode(const char* format, int w, int h, uint32_t rgba) {
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

}  // namespace

// The byte count must equal w * h * 4: 2x2 takes exactly 16, and 15 or 17 are refused. A zero side
// is refused even though its product, 0, matches the 0 bytes given.
TEST(ImageModule, RgbaMustMatchTheSize) {
  auto app = qel::test::make_test_app();
  struct Case {
    size_t bytes;
    uint32_t w, h;
    bool ok;
  } cases[] = {{16, 2, 2, true}, {15, 2, 2, false}, {17, 2, 2, false}, {0, 0, 0, false}, {4, 1, 1, true}, {0, 0, 5, false}};
  for (const auto& c : cases) {
    auto a = call_module(*app, "image", "new", {{"rgba", std::vector<int>(c.bytes, 7)}, {"width", c.w}, {"height", c.h}});
    EXPECT_EQ(a.ok, c.ok) << c.bytes << " " << c.w << "x" << c.h << ": " << a.payload;
  }
  auto wrong = call_module(*app, "image", "new", {{"rgba", std::vector<int>(15, 0)}, {"width", 2}, {"height", 2}});
  EXPECT_EQ(wrong.payload, "image data is 15 bytes, but 2x2 RGBA needs 16");
  // Four elements fit 1x1, so only the 256, one past the u8 range, can cause the refusal.
  auto byte = call_module(*app, "image", "new", {{"rgba", {0, 256, 0, 0}}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(byte.payload, "invalid args `rgba` for command `plugin:image|new`: invalid value: integer `256`, expected u8");
}

TEST(ImageModule, DecodesPngAndJpegAndAnswersPixels) {
  auto app = qel::test::make_test_app();
  auto png = call_module(*app, "image", "from_bytes", {{"bytes", encode("png", 3, 2, 0x11223380)}});
  ASSERT_TRUE(png.ok) << png.payload;
  uint32_t rid = png.value().get<uint32_t>();
  EXPECT_EQ(call_module(*app, "image", "size", {{"rid", rid}}).value(), (json{{"width", 3}, {"height", 2}}));
  json rgba = call_module(*app, "image", "rgba", {{"rid", rid}}).value();
  // 3 * 2 pixels of 4 bytes. PNG keeps the fill 0x11223380 exactly, so red 0x11 comes first and
  // alpha 0x80 fourth.
  ASSERT_EQ(rgba.size(), 24u);
  EXPECT_EQ(rgba[0], 0x11);
  EXPECT_EQ(rgba[3], 0x80);

  auto jpeg = call_module(*app, "image", "from_bytes", {{"bytes", encode("jpeg", 4, 4, 0xff0000ff)}});
  ASSERT_TRUE(jpeg.ok) << jpeg.payload;
  // JPEG has no alpha: the pixels come out opaque RGBA.
  json jpeg_rgba = call_module(*app, "image", "rgba", {{"rid", jpeg.value()}}).value();
  ASSERT_EQ(jpeg_rgba.size(), 64u);
  EXPECT_EQ(jpeg_rgba[3], 255);

  auto garbage = call_module(*app, "image", "from_bytes", {{"bytes", {1, 2, 3, 4, 5}}});
  EXPECT_FALSE(garbage.ok);
  EXPECT_TRUE(garbage.payload.starts_with("failed to decode image")) << garbage.payload;
  auto path = call_module(*app, "image", "from_path", {{"path", "/etc/passwd"}});
  EXPECT_FALSE(path.ok);
  EXPECT_EQ(path.payload, "images cannot be read from a path: the page has no file access");
}

TEST(ResourcesModule, CloseReleasesOnce) {
  auto app = qel::test::make_test_app();
  auto made = call_module(*app, "image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  uint32_t rid = made.value().get<uint32_t>();
  EXPECT_TRUE(call_module(*app, "resources", "close", {{"rid", rid}}).ok);
  // The first close used up the rid, so a second close and a later image command report the same
  // error.
  auto again = call_module(*app, "resources", "close", {{"rid", rid}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(call_module(*app, "image", "size", {{"rid", rid}}).payload, "resource id " + std::to_string(rid) + " is invalid");
}
