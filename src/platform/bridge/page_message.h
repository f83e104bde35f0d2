#pragma once
// The page's command messages: the command's name, a line break and the
// arguments as JSON. Only script in the page can send them, but what it sends
// is read with limits all the same: a message is refused when it is larger
// than kMaxMessageBytes or its arguments nest deeper than kMaxNesting, and
// large arguments are parsed on a worker so that the window keeps drawing.
#include "platform/bridge/command.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qel::platform {

// Above the largest message a page sends: an attachment of 4 MiB, the most
// the host saves, is 5.4 MiB as the page's Base64 and at most 16 MiB as a
// JSON array of numbers. (Screenshots go to the daemon, never through here.)
// Every MiB that gets this far has already cost WebKit tens of milliseconds
// of main-thread time to deliver; the page's own script refuses larger
// messages before posting them (page_api.js).
inline constexpr std::size_t kMaxMessageBytes = 24u << 20;
// The app's arguments nest a few levels at most.
inline constexpr std::size_t kMaxNesting = 128;
// Arguments longer than this are parsed off the main thread.
inline constexpr std::size_t kParseOnMainBytes = 256u << 10;

inline constexpr std::string_view kMalformedMessage = "malformed command message";
inline constexpr std::string_view kMessageTooLarge = "command message larger than 24 MiB";

struct PageMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // arguments that are not an object read as none
  std::string error;                               // empty when read; else the refusal for the page
};

// Reads one message (any thread).
PageMessage read_page_message(std::string_view message);

// True when the JSON text opens more than `limit` arrays or objects inside
// each other (brackets in strings do not count).
bool nesting_exceeds(std::string_view json_text, std::size_t limit);

// Reads the messages of the main thread in the order they came and hands
// each on to `accept` in that order, on the main thread: a call made after a
// large one is not dispatched before it.
class PageMessageReader {
 public:
  using Accept = std::function<void(PageMessage)>;
  PageMessageReader();
  // Takes over `message` (the bytes of the message's text). Main thread only.
  void read(GBytes* message, Accept accept);

 private:
  struct Pending;
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace qel::platform
