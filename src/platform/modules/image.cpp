/*
 * Turns pixel buffers and encoded picture files into checked RGBA images, and hands them to GTK as
 * pixbufs. Decoding ends in the same constructor that takes raw page data, so its size checks hold
 * for each image however it was made. The conversion back to a pixbuf relies on those checks for
 * its int arithmetic.
 */
#include "platform/modules/image.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace qel::platform {

Image::Image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
    : rgba_(std::move(rgba)), width_(width), height_(height) {
  if (width == 0 || height == 0) throw std::runtime_error("image width and height must not be zero");
  // GdkPixbuf keeps sizes and strides in int.
  constexpr uint64_t kMaxSide = std::numeric_limits<int>::max() / 4;
  // Keeps `width * 4` within int for the stride in to_pixbuf. The 64-bit product below cannot wrap
  // either: two sides under 2^29 times 4 stay under 2^61.
  if (width > kMaxSide || height > kMaxSide) throw std::runtime_error("image is too large");
  uint64_t expected = uint64_t(width) * height * 4;
  if (rgba_.size() != expected)
    throw std::runtime_error("image data is " + std::to_string(rgba_.size()) + " bytes, but " + std::to_string(width) +
                             "x" + std::to_string(height) + " RGBA needs " + std::to_string(expected));
}

std::shared_ptr<Image> Image::decode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) throw std::runtime_error("image data is empty");
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    std::string message = error ? error->message : "unknown image format";
    g_clear_error(&error);
    // A loader has to be closed before its last reference goes, also when writing failed.
    gdk_pixbuf_loader_close(loader, nullptr);
    throw std::runtime_error("failed to decode image: " + message);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (!decoded) throw std::runtime_error("failed to decode image: no picture in the data");
  // Both branches yield a reference of our own, which the autoptr drops; added alpha is fully
  // opaque.
  g_autoptr(GdkPixbuf) rgba_pixbuf =
      gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded)) : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (gdk_pixbuf_get_bits_per_sample(rgba_pixbuf) != 8 || gdk_pixbuf_get_n_channels(rgba_pixbuf) != 4)
    throw std::runtime_error("failed to decode image: unsupported pixel layout");
  int width = gdk_pixbuf_get_width(rgba_pixbuf), height = gdk_pixbuf_get_height(rgba_pixbuf);
  int stride = gdk_pixbuf_get_rowstride(rgba_pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba_pixbuf);
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  // Source rows may be padded, so they are copied one by one: at width 3, row 2 goes to byte 24
  // but is read from `2 * stride`.
  for (int y = 0; y < height; ++y) std::memcpy(rgba.data() + size_t(y) * width * 4, pixels + size_t(y) * stride, size_t(width) * 4);
  return std::make_shared<Image>(std::move(rgba), uint32_t(width), uint32_t(height));
}

GdkPixbuf* Image::to_pixbuf() const {
  // The pixels are copied, and the pixbuf keeps its own reference to the bytes, so it may outlive
  // this image.
  g_autoptr(GBytes) bytes = g_bytes_new(rgba_.data(), rgba_.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(width_), int(height_), int(width_) * 4);
}

}  // namespace qel::platform
