// Page module "image": images made by the page, held as resources.
#include "platform/modules/core_modules.h"
#include "platform/modules/image.h"

namespace qel::platform {

using nlohmann::json;

namespace {

// Each creating command answers with the resource id from the table; `rgba` and `size` take that
// id back as `rid`.
class ImageModule final : public Plugin {
 public:
  std::string name() const override { return "image"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command == "new") {
      answer_errors(call, [&] {
        auto rgba = arg_bytes(call, "rgba");
        uint32_t width = arg_u32(call, "width"), height = arg_u32(call, "height");
        // The Image constructor checks the buffer against the size, so a mismatch throws before
        // anything enters the table. For 2 by 2 pixels, exactly 16 bytes are needed.
        call.resolve(call.app->resources().add(std::make_shared<Image>(std::move(rgba), width, height)));
      });
    } else if (command == "from_bytes") {
      answer_errors(call, [&] { call.resolve(call.app->resources().add(Image::decode(arg_bytes(call, "bytes")))); });
    } else if (command == "from_path") {
      answer_errors(call, [&] {
        // Read only so that a bad `path` argument is reported as such before the general refusal.
        arg_string(call, "path");
        throw std::runtime_error("images cannot be read from a path: the page has no file access");
      });
    } else if (command == "rgba") {
      answer_errors(call, [&] { call.resolve(call.app->resources().get<Image>(arg_u32(call, "rid"))->rgba()); });
    } else if (command == "size") {
      answer_errors(call, [&] {
        // The shared pointer keeps the image alive while both sides are read.
        auto image = call.app->resources().get<Image>(arg_u32(call, "rid"));
        call.resolve({{"width", image->width()}, {"height", image->height()}});
      });
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_image_module() { return std::make_unique<ImageModule>(); }

}  // namespace qel::platform
