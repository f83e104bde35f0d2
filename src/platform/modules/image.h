#pragma once
// Images that the page holds by resource id: straight RGBA pixels, 8 bits per
// channel, rows top to bottom, no padding.
#include "platform/bridge/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace qel::platform {

class Image final : public Resource {
 public:
  // Throws std::runtime_error when the size is zero or the buffer is not
  // exactly width × height × 4 bytes.
  Image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
  // Decodes PNG or JPEG bytes (any format gdk-pixbuf knows); throws with the
  // decoder's text when they are not an image.
  static std::shared_ptr<Image> decode(const std::vector<uint8_t>& bytes);

  const std::vector<uint8_t>& rgba() const { return rgba_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // A new pixbuf over a copy of the pixels (the caller owns the reference).
  GdkPixbuf* to_pixbuf() const;

 private:
  std::vector<uint8_t> rgba_;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace qel::platform
